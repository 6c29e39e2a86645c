/*
 * Reads facts about a media file through the FFmpeg libraries and copies them into plain structs.
 * A context enters either through LoadFile, which opens and owns it, or through
 * AttachFormatContext, which borrows it; OwnsContext records which, and Close frees only an owned
 * one. CountStreams then takes a snapshot of stream counts and first indexes, which StreamOfType
 * uses to pick and bounds-check a stream. LoadFile reports a refusal through its return value and
 * LastErrMsg, while the stream getters log it and leave marker values.
 */
#include "probe/AVProbe.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/MyUtils.h"
#include "binding/OpenErrors.h"
#include "binding/SwScaleHlpr.h"
#include "engine/PictureTurn.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace vidmorph {

namespace {

// The probe writes to the library log, so its lines carry library levels: a
// missing file is information, every other refusal an error.
constexpr int InfoLevel = AV_LOG_INFO;
constexpr int ErrorLevel = AV_LOG_ERROR;

// Gives an empty string, not null, for a missing key, so callers may read the first character or
// pass the result to atoi unchecked.
const char* MetadataText(const AVDictionary* metadata, const char* key)
{
    const AVDictionaryEntry* entry = lib::av_dict_get(metadata, key, nullptr, 0);
    return entry ? entry->value : "";
}

template <size_t N>
void CopyText(char (&target)[N], const char* text)
{
    std::strncpy(target, text, N - 1);
    // strncpy adds no terminator when the text has N - 1 bytes or more.
    target[N - 1] = '\0';
}

int32_t ClampToInt32(int64_t value)
{
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int32_t>(value);
}

int64_t ToMicroseconds(int64_t value, AVRational timeBase)
{
    return lib::av_rescale_q(value, timeBase, AVRational {1, 1000000});
}

template <class TInfo>
void ClearStreamInfo(TInfo& info)
{
    std::memset(info.Language, 0, sizeof info.Language);
    std::memset(info.CodecName, 0, sizeof info.CodecName);
    info.StartTime = info.StartTimeUs = info.Duration = info.DurationUs = -1;
    info.BitRate = -1;
}

// ClearStreamInfo must have run first: when the stream has no start time or duration, the
// microsecond field is not written and keeps its -1, while the raw field takes AV_NOPTS_VALUE. Raw
// values count in the stream's own time base.
template <class TInfo>
void CopyCommonStreamInfo(const AVStream* stream, TInfo& info)
{
    CopyText(info.Language, MetadataText(stream->metadata, "language"));
    const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get(stream->codecpar->codec_id);
    CopyText(info.CodecName, descriptor ? descriptor->name : lib::avcodec_get_name(stream->codecpar->codec_id));
    info.StartTime = stream->start_time;
    if (stream->start_time != AV_NOPTS_VALUE)
        info.StartTimeUs = ToMicroseconds(stream->start_time, stream->time_base);
    info.Duration = stream->duration;
    if (stream->duration != AV_NOPTS_VALUE)
        info.DurationUs = ToMicroseconds(stream->duration, stream->time_base);
    info.BitRate = ClampToInt32(stream->codecpar->bit_rate);
}

} // namespace

TCustomAVProbe::TCustomAVProbe()
{
    CountStreams();
}

TCustomAVProbe::~TCustomAVProbe()
{
    TCustomAVProbe::Close();
}

TAVProbe::~TAVProbe()
{
    Close();
}

void TAVProbe::Close()
{
    TCustomAVProbe::Close();
}

// Runs before Close in both callers, so a throw for a missing library leaves the context held
// until then untouched.
void TCustomAVProbe::CheckLibrariesLoaded()
{
    if (!AVCodecLoaded())
        throw std::runtime_error("LibAVCodec not loaded.");
    if (!AVFormatLoaded())
        throw std::runtime_error("LibAVFormat not loaded.");
    if (!AVUtilLoaded())
        throw std::runtime_error("LibAVUtil not loaded.");
    if (!SwScaleLoaded())
        throw std::runtime_error("LibSwScale not loaded.");
}

