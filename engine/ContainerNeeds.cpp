/*
 * Answers questions about an output format by its name or default subtitle codec, and produces a
 * silent audio track. PrepareSilence sets the stream up with a made-up input already at the
 * encoder's rate and channels; FeedSilence then passes zeroed blocks from it through
 * EncodeAudioFrame until they reach the end of the current picture. PrepareSilence must come
 * first, with the encoder's format known and ost.Silence already made.
 */
#include "engine/ContainerNeeds.h"

#include "engine/AudioConvert.h"
#include "engine/FFmpeg.h"
#include "engine/TranscodeTables.h"

#include <algorithm>
#include <cstring>

namespace vidmorph {

namespace {

// Samples per channel of one block of silence.
constexpr int SilenceBlockSamples = 1024;

// Text and picture subtitles are two worlds: an encoder of one cannot take
// what a decoder of the other gives.
int SubtitleKind(AVCodecID id)
{
    const AVCodecDescriptor* descriptor = lib::avcodec_descriptor_get(id);
    return descriptor ? descriptor->props & (AV_CODEC_PROP_TEXT_SUB | AV_CODEC_PROP_BITMAP_SUB) : 0;
}

} // namespace

const AVCodec* DefaultSubtitleEncoder(const AVOutputFormat* format, AVCodecID source)
{
    if (format->subtitle_codec == AV_CODEC_ID_NONE)
        return nullptr;
    const int kind = SubtitleKind(source);
    // Kind 0 means an unknown codec or one that is neither text nor bitmap; without the first test
    // two such codecs would count as a match.
    if (kind == 0 || kind != SubtitleKind(format->subtitle_codec))
        return nullptr;
    return lib::avcodec_find_encoder(format->subtitle_codec);
}

bool StartsStreamsLate(const AVOutputFormat* format)
{
    return std::strcmp(format->name, "avi") != 0 && std::strcmp(format->name, "dv") != 0;
}

bool MuxerNeedsAudio(const AVOutputFormat* format)
{
    // The PSP mode of the MP4 muxer takes exactly one video and one audio
    // stream.
    return std::strcmp(format->name, "psp") == 0;
}

void PrepareSilence(TOutputStreamEntry& ost)
{
    const AVCodecContext* enc = ost.Encoder;
    const int channels = enc->ch_layout.nb_channels;
    ost.Fifo.reset(lib::av_audio_fifo_alloc(enc->sample_fmt, channels, SilenceBlockSamples));
    ost.EncoderFrame.reset(lib::av_frame_alloc());
    if (!ost.Fifo || !ost.EncoderFrame)
        throw FFMpegException("av_fifo_init fail");
    // No real pair of formats gives this value, so the first block that needs a converter makes
    // one.
    ost.FormatPair = -6;
    ost.AudioResample = false;
    ost.EncodingNeeded = true;
    TSilenceSource& silence = *ost.Silence;
    silence.Input.ConvertedFrom = {BlockSampleFormat, enc->sample_rate, channels};
    silence.Block.assign(static_cast<size_t>(SilenceBlockSamples) * channels * BlockSampleSize, 0);
    // SyncAudio reads the time from SyncSource, so the silence is timed by its own blocks and not
    // by the video's timestamps.
    ost.SyncSource = &silence.Input;
}

void FeedSilence(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const TInputStreamEntry& video)
{
    TSilenceSource& silence = *ost.Silence;
    const int rate = ost.Encoder->sample_rate;
    const int channels = ost.Encoder->ch_layout.nb_channels;
    // Counted from the start time, not per picture, so rounding does not add up. At 48000 Hz a
    // first picture of 40000 us wants 1920 samples, fed as 1024 and 896. A picture that ends
    // before the start time wants none.
    const int64_t endUs = video.Pts + video.FrameDurationUs - engine.StartTime;
    const int64_t wanted = lib::av_rescale(std::max<int64_t>(endUs, 0), rate, AV_TIME_BASE);
    while (silence.Samples < wanted) {
        const int count = static_cast<int>(std::min<int64_t>(wanted - silence.Samples, SilenceBlockSamples));
        silence.Input.Pts = engine.StartTime + lib::av_rescale(silence.Samples, AV_TIME_BASE, rate);
        engine.EncodeAudioFrame(ost, silence.Block.data(), count * channels * BlockSampleSize, silence.Input);
        silence.Samples += count;
    }
}

} // namespace vidmorph
