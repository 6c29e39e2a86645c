/*
 * Opens a media file as the engine's next input and copies its stream properties into the engine's
 * option fields. OpenInputFile builds demuxer options from those fields, opens and probes the
 * file, seeks to the start time, then runs each stream through ReadInputStream, which configures a
 * decoder and overwrites size, rate, pixel format and audio settings. The fields are therefore
 * read before the open and rewritten after it. The finished context and decoders move into the
 * slot numbered InputFileCount, and the count rises only once that slot is filled.
 */
#include "engine/FFmpeg.h"

#include "binding/OpenErrors.h"
#include "binding/TextFormat.h"
#include "engine/ClockWrap.h"
#include "engine/PictureOps.h"
#include "engine/PictureTurn.h"
#include "engine/StreamKind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>
#include <string_view>

namespace vidmorph {

namespace {

void SetOpenOption(DictionaryPtr& options, const char* key, const std::string& value)
{
    // av_dict_set may allocate or replace the dictionary, so the owner gives up its pointer first
    // and takes back whatever comes out. Flags of 0 make the library copy both strings and
    // overwrite an existing key.
    AVDictionary* dictionary = options.release();
    lib::av_dict_set(&dictionary, key, value.c_str(), 0);
    options.reset(dictionary);
}

// The demuxer options that replaced the old format-parameter block; a
// demuxer without such an option leaves it in the dictionary unused.
DictionaryPtr InputOpenOptions(const TCustomFFmpeg& engine)
{
    DictionaryPtr options;
    // The demuxer is told the full picture size, padding included: a FrameWidth of 640 with 8
    // padded on each side asks for 656.
    const int width = engine.FrameWidth + engine.PadLeft + engine.PadRight;
    const int height = engine.FrameHeight + engine.PadTop + engine.PadBottom;
    if (engine.FrameRate.num > 0 && engine.FrameRate.den > 0)
        SetOpenOption(options, "framerate", FormatText("%d/%d", engine.FrameRate.num, engine.FrameRate.den));
    if (width > 0 && height > 0)
        SetOpenOption(options, "video_size", FormatText("%dx%d", width, height));
    if (engine.FramePixFmt >= 0) {
        // A number the library doesn't know yields a null name, and the option is then left out.
        if (const char* name = lib::av_get_pix_fmt_name(static_cast<AVPixelFormat>(engine.FramePixFmt)))
            SetOpenOption(options, "pixel_format", name);
    }
    if (engine.AudioSampleRate > 0)
        SetOpenOption(options, "sample_rate", std::to_string(engine.AudioSampleRate));
    if (engine.AudioChannels > 0)
        SetOpenOption(options, "channels", std::to_string(engine.AudioChannels));
    if (engine.VideoChannel != 0)
        SetOpenOption(options, "channel", std::to_string(engine.VideoChannel));
    if (!engine.VideoStandard.empty())
        SetOpenOption(options, "standard", engine.VideoStandard);
    // The old context-wide loop flag survives as the image sequence demuxer's option.
    if (engine.LoopInput != 0)
        SetOpenOption(options, "loop", std::to_string(engine.LoopInput));
    return options;
}

double SampleAspectOf(AVRational ratio)
{
    // A zero denominator gives 0, as a zero numerator does; the caller reads 0 as "no sample
    // aspect given".
    return ratio.den == 0 ? 0.0 : double(ratio.num) / double(ratio.den);
}

// RealMedia video decoders may report no pixel format until the first frame;
// such a file is taken to be planar YUV 4:2:0 (".rm" and ".rmvb" alike).
bool HasRealMediaExtension(const std::string& fileName)
{
    const size_t dot = fileName.find_last_of('.');
    // A slash after the last dot means the dot belongs to a directory, as in "/clips.rm/film",
    // which has no extension.
    if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos)
        return false;
    std::string extension = fileName.substr(dot);
    // The unsigned char parameter matters: std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(extension.begin(), extension.end(), extension.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The test runs from the long form to the short one: the extension has to be a prefix of
    // ".rmvb", so "FILM.RM" passes as ".rm" and ".rmx" does not.
    return std::string_view(".rmvb").starts_with(extension);
}

void ReadInputVideoStream(TCustomFFmpeg& engine, AVCodecContext* decoder, AVStream* stream, const std::string& fileName)
{
    // Options go in first, so the size and pixel format read below already reflect anything they
    // set on the decoder.
    if (engine.CodecOptContexts[0])
        engine.ApplyLibraryOptions(decoder, engine.CodecOptContexts[0].get(),
            AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    // A size no picture can have (a damaged header) counts as unknown: the
    // output then takes none from it, and the stream fails its task when it
    // is to be decoded.
    const bool sizeKnown = PictureSizeUsable(decoder->width, decoder->height);
    engine.FrameHeight = sizeKnown ? decoder->height : 0;
    engine.FrameWidth = sizeKnown ? decoder->width : 0;
    // The stream's sample aspect wins, and the decoder's is used only when the stream has none.
    const double sampleAspect = stream->sample_aspect_ratio.num != 0 ? SampleAspectOf(stream->sample_aspect_ratio)
                                                                     : SampleAspectOf(decoder->sample_aspect_ratio);
    const double width = engine.FrameWidth;
    const double height = engine.FrameHeight;
    // Display aspect is the stored shape times the sample aspect: 720x576 at 16:15 gives 720 *
    // 1.0667 / 576 = 1.333, and 1.25 without a sample aspect. The size check also keeps a zero
    // height out of the division.
    if (sizeKnown)
        engine.FrameAspectRatio = static_cast<float>(sampleAspect != 0 ? width * sampleAspect / height : width / height);
    else
        engine.FrameAspectRatio = sampleAspect != 0 ? static_cast<float>(sampleAspect) : 4.0f / 3.0f;
    // A converted stream is turned upright: outputs take the turned shape.
    engine.FrameTurn = DisplayTurn(stream);
    // Must follow the aspect calculation, which needs the stored size. A sideways 1920x1080 stream
    // becomes 1080x1920 and its aspect goes from 1.778 to 0.5625; the decoder keeps its own
    // unturned size.
    if (TurnsSideways(engine.FrameTurn)) {
        std::swap(engine.FrameWidth, engine.FrameHeight);
        engine.FrameAspectRatio = 1 / engine.FrameAspectRatio;
    }
    if (decoder->pix_fmt == AV_PIX_FMT_NONE && HasRealMediaExtension(fileName))
        decoder->pix_fmt = AV_PIX_FMT_YUV420P;
    engine.FramePixFmt = decoder->pix_fmt;

    // The frame rate the codec itself declares now reaches the stream's average rate.
    const AVRational codecRate = stream->avg_frame_rate;
    const AVRational containerRate = stream->r_frame_rate;
    // This comparison only feeds the log; the engine takes the container rate either way.
    if (codecRate.num != 0 && codecRate.den != 0
        && (codecRate.num != containerRate.num || codecRate.den != containerRate.den) && engine.Verbose > 0
        && engine.LogCallback)
        engine.Log(1, FormatText("Seems stream %d codec frame rate differs from container frame rate: "
                             "%2.2f (%d/%d) -> %2.2f (%d/%d)",
                          stream->index, av_q2d(codecRate), codecRate.num, codecRate.den,
                          containerRate.den ? av_q2d(containerRate) : 0.0, containerRate.num, containerRate.den));
    engine.FrameRate = containerRate;
    // Disabling video outranks a chosen discard level.
    if (engine.VideoDisable)
        stream->discard = AVDISCARD_ALL;
    else if (engine.VideoDiscard != 0)
        stream->discard = static_cast<AVDiscard>(engine.VideoDiscard);
}

// Makes the stream's decoder context (configured, not opened) and takes the
// input's properties into the option state, where the output options that
// follow find them.
CodecContextPtr ReadInputStream(TCustomFFmpeg& engine, AVStream* stream, const std::string& fileName)
{
    const AVCodecParameters* parameters = stream->codecpar;
    // Failures here leave OpenInputFile as exceptions, not as a false return. The format context
    // and decoders still have local owners then, so they are freed and the input count stays as it
    // was.
    if (parameters->codec_type < AVMEDIA_TYPE_UNKNOWN || parameters->codec_type >= AVMEDIA_TYPE_NB)
        throw FFMpegException("invalid codec_type");

    // avcodec_find_decoder may return null, which the allocation accepts, so a stream without a
    // decoder still gets a context holding its parameters.
    CodecContextPtr decoder(lib::avcodec_alloc_context3(lib::avcodec_find_decoder(parameters->codec_id)));
    if (!decoder || lib::avcodec_parameters_to_context(decoder.get(), parameters) < 0)
        throw FFMpegException("Could not alloc decoder context");
    decoder->thread_count = engine.CodecThreadCount;
    decoder->pkt_timebase = stream->time_base;

    switch (parameters->codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        // Other video streams get a decoder context but leave the engine's size, rate and pixel
        // format alone.
        if (IsMovingVideo(stream))
            ReadInputVideoStream(engine, decoder.get(), stream, fileName);
        break;
    case AVMEDIA_TYPE_AUDIO:
        if (engine.CodecOptContexts[1])
            engine.ApplyLibraryOptions(decoder.get(), engine.CodecOptContexts[1].get(),
                AV_OPT_FLAG_DECODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
        // With several audio streams, the values of the last one remain.
        engine.AudioChannels = decoder->ch_layout.nb_channels;
        engine.AudioSampleRate = decoder->sample_rate;
        // Decoded audio is turned into packed 16-bit samples right after decoding.
        engine.AudioSampleFmt = AV_SAMPLE_FMT_S16;
        if (engine.AudioDisable)
            stream->discard = AVDISCARD_ALL;
        break;
    case AVMEDIA_TYPE_SUBTITLE:
        if (engine.SubtitleDisable)
            stream->discard = AVDISCARD_ALL;
        break;
    default:
        break;
    }
    return decoder;
}

} // namespace

// Returns false with the reason in LastError for the failures it detects itself; exceptions from
// reading the streams pass through to the caller.
bool TCustomFFmpeg::OpenInputFile(const std::string& fileName)
{
    // These options apply to one input only, so they are cleared after success and after a
    // reported failure. Anything needed later, such as RateEmu, has to be stored before this runs.
    auto clearInputOptions = [this] {
        ForcedInputFormat = nullptr;
        ForcedOutputFormat = nullptr;
        VideoChannel = 0;
        RateEmu = 0;
        VideoCodecName.clear();
        AudioCodecName.clear();
        SubtitleCodecName.clear();
    };
    auto fail = [&](const std::string& message) {
        LastError = message;
        clearInputOptions();
        return false;
    };
    if (InputFileCount >= MaxFiles)
        return fail(FormatText("%s: too many input files (at most %d)", fileName.c_str(), MaxFiles));

    AVCodecID videoCodecId = AV_CODEC_ID_NONE;
    AVCodecID audioCodecId = AV_CODEC_ID_NONE;
    AVCodecID subtitleCodecId = AV_CODEC_ID_NONE;
    if (!FindCodecByName(VideoCodecName, AVMEDIA_TYPE_VIDEO, videoCodecId, false)
        || !FindCodecByName(AudioCodecName, AVMEDIA_TYPE_AUDIO, audioCodecId, false)
        || !FindCodecByName(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, subtitleCodecId, false))
        return fail(LastError);
    // Overrides a video codec chosen by name.
    if (PgmyuvCompat)
        videoCodecId = AV_CODEC_ID_PGMYUV;

    if (const std::string refused = NotARegularFileMessage(fileName); !refused.empty())
        return fail(refused);
    AVFormatContext* opening = lib::avformat_alloc_context();
    if (!opening)
        return fail(OpenErrorText(fileName, OpenErrNoMemory));
    if (FormatOptContext)
        ApplyLibraryOptions(opening, FormatOptContext.get(), AV_OPT_FLAG_DECODING_PARAM);
    // AV_CODEC_ID_NONE leaves the choice of codec to the library's probing.
    opening->video_codec_id = videoCodecId;
    opening->audio_codec_id = audioCodecId;
    opening->subtitle_codec_id = subtitleCodecId;

    AVDictionary* openOptions = InputOpenOptions(*this).release();
    // On failure the library frees the context it was given.
    const int opened = lib::avformat_open_input(&opening, fileName.c_str(), ForcedInputFormat, &openOptions);
    // The open call swaps the dictionary for one holding the entries nobody used. Taking ownership
    // before the result is checked frees it on both paths.
    DictionaryPtr unusedOptions(openOptions);
    if (opened < 0)
        return fail(OpenErrorText(fileName, OpenErrorCode(opened, fileName, ForcedInputFormat)));
    // Ownership starts only here, since a failed open has already freed the context.
    InputFormatPtr context(opening);

    // A ProgramId of 0 selects no program and keeps them all.
    if (ProgramId != 0) {
        for (unsigned i = 0; i < context->nb_programs; ++i) {
            if (context->programs[i]->id != ProgramId)
                context->programs[i]->discard = AVDISCARD_ALL;
        }
    }

    int streamInfo = 0;
    {
        // Probing may open decoders inside the library, so it runs under the codec lock.
        std::lock_guard lock(CodecLock);
        streamInfo = lib::avformat_find_stream_info(context.get(), nullptr);
    }
    // With a negative Verbose a failed probe is passed over, and the streams are read with
    // whatever parameters are known.
    if (streamInfo < 0 && Verbose >= 0)
        return fail(FormatText("%s: could not find codec parameters", fileName.c_str()));

    // Time 0 of the output is where the input's presentation starts.
    const int64_t fileStart = PresentationStartUs(context.get());
    // Both values are taken before StartTime is zeroed below. A start of 10 s in a file beginning
    // at 1.4 s gives a timestamp of 11.4 s, while seekUs stays 10 s.
    const int64_t timestamp = StartTime + fileStart;
    const int64_t seekUs = StartTime;
    if (StartTime != 0) {
        // Stream -1 means the target is in microseconds, and the backward flag picks a seek point
        // at or before it.
        lib::av_seek_frame(context.get(), -1, timestamp, AVSEEK_FLAG_BACKWARD);
        StartTime = 0;
    }

    const int fileIndex = InputFileCount;
    InputSeekUs[fileIndex] = seekUs;
    std::array<CodecContextPtr, MaxStreams> decoders;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        CodecContextPtr decoder = ReadInputStream(*this, context->streams[i], fileName);
        // Streams past MaxStreams are still read for their effect on the engine's fields, but
        // their decoders are dropped.
        if (i < MaxStreams)
            decoders[i] = std::move(decoder);
    }

    if (const int64_t duration = ContentDurationUs(context.get(), DiscontinuityUs()); duration > 0) {
        // What counts is the playing time left after the start point: a start_time of 1.4 s plus
        // 60 s of content ends at 61.4 s, and less a timestamp of 11.4 s leaves 50 s.
        const int64_t end = (context->start_time != AV_NOPTS_VALUE ? context->start_time : 0) + duration;
        LongestInputUs = std::max(LongestInputUs, end - timestamp);
        UpdateExpectedDuration();
    }

    // Normally the start point is shifted to zero: with no InputTsOffset, a packet at 11.4 s gets
    // an offset of -11.4 s. CopyTs keeps the file's own times and adds only InputTsOffset.
    InputFileTsOffsets[fileIndex] = CopyTs ? InputTsOffset : InputTsOffset - timestamp;
    InputRateEmu[fileIndex] = RateEmu;
    InputCodecContexts[fileIndex] = std::move(decoders);
    if (Verbose >= 0)
        lib::av_dump_format(context.get(), fileIndex, fileName.c_str(), 0);
    InputFiles[fileIndex] = std::move(context);
    // Raised after the slot is filled, because loops over the inputs dereference every entry below
    // this count.
    ++InputFileCount;
    clearInputOptions();
    return true;
}

void TCustomFFmpeg::check_audio_video_sub_inputs(bool& hasVideo, bool& hasAudio, bool& hasSubtitle) const
{
    // The flags are reset first, so without inputs all three come back false; after that a flag
    // once set stays set across files.
    hasVideo = hasAudio = hasSubtitle = false;
    for (int file = 0; file < InputFileCount; ++file) {
        const AVFormatContext* context = InputFiles[file].get();
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            switch (context->streams[i]->codecpar->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                hasVideo = hasVideo || IsMovingVideo(context->streams[i]);
                break;
            case AVMEDIA_TYPE_AUDIO:
                hasAudio = true;
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                hasSubtitle = true;
                break;
            case AVMEDIA_TYPE_UNKNOWN:
            case AVMEDIA_TYPE_DATA:
            case AVMEDIA_TYPE_ATTACHMENT:
                break;
            default:
                throw FFMpegException("invalid codec_type of input file");
            }
        }
    }
}

} // namespace vidmorph