// Once the library check has passed, the former file is closed before anything else is tested, so
// a false return leaves the probe empty, even for an unknown format name. An empty formatName lets
// the library detect the format.
bool TCustomAVProbe::LoadFile(const std::string& fileName, const std::string& formatName)
{
    CheckLibrariesLoaded();
    Close();
    const AVInputFormat* format = nullptr;
    if (!formatName.empty()) {
        format = lib::av_find_input_format(formatName.c_str());
        if (!format) {
            LastErrMsg = "Unknown input format: " + formatName;
            return false;
        }
    }
    if (std::string refused = NotARegularFileMessage(fileName); !refused.empty()) {
        LastErrMsg = std::move(refused);
        return false;
    }
    FormatContext = lib::avformat_alloc_context();
    OwnsContext = true;
    // On failure the library frees the context and clears the pointer.
    const int opened = lib::avformat_open_input(&FormatContext, fileName.c_str(), format, nullptr);
    if (opened < 0) {
        LastErrMsg = OpenErrorMessage(fileName, OpenErrorCode(opened, fileName, format));
        Close();
        return false;
    }
    // Here the file is open, so Close has a context to free; after a failed open the pointer is
    // already null.
    if (lib::avformat_find_stream_info(FormatContext, nullptr) < 0) {
        LastErrMsg = fileName + ": could not find codec parameters";
        Close();
        return false;
    }
    // Counted only now because reading stream info can add streams that the header did not
    // announce.
    CountStreams();
    // Close clears ForceFormat, so it is set after the last step that can fail.
    ForceFormat = formatName;
    return true;
}

// The caller keeps ownership and must keep the context alive while the probe uses it. Streams
// added later are not counted until it is attached again.
void TCustomAVProbe::AttachFormatContext(AVFormatContext* context)
{
    CheckLibrariesLoaded();
    Close();
    // Must follow Close, which still needs the old flag to decide whether to free the former
    // context.
    OwnsContext = false;
    FormatContext = context;
    CountStreams();
}

void TCustomAVProbe::Close()
{
    ForceFormat.clear();
    if (FormatContext) {
        if (OwnsContext)
            lib::avformat_close_input(&FormatContext);
        FormatContext = nullptr;
    }
    CountStreams();
}

// A count of -1 means no context and 0 means no such stream, while a first index is -1 in both
// cases. Streams ordered video, audio, audio give VideoStreamCount 1, AudioStreamCount 2,
// FirstVideoStreamIndex 0, FirstAudioStreamIndex 1 and FirstSubtitleStreamIndex -1.
void TCustomAVProbe::CountStreams()
{
    StreamCount = ProgramCount = -1;
    AudioStreamCount = VideoStreamCount = SubtitleStreamCount = -1;
    FirstAudioStreamIndex = FirstVideoStreamIndex = FirstSubtitleStreamIndex = -1;
    if (!FormatContext)
        return;
    StreamCount = static_cast<int32_t>(FormatContext->nb_streams);
    ProgramCount = static_cast<int32_t>(FormatContext->nb_programs);
    AudioStreamCount = VideoStreamCount = SubtitleStreamCount = 0;
    for (int32_t i = 0; i < StreamCount; ++i) {
        switch (FormatContext->streams[i]->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            ++VideoStreamCount;
            if (FirstVideoStreamIndex < 0)
                FirstVideoStreamIndex = i;
            break;
        case AVMEDIA_TYPE_AUDIO:
            ++AudioStreamCount;
            if (FirstAudioStreamIndex < 0)
                FirstAudioStreamIndex = i;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++SubtitleStreamCount;
            if (FirstSubtitleStreamIndex < 0)
                FirstSubtitleStreamIndex = i;
            break;
        default:
            break;
        }
    }
}

void TCustomAVProbe::GetFormatInfo(TFormatInfo& info) const
{
    std::memset(&info, 0, sizeof info);
    if (!FormatContext) {
        info.StartTime = info.Duration = info.Timestamp = -1;
        info.BitRate = info.Year = info.Track = -1;
        lib::av_log(nullptr, InfoLevel, "file not loaded.\n");
        return;
    }
    const AVDictionary* metadata = FormatContext->metadata;
    info.StartTime = FormatContext->start_time;
    info.Duration = FormatContext->duration;
    info.BitRate = ClampToInt32(FormatContext->bit_rate);
    // Timestamp holds whole seconds since 1970 and stays 0 when the tag is missing or cannot be
    // parsed: 1970-01-02T00:00:00Z parses to 86400000000 microseconds and is stored as 86400.
    int64_t creationTimeUs = 0;
    if (*MetadataText(metadata, "creation_time")
        && lib::av_parse_time(&creationTimeUs, MetadataText(metadata, "creation_time"), 0) >= 0)
        info.Timestamp = creationTimeUs / 1000000;
    CopyText(info.Title, MetadataText(metadata, "title"));
    CopyText(info.Author, MetadataText(metadata, "artist"));
    CopyText(info.Rights, MetadataText(metadata, "copyright"));
    CopyText(info.Comment, MetadataText(metadata, "comment"));
    CopyText(info.Album, MetadataText(metadata, "album"));
    // atoi stops at the first non-digit, so 2004-05-01 gives 2004 and a track of 3/12 gives 3; a
    // missing tag gives 0.
    info.Year = std::atoi(MetadataText(metadata, "date"));
    info.Track = std::atoi(MetadataText(metadata, "track"));
    CopyText(info.Genre, MetadataText(metadata, "genre"));
}

