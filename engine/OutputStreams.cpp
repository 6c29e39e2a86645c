/*
 * Turns the engine's pending output options into streams of a muxer context. For each kind of
 * stream one method adds the stream, picks an encoder unless the data is only copied, fills a
 * codec context, copies its parameters to the stream and stores the context in the tables kept per
 * file and stream. The pending options are shared state: a method that succeeds clears the ones it
 * used, so they do not carry over to the next output. OpenOutputFile calls these methods before it
 * registers the context, and turns their exceptions into its own failure, clearing the tables'
 * slot.
 */
#include "engine/FFmpeg.h"

#include "binding/Rational.h"
#include "binding/TextFormat.h"
#include "engine/OptionParsers.h"
#include "engine/PictureOps.h"
#include "engine/PictureTurn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vidmorph {

namespace {

// During OpenOutputFile the context is not in the list yet, as the count goes up only after the
// streams exist. The result is then OutputFileCount, which is the slot that file is about to take.
int OutputFileIndexOf(const TCustomFFmpeg& engine, const AVFormatContext* context)
{
    for (int i = 0; i < engine.OutputFileCount; ++i) {
        if (engine.OutputFiles[i].get() == context)
            return i;
    }
    return engine.OutputFileCount;
}

// The per-stream tables hold MaxStreams streams per file.
AVStream* AddStream(AVFormatContext* context)
{
    if (context->nb_streams >= MaxStreams)
        return nullptr;
    // The library has already counted the new stream in nb_streams, so the ids below start at 0
    // and equal the stream's index.
    AVStream* stream = lib::avformat_new_stream(context, nullptr);
    if (stream)
        stream->id = static_cast<int>(context->nb_streams) - 1;
    return stream;
}

// The encoder may be null, as it is for a stream copy. The context then has no type or id of its
// own, so both are set here by hand.
CodecContextPtr NewCodecContext(const AVCodec* encoder, AVMediaType type, AVCodecID id)
{
    CodecContextPtr codec(lib::avcodec_alloc_context3(encoder));
    if (!codec)
        throw FFMpegException("Could not alloc stream");
    codec->codec_type = type;
    codec->codec_id = id;
    return codec;
}

// The entries go into an array of the context's: freeing the context frees it.
void SetRcOverride(AVCodecContext* codec, const std::string& text)
{
    // Callers pass only a non-empty text. The array must come from av_malloc because the library
    // releases it with its own free.
    const std::vector<RcOverride> entries = ParseRcOverride(text);
    auto* overrides = static_cast<RcOverride*>(lib::av_malloc(entries.size() * sizeof(RcOverride)));
    if (!overrides)
        throw FFMpegException("error parsing rc_override");
    std::memcpy(overrides, entries.data(), entries.size() * sizeof(RcOverride));
    codec->rc_override = overrides;
    codec->rc_override_count = static_cast<int>(entries.size());
}

// The copy belongs to the codec context it is assigned to, which frees it with the library's own
// free; a pointer into the vector could not be handed over. Returns null when there is no memory.
uint16_t* CopyMatrix(const std::vector<uint16_t>& matrix)
{
    auto* copy = static_cast<uint16_t*>(lib::av_malloc(matrix.size() * sizeof(uint16_t)));
    if (copy)
        std::memcpy(copy, matrix.data(), matrix.size() * sizeof(uint16_t));
    return copy;
}

// MPEG-1 lists the rates of unofficial streams after its eight standard
// ones; the encoder refuses them unless told to write unofficial streams.
constexpr size_t Mpeg1StandardRateCount = 8;

// The encoder's list ends at an entry whose denominator is 0. The result depends on
// strict_std_compliance, so the user's options must be in the codec context before this is called.
size_t AcceptedListLength(const AVCodec* encoder, const AVCodecContext* codec)
{
    size_t length = 0;
    while (encoder->supported_framerates[length].den != 0)
        ++length;
    if (encoder->id == AV_CODEC_ID_MPEG1VIDEO && codec->strict_std_compliance > FF_COMPLIANCE_UNOFFICIAL)
        length = std::min(length, Mpeg1StandardRateCount);
    return length;
}

// Needs a list of at least one entry. The comparison is strict, so of two equally near rates the
// earlier one wins: with 24, 25 and 30 listed, 27 gives 25 (distances 3, 2, 3), and 27.5 also
// gives 25, though 30 is just as near.
AVRational NearestListedRate(const AVRational* list, size_t length, AVRational rate)
{
    AVRational best = list[0];
    AVRational bestDistance {2147483647, 1};
    for (const AVRational* entry = list; entry != list + length; ++entry) {
        AVRational distance = RationalSubtract(rate, *entry);
        distance.num = std::abs(distance.num);
        if (RationalCompare(distance, bestDistance) < 0) {
            bestDistance = distance;
            best = *entry;
        }
    }
    return best;
}

// MPEG-4 Part 2 codes the time base (one frame) in 16 bits: phone and
// camera clips at 90000/2999 or 500000/33333 need the nearest such rate.
constexpr int Mpeg4MaxTimeBaseDen = 65535;

AVRational NearestMpeg4Rate(AVRational rate)
{
    // The numerator of the rate becomes the denominator of the time base, so it is the number to
    // limit. 30000/1001 passes unchanged; 90000/2999 is over the limit and becomes 62991/2099,
    // about 30.01 frames a second in both cases.
    if (rate.num <= Mpeg4MaxTimeBaseDen)
        return rate;
    AVRational reduced {};
    lib::av_reduce(&reduced.num, &reduced.den, rate.num, rate.den, Mpeg4MaxTimeBaseDen);
    return reduced;
}

// The rate nearest to the wanted one that the encoder can code: from its
// list when it has one, within 16 bits for MPEG-4, else the wanted one.
AVRational NearestAcceptedRate(const AVCodec* encoder, const AVCodecContext* codec, AVRational rate)
{
    if (!encoder)
        return rate;
    if (encoder->supported_framerates)
        return NearestListedRate(encoder->supported_framerates, AcceptedListLength(encoder, codec), rate);
    if (encoder->id == AV_CODEC_ID_MPEG4)
        return NearestMpeg4Rate(rate);
    return rate;
}

// Picks a value the encoder takes. A missing or empty list states no limits, so the wanted value
// stays; otherwise a wanted value not in the list gives way to the first entry. The end value
// marks the end of the list and is never returned from it.
template <class T>
T SupportedOrFirst(const T* supported, T wanted, T end)
{
    if (!supported)
        return wanted;
    for (const T* entry = supported; *entry != end; ++entry) {
        if (*entry == wanted)
            return wanted;
    }
    return supported[0] != end ? supported[0] : wanted;
}

// Keeps the first three bytes, the length of the usual language codes: "english" is stored as
// "eng". The caller's string is cleared, so the language applies to this one stream.
void SetLanguage(AVStream* stream, std::string& language)
{
    if (!language.empty())
        lib::av_dict_set(&stream->metadata, "language", language.substr(0, 3).c_str(), 0);
    language.clear();
}

// The user's generic options go in first and the engine's own fields are written over them
// afterwards. The order matters twice: size, rate and pixel format must win over the options, and
// the choice of rate reads the compliance level the options may have set.
void ConfigureVideoEncoder(TCustomFFmpeg& engine, AVCodecContext* codec, AVStream* stream, const AVCodec* encoder)
{
    const AVRational rate = engine.FrameRate.num != 0 ? engine.FrameRate : AVRational {25, 1};
    if (engine.CodecOptContexts[0])
        engine.ApplyLibraryOptions(codec, engine.CodecOptContexts[0].get(), AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_VIDEO_PARAM);
    const AVRational chosenRate = NearestAcceptedRate(encoder, codec, rate);
    // The time base lasts one frame, the inverse of the rate: 30000/1001 frames a second gives
    // 1001/30000.
    codec->time_base = av_inv_q(chosenRate);
    codec->framerate = chosenRate;
    // Padding enlarges the coded picture. The sums are made in 64 bits so that large values cannot
    // overflow before the check below, and are narrowed only after it.
    const int64_t width = int64_t {engine.FrameWidth} + engine.PadLeft + engine.PadRight;
    const int64_t height = int64_t {engine.FrameHeight} + engine.PadTop + engine.PadBottom;
    // 0 stays for a size still unknown, which the run's setup refuses.
    if ((width != 0 || height != 0) && !PictureSizeUsable(width, height))
        throw FFMpegException(FormatText("Invalid picture size %lldx%lld for the output", static_cast<long long>(width),
            static_cast<long long>(height)));
    codec->width = static_cast<int>(width);
    codec->height = static_cast<int>(height);
    // The shape of one pixel follows from the shape of the whole picture: 720x576 shown at 16:9
    // gives 576 * 1.7778 / 720 = 1.4222, or 64/45. With the size unknown a 4:3 grid is assumed, so
    // 16:9 gives 4/3.
    const AVRational sampleAspect = codec->width != 0 && codec->height != 0
        ? FloatToRational(codec->height * engine.FrameAspectRatio / codec->width, 255)
        : FloatToRational(engine.FrameAspectRatio * 3 / 4, 255);
    codec->sample_aspect_ratio = sampleAspect;
    stream->sample_aspect_ratio = sampleAspect;
    codec->pix_fmt = SupportedOrFirst(encoder ? encoder->pix_fmts : nullptr,
        static_cast<AVPixelFormat>(engine.FramePixFmt), AV_PIX_FMT_NONE);
    // A group size of 0 makes every picture a key picture.
    if (engine.IntraOnly)
        codec->gop_size = 0;
    if (engine.VideoQScale != 0 || engine.SameQuality) {
        codec->flags |= AV_CODEC_FLAG_QSCALE;
        // The library wants the quality in lambda units, 118 to one quantiser step: a scale of 2
        // gives 236.
        codec->global_quality = static_cast<int>(FF_QP2LAMBDA * engine.VideoQScale);
    }
    if (!engine.IntraMatrix.empty())
        codec->intra_matrix = CopyMatrix(engine.IntraMatrix);
    if (!engine.InterMatrix.empty())
        codec->inter_matrix = CopyMatrix(engine.InterMatrix);
    // Set again after the options above, which can carry a thread count of their own.
    codec->thread_count = engine.CodecThreadCount;
    if (!engine.VideoRcOverride.empty())
        SetRcOverride(codec, engine.VideoRcOverride);
    // Without a value from the options, rate control starts with the buffer three quarters full: a
    // buffer of 1835008 bits starts at 1376256.
    if (codec->rc_initial_buffer_occupancy == 0)
        codec->rc_initial_buffer_occupancy = codec->rc_buffer_size * 3 / 4;
    // The library counts the bits beyond 8, so a precision of 8 is stored as 0 and 10 as 2.
    codec->intra_dc_precision = engine.IntraDcPrecision - 8;
    if (engine.DoPsnr)
        codec->flags |= AV_CODEC_FLAG_PSNR;
    // Pass 1 gathers statistics; any other number except 0 means the pass that uses them.
    if (engine.DoPass == 1)
        codec->flags |= AV_CODEC_FLAG_PASS1;
    else if (engine.DoPass != 0)
        codec->flags |= AV_CODEC_FLAG_PASS2;
}

} // namespace

