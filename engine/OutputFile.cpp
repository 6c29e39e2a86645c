#include "engine/FFmpeg.h"

#include "binding/OpenErrors.h"
#include "binding/TextFormat.h"
#include "engine/ContainerNeeds.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace vidmorph {

namespace {

// Whether a filter text names one of the filters that change the frame size.
// Pieces are deliberately not trimmed: "scale" after ", " is not recognised.
bool FiltersResizeFrame(std::string filters)
{
    std::transform(filters.begin(), filters.end(), filters.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::string resizing = ",crop,rotate,scale,transpose,";
    size_t start = 0;
    while (true) {
        const size_t comma = filters.find(',', start);
        const std::string piece = filters.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (resizing.find("," + piece.substr(0, piece.find('=')) + ",") != std::string::npos)
            return true;
        if (comma == std::string::npos)
            return false;
        start = comma + 1;
    }
}

void SetMetadata(AVDictionary** metadata, const char* key, const std::string& value, size_t maxLength)
{
    if (!value.empty())
        lib::av_dict_set(metadata, key, value.substr(0, maxLength).c_str(), 0);
}

std::string CreationTimeText(int64_t seconds)
{
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc {};
    gmtime_r(&time, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000000Z", &utc);
    return text;
}

bool MuxerHasOption(const AVOutputFormat* format, const char* name)
{
    if (!format->priv_class)
        return false;
    const AVClass* privateClass = format->priv_class;
    return lib::av_opt_find(&privateClass, name, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ) != nullptr;
}

// The PSP's muxer writes a video with its audio and nothing less; audio
// alone goes into a plain MP4, which the PSP plays as music. The VCD's
// muxer fills its disc rate with padding ahead of the sound, so much of it
// without pictures that players cannot tell what the file is; sound alone
// goes into a plain MPEG-1 system stream.
const AVOutputFormat* FormatWithoutVideo(const AVOutputFormat* format)
{
    const char* plain = std::strcmp(format->name, "psp") == 0 ? "mp4"
        : std::strcmp(format->name, "vcd") == 0               ? "mpeg"
                                                              : nullptr;
    const AVOutputFormat* replacement = plain ? lib::av_guess_format(plain, nullptr, nullptr) : nullptr;
    return replacement ? replacement : format;
}

const AVStream* FirstInputSubtitle(const TCustomFFmpeg& engine)
{
    for (int file = 0; file < engine.InputFileCount; ++file) {
        const AVFormatContext* context = engine.InputFiles[file].get();
        for (unsigned i = 0; i < context->nb_streams; ++i) {
            if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
                return context->streams[i];
        }
    }
    return nullptr;
}

// A subtitle stream without a named encoder takes the container's own, as
// if the user had named it; when that cannot encode the source's kind of
// subtitles, the output goes without them rather than failing at setup.
bool TakeDefaultSubtitleEncoder(TCustomFFmpeg& engine, const AVOutputFormat* format)
{
    const AVStream* source = FirstInputSubtitle(engine);
    const AVCodecID sourceCodec = source ? source->codecpar->codec_id : AV_CODEC_ID_NONE;
    if (const AVCodec* encoder = DefaultSubtitleEncoder(format, sourceCodec)) {
        engine.SubtitleCodecName = encoder->name;
        return true;
    }
    if (source)
        engine.Log(1, FormatText("Subtitles left out: the %s format has no subtitle encoder for %s subtitles",
                          format->name, lib::avcodec_get_name(sourceCodec)));
    return false;
}

} // namespace

bool TCustomFFmpeg::OpenOutputFile(const std::string& fileName, bool createFile)
{
    const int fileIndex = OutputFileCount;
    auto fail = [&](const std::string& message) {
        LastError = message;
        if (fileIndex < MaxFiles) {
            for (auto& codec : OutputCodecContexts[fileIndex])
                codec.reset();
            OutputStreamCopy[fileIndex] = {};
            BitstreamFilters[fileIndex] = {};
        }
        ForcedOutputFormat = nullptr;
        ForcedInputFormat = nullptr;
        return false;
    };
    if (OutputFileCount >= MaxFiles)
        return fail(FormatText("%s: too many output files (at most %d)", fileName.c_str(), MaxFiles));
    if (!VideoFilters.empty() && CropTop + CropBottom + CropLeft + CropRight != 0)
        return fail("Cannot enable crop options and filters at the same time.");
    if (PadTop + PadBottom + PadLeft + PadRight != 0 && FiltersResizeFrame(VideoFilters))
        return fail("Cannot enable pad options and the filters which resize frame at the same time. "
                    "(crop, rotate, scale, transpose, etc.)");
    UseVideoFilters = !VideoFilters.empty();

    if (!ForcedOutputFormat)
        ForcedOutputFormat = lib::av_guess_format(nullptr, fileName.c_str(), nullptr);
    if (!ForcedOutputFormat)
        return fail(FormatText("Unable to find a suitable output format for '%s'", fileName.c_str()));
    const AVOutputFormat* format = ForcedOutputFormat;
    bool useVideo = format->video_codec != AV_CODEC_ID_NONE || VideoStreamCopy || !VideoCodecName.empty();
    bool useAudio = format->audio_codec != AV_CODEC_ID_NONE || AudioStreamCopy || !AudioCodecName.empty();
    bool useSubtitle = format->subtitle_codec != AV_CODEC_ID_NONE || SubtitleStreamCopy || !SubtitleCodecName.empty();
    if (InputFileCount > 0) {
        bool inputVideo = false, inputAudio = false, inputSubtitle = false;
        try {
            check_audio_video_sub_inputs(inputVideo, inputAudio, inputSubtitle);
        } catch (const std::exception& e) {
            return fail(FormatText("check_audio_video_sub_inputs fail: %s", e.what()));
        }
        useVideo = useVideo && inputVideo && !VideoDisable;
        const bool soundAsked = useAudio && !AudioDisable;
        // Without audio in the inputs, a muxer that needs it gets silence.
        useAudio = useAudio && (inputAudio || (useVideo && MuxerNeedsAudio(format)));
        useSubtitle = useSubtitle && inputSubtitle;
        if (soundAsked && !useAudio && !useVideo && !(useSubtitle && !SubtitleDisable))
            return fail("the source has no sound to convert");
    }
    useVideo = useVideo && !VideoDisable;
    useAudio = useAudio && !AudioDisable;
    useSubtitle = useSubtitle && !SubtitleDisable;
    if (useSubtitle && !SubtitleStreamCopy && SubtitleCodecName.empty())
        useSubtitle = TakeDefaultSubtitleEncoder(*this, format);
    if (!useVideo)
        format = FormatWithoutVideo(format);
    // The muxer knows the file by the name its bytes go to: some read it
    // back by name at the end (MP4's fast start).
    TOutputTarget target = PlanOutputTarget(fileName, !(format->flags & AVFMT_NOFILE), createFile);
    const std::string& writtenName = target.WrittenName;
    AVFormatContext* allocated = nullptr;
    if (lib::avformat_alloc_output_context2(&allocated, format, nullptr, writtenName.c_str()) < 0)
        return fail(OpenErrorText(fileName, OpenErrNoMemory));
    FormatContextPtr context(allocated);

    const struct {
        bool wanted;
        void (TCustomFFmpeg::*create)(AVFormatContext*);
        const char* failure;
    } creators[] = {
        {useVideo, &TCustomFFmpeg::new_video_stream, "new_video_stream fail: %s"},
        {useAudio, &TCustomFFmpeg::new_audio_stream, "new_audio_stream fail: %s"},
        {useSubtitle, &TCustomFFmpeg::new_subtitle_stream, "new_subtitle_stream fail: %s"},
    };
    for (const auto& creator : creators) {
        if (!creator.wanted)
            continue;
        try {
            (this->*creator.create)(context.get());
        } catch (const std::exception& e) {
            return fail(FormatText(creator.failure, e.what()));
        }
    }

    // The container tags under the keys the muxers know now; a muxer keeps
    // those its format can hold.
    if (RecTimestamp != 0)
        lib::av_dict_set(&context->metadata, "creation_time", CreationTimeText(RecTimestamp).c_str(), 0);
    SetMetadata(&context->metadata, "title", Title, 511);
    SetMetadata(&context->metadata, "artist", Author, 511);
    SetMetadata(&context->metadata, "copyright", Copyright, 511);
    SetMetadata(&context->metadata, "comment", Comment, 511);
    SetMetadata(&context->metadata, "album", Album, 511);
    SetMetadata(&context->metadata, "genre", Genre, 31);
    if (Year > 0)
        lib::av_dict_set(&context->metadata, "date", std::to_string(Year).c_str(), 0);
    if (Track > 0)
        lib::av_dict_set(&context->metadata, "track", std::to_string(Track).c_str(), 0);

    if ((format->flags & AVFMT_NEEDNUMBER) && !lib::av_filename_number_test(context->url))
        return fail(OpenErrorText(context->url, OpenErrNumberExpected));
    if (createFile && !(format->flags & AVFMT_NOFILE)) {
        // With the system's reason: a folder gone, not writable, or the disk full.
        if (const int opened = lib::avio_open(&context->pb, writtenName.c_str(), AVIO_FLAG_WRITE); opened < 0) {
            DiscardOutputTarget(target);
            return fail(LibraryErrorText(FormatText("Could not open '%s'", fileName.c_str()), opened));
        }
    }

    // Muxing parameters wait in a dictionary for the header to be written.
    // The product is taken in double so that 0.7 held as a float gives 699999.
    AVDictionary* muxerOptions = nullptr;
    if (MuxerHasOption(format, "preload"))
        lib::av_dict_set_int(&muxerOptions, "preload", static_cast<int64_t>(double(MuxPreload) * 1000000.0), 0);
    lib::av_dict_set_int(&muxerOptions, "max_delay", static_cast<int64_t>(double(MuxMaxDelay) * 1000000.0), 0);
    if (MuxerHasOption(format, "loop"))
        lib::av_dict_set_int(&muxerOptions, "loop", LoopOutput, 0);
    if (FormatOptContext)
        ApplyLibraryOptions(context.get(), FormatOptContext.get(), AV_OPT_FLAG_ENCODING_PARAM);

    OutputFileOptions[fileIndex].reset(muxerOptions);
    OutputFiles[fileIndex].reset(context.release());
    OutputTargets[fileIndex] = std::move(target);
    ++OutputFileCount;
    ForcedOutputFormat = nullptr;
    ForcedInputFormat = nullptr;
    return true;
}

} // namespace vidmorph