// The stream to describe, or null after logging why there is none.
const AVStream* TCustomAVProbe::StreamOfType(int streamIndex, AVMediaType type) const
{
    const bool audio = type == AVMEDIA_TYPE_AUDIO;
    if (!FormatContext) {
        lib::av_log(nullptr, InfoLevel, "file not loaded.\n");
        return nullptr;
    }
    // A negative index asks for the first stream of the type. Other indexes count all streams of
    // the container, so with video at 0 and audio at 1, asking for audio 0 is refused by the type
    // check below.
    if (streamIndex < 0) {
        streamIndex = audio ? FirstAudioStreamIndex : FirstVideoStreamIndex;
        if (streamIndex < 0) {
            lib::av_log(nullptr, ErrorLevel, audio ? "no audio stream.\n" : "no video stream.\n");
            return nullptr;
        }
    } else if (streamIndex >= StreamCount) {
        lib::av_log(nullptr, ErrorLevel, "stream index #%d is invalid.\n", streamIndex);
        return nullptr;
    }
    const AVStream* stream = FormatContext->streams[streamIndex];
    if (stream->codecpar->codec_type != type) {
        lib::av_log(nullptr, ErrorLevel,
            audio ? "stream #%d is not audio stream.\n" : "stream #%d is not video stream.\n", streamIndex);
        return nullptr;
    }
    return stream;
}

void TCustomAVProbe::GetAudioStreamInfo(int streamIndex, TAudioStreamInfo& info) const
{
    ClearStreamInfo(info);
    info.Channels = info.SampleRate = info.SampleFormat = -1;
    const AVStream* stream = StreamOfType(streamIndex, AVMEDIA_TYPE_AUDIO);
    if (!stream)
        return;
    CopyCommonStreamInfo(stream, info);
    info.Channels = stream->codecpar->ch_layout.nb_channels;
    info.SampleRate = stream->codecpar->sample_rate;
    info.SampleFormat = stream->codecpar->format;
}

void TCustomAVProbe::GetVideoStreamInfo(int streamIndex, TVideoStreamInfo& info) const
{
    ClearStreamInfo(info);
    info.Height = info.Width = info.PixelFormat = info.FrameRateNum = info.FrameRateDen = info.Rotation = -1;
    info.DisplayAspectRatio = -1.0f;
    const AVStream* stream = StreamOfType(streamIndex, AVMEDIA_TYPE_VIDEO);
    if (!stream)
        return;
    const AVCodecParameters* parameters = stream->codecpar;
    CopyCommonStreamInfo(stream, info);
    info.Rotation = DisplayTurn(stream);
    const bool sideways = TurnsSideways(info.Rotation);
    info.Height = sideways ? parameters->width : parameters->height;
    info.Width = sideways ? parameters->height : parameters->width;
    // A sideways turn swaps the sides, so the pixel aspect is inverted as well. Coded 1440x1080
    // with 4:3 pixels becomes 1080x1440 with 3:4 pixels, and 0.75 * 1080 / 1440 gives 0.5625,
    // which is 9:16.
    const AVRational sampleAspect = sideways ? AVRational {parameters->sample_aspect_ratio.den,
                                                   parameters->sample_aspect_ratio.num}
                                             : parameters->sample_aspect_ratio;
    // An unset 0:1 aspect becomes 1:0 when swapped, so the denominator is tested; either form ends
    // as 0, while -1 remains only when no stream was found.
    info.DisplayAspectRatio = sampleAspect.den != 0 && info.Height != 0
        ? static_cast<float>(double(sampleAspect.num) / sampleAspect.den * info.Width / info.Height)
        : 0.0f;
    info.PixelFormat = parameters->format;
    info.FrameRateNum = stream->r_frame_rate.num;
    info.FrameRateDen = stream->r_frame_rate.den;
}

std::string TCustomAVProbe::GetFileName() const
{
    if (!FormatContext) {
        lib::av_log(nullptr, InfoLevel, "file not loaded.\n");
        return {};
    }
    return FormatContext->url ? FormatContext->url : "";
}

int64_t TCustomAVProbe::GetFileSize() const
{
    if (!FormatContext) {
        lib::av_log(nullptr, InfoLevel, "file not loaded.\n");
        return -1;
    }
    // pb can be null for formats that do their own input, and avio_size is negative when the size
    // is unknown. Both lead to the file on disk; if stat finds none, the 0 or negative code is
    // returned.
    const int64_t containerSize = FormatContext->pb ? lib::avio_size(FormatContext->pb) : 0;
    if (containerSize > 0)
        return containerSize;
    const std::string fileName = GetFileName();
    struct stat status {};
    if (!fileName.empty() && ::stat(fileName.c_str(), &status) == 0)
        return GetFileSizeByName(fileName);
    return containerSize;
}

} // namespace vidmorph