// For a copy the codec context holds little more than type, tag and flags, and only the pixel
// aspect is worked out here; ConfigureVideoEncoder does the rest for an encoded stream.
void TCustomFFmpeg::new_video_stream(AVFormatContext* context)
{
    const int fileIndex = OutputFileIndexOf(*this, context);
    AVStream* stream = AddStream(context);
    if (!stream) {
        VideoCodecName.clear();
        throw FFMpegException("Could not alloc stream");
    }
    // The filters move into the table of this stream. The member is then assigned an empty value,
    // since a moved-from object has no defined content.
    BitstreamFilters[fileIndex][stream->index] = std::move(VideoBitstreamFilters);
    VideoBitstreamFilters = {};

    const AVCodec* encoder = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    if (!VideoStreamCopy) {
        if (!VideoCodecName.empty()) {
            if (!FindCodecByName(VideoCodecName, AVMEDIA_TYPE_VIDEO, codecId, true)) {
                VideoCodecName.clear();
                throw FFMpegException(LastError);
            }
            encoder = lib::avcodec_find_encoder_by_name(VideoCodecName.c_str());
        } else {
            // Without a named encoder the container decides, with the output's name as a further
            // hint.
            codecId = lib::av_guess_codec(context->oformat, nullptr, context->url, nullptr, AVMEDIA_TYPE_VIDEO);
            encoder = lib::avcodec_find_encoder(codecId);
        }
    }
    CodecContextPtr codec = NewCodecContext(encoder, AVMEDIA_TYPE_VIDEO, codecId);
    codec->thread_count = CodecThreadCount;
    if (VideoCodecTag != 0)
        codec->codec_tag = VideoCodecTag;
    AVCodecContext* videoOptions = CodecOptContexts[0].get();
    // Bit 1 forces global headers and bit 2 asks for local ones. With 0 the container's flag
    // decides, so a value of 2 leaves global headers off even where the container wants them.
    if ((VideoGlobalHeader & 1) || (VideoGlobalHeader == 0 && (context->oformat->flags & AVFMT_GLOBALHEADER))) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // The flag goes into the options too: ConfigureVideoEncoder applies them to the codec
        // context later, and flags without this bit could undo it.
        if (videoOptions)
            videoOptions->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (VideoGlobalHeader & 2) {
        codec->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
        if (videoOptions)
            videoOptions->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    }

    if (VideoStreamCopy) {
        // A copy keeps the stored pictures, which the display matrix turns.
        const bool sideways = TurnsSideways(FrameTurn);
        // The frame size and aspect describe the turned picture, so they are swapped back:
        // 1080x1920 at 0.5625 becomes 1920x1080 at 1.7778, with square pixels.
        const int width = sideways ? FrameHeight : FrameWidth;
        const int height = sideways ? FrameWidth : FrameHeight;
        const float aspect = sideways ? 1 / FrameAspectRatio : FrameAspectRatio;
        stream->sample_aspect_ratio = width != 0 && height != 0 ? FloatToRational(height * aspect / width, 255)
                                                                : FloatToRational(aspect * 3 / 4, 255);
    } else {
        ConfigureVideoEncoder(*this, codec.get(), stream, encoder);
    }
    // This is a snapshot, so it has to follow the last change to the codec context.
    lib::avcodec_parameters_from_context(stream->codecpar, codec.get());
    OutputStreamCopy[fileIndex][stream->index] = VideoStreamCopy != 0;
    OutputCodecContexts[fileIndex][stream->index] = std::move(codec);

    // Reached only on success: the next output starts without this one's codec name, copy mode or
    // disabling.
    VideoDisable = 0;
    VideoCodecName.clear();
    VideoStreamCopy = 0;
}

// Works like new_video_stream, but also takes the pending language and sets channels and sample
// rate for copied streams as well as encoded ones.
void TCustomFFmpeg::new_audio_stream(AVFormatContext* context)
{
    const int fileIndex = OutputFileIndexOf(*this, context);
    AVStream* stream = AddStream(context);
    if (!stream) {
        AudioCodecName.clear();
        AudioLanguage.clear();
        throw FFMpegException("Could not alloc stream");
    }
    BitstreamFilters[fileIndex][stream->index] = std::move(AudioBitstreamFilters);
    AudioBitstreamFilters = {};

    const AVCodec* encoder = nullptr;
    AVCodecID codecId = AV_CODEC_ID_NONE;
    if (!AudioStreamCopy) {
        // The container's guess comes first and serves when no name is given; a named codec
        // replaces it through the reference.
        codecId = lib::av_guess_codec(context->oformat, nullptr, context->url, nullptr, AVMEDIA_TYPE_AUDIO);
        if (!AudioCodecName.empty() && !FindCodecByName(AudioCodecName, AVMEDIA_TYPE_AUDIO, codecId, true)) {
            AudioCodecName.clear();
            AudioLanguage.clear();
            throw FFMpegException(LastError);
        }
        encoder = AudioCodecName.empty() ? lib::avcodec_find_encoder(codecId)
                                         : lib::avcodec_find_encoder_by_name(AudioCodecName.c_str());
    }
    CodecContextPtr codec = NewCodecContext(encoder, AVMEDIA_TYPE_AUDIO, codecId);
    codec->thread_count = CodecThreadCount;
    if (AudioCodecTag != 0)
        codec->codec_tag = AudioCodecTag;
    if (context->oformat->flags & AVFMT_GLOBALHEADER) {
        codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // As for video, the options must carry the flag too, because they are applied to the codec
        // context below.
        if (CodecOptContexts[1])
            CodecOptContexts[1]->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    if (!AudioStreamCopy) {
        if (CodecOptContexts[1])
            ApplyLibraryOptions(codec.get(), CodecOptContexts[1].get(), AV_OPT_FLAG_ENCODING_PARAM | AV_OPT_FLAG_AUDIO_PARAM);
        // Values of -99999 and below mean that no quality was set, which leaves 0 and negative
        // numbers usable as real qualities.
        if (AudioQScale > -99999.0f) {
            codec->flags |= AV_CODEC_FLAG_QSCALE;
            codec->global_quality = static_cast<int>(FF_QP2LAMBDA * AudioQScale);
        }
        codec->sample_fmt = SupportedOrFirst(encoder ? encoder->sample_fmts : nullptr,
            static_cast<AVSampleFormat>(AudioSampleFmt), AV_SAMPLE_FMT_NONE);
    }
    // Encoders need a layout, not just a count: the usual one for the count.
    lib::av_channel_layout_uninit(&codec->ch_layout);
    // Two channels give stereo and six give 5.1. A layout left by the options is released first,
    // as this call overwrites it without freeing.
    lib::av_channel_layout_default(&codec->ch_layout, AudioChannels);
    codec->sample_rate = AudioSampleRate;
    // One tick is one sample, so timestamps count samples: at 48000 Hz a second is 48000 ticks.
    codec->time_base = AVRational {1, AudioSampleRate};
    SetLanguage(stream, AudioLanguage);
    lib::avcodec_parameters_from_context(stream->codecpar, codec.get());
    OutputStreamCopy[fileIndex][stream->index] = AudioStreamCopy != 0;
    OutputCodecContexts[fileIndex][stream->index] = std::move(codec);

    AudioDisable = 0;
    AudioCodecName.clear();
    AudioStreamCopy = 0;
}

// Subtitle encoders keep the library defaults: generic options are not
// copied into them.
void TCustomFFmpeg::new_subtitle_stream(AVFormatContext* context)
{
    const int fileIndex = OutputFileIndexOf(*this, context);
    AVStream* stream = AddStream(context);
    if (!stream) {
        SubtitleCodecName.clear();
        SubtitleLanguage.clear();
        throw FFMpegException("Could not alloc stream");
    }
    BitstreamFilters[fileIndex][stream->index] = std::move(SubtitleBitstreamFilters);
    SubtitleBitstreamFilters = {};

    AVCodecID codecId = AV_CODEC_ID_NONE;
    const AVCodec* encoder = nullptr;
    if (!SubtitleStreamCopy) {
        // When no copy is made, OpenOutputFile has already put the container's default encoder in
        // the name if the user gave none.
        if (!FindCodecByName(SubtitleCodecName, AVMEDIA_TYPE_SUBTITLE, codecId, true)) {
            SubtitleCodecName.clear();
            SubtitleLanguage.clear();
            throw FFMpegException(LastError);
        }
        // If the name yields no codec id, the encoder stays null and the context is made without
        // one.
        if (codecId != AV_CODEC_ID_NONE)
            encoder = lib::avcodec_find_encoder_by_name(SubtitleCodecName.c_str());
    }
    CodecContextPtr codec = NewCodecContext(encoder, AVMEDIA_TYPE_SUBTITLE, codecId);
    SetLanguage(stream, SubtitleLanguage);
    lib::avcodec_parameters_from_context(stream->codecpar, codec.get());
    OutputStreamCopy[fileIndex][stream->index] = SubtitleStreamCopy != 0;
    OutputCodecContexts[fileIndex][stream->index] = std::move(codec);

    SubtitleDisable = 0;
    SubtitleCodecName.clear();
    SubtitleStreamCopy = 0;
}

} // namespace vidmorph
