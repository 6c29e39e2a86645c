/*
 * Sets up libswresample contexts and runs decoded frames through them. ConvertDecodedAudio keeps
 * one converter per input stream, rebuilds it when the frame's format, rate or channel count
 * changes, and writes into a buffer that GrowBuffer enlarges. MakeDownmixer makes a separate kind
 * of context, with fixed mixing weights and float output. Both makers report failure as null and
 * leave the exception to their caller.
 */
#include "engine/AudioConvert.h"

#include "engine/FFmpeg.h"
#include "engine/TranscodeTables.h"

namespace vidmorph {

AVChannelLayout DefaultLayout(int channels)
{
    AVChannelLayout layout {};
    lib::av_channel_layout_default(&layout, channels);
    return layout;
}

SwrContextPtr MakeSampleConverter(const AVChannelLayout& inLayout, AVSampleFormat inFormat, int inRate,
    const AVChannelLayout& outLayout, AVSampleFormat outFormat, int outRate)
{
    // A layout of unspecified order carries only a channel count, so the default for that count
    // replaces it: 2 channels become stereo.
    AVChannelLayout in = inLayout.order == AV_CHANNEL_ORDER_UNSPEC ? DefaultLayout(inLayout.nb_channels) : inLayout;
    AVChannelLayout out
        = outLayout.order == AV_CHANNEL_ORDER_UNSPEC ? DefaultLayout(outLayout.nb_channels) : outLayout;
    SwrContext* context = nullptr;
    if (lib::swr_alloc_set_opts2(&context, &out, outFormat, outRate, &in, inFormat, inRate, 0, nullptr) < 0)
        return nullptr;
    // The pointer takes ownership before swr_init, so a failed start still frees the context.
    SwrContextPtr converter(context);
    if (lib::swr_init(converter.get()) < 0)
        return nullptr;
    return converter;
}

SwrContextPtr MakeDownmixer(int inChannels, int inRate, const AVChannelLayout& outLayout, int outRate)
{
    AVChannelLayout in = DefaultLayout(inChannels);
    AVChannelLayout out = outLayout.order == AV_CHANNEL_ORDER_UNSPEC ? DefaultLayout(outLayout.nb_channels) : outLayout;
    SwrContext* context = nullptr;
    // Float output can pass 1.0: for 5.1 to stereo, left is L + 0.7071 C + 0.7071 Ls, up to 2.414
    // at full scale.
    if (lib::swr_alloc_set_opts2(&context, &out, AV_SAMPLE_FMT_FLT, outRate, &in, BlockSampleFormat, inRate, 0, nullptr) < 0)
        return nullptr;
    SwrContextPtr converter(context);
    // -3 dB is 1/sqrt(2). The libraries scale the weights down to a sum of 1
    // only for integer output or mixing; in float they stay as given.
    const char* const weights[][2] = {{"center_mix_level", "0.7071067811865476"},
        {"surround_mix_level", "0.7071067811865476"}, {"lfe_mix_level", "0"}, {"internal_sample_fmt", "fltp"}};
    for (const auto& [name, value] : weights)
        if (lib::av_opt_set(converter.get(), name, value, 0) < 0)
            return nullptr;
    // Has to follow the options, because the mixing matrix is built from them here.
    if (lib::swr_init(converter.get()) < 0)
        return nullptr;
    return converter;
}

void GrowBuffer(std::vector<uint8_t>& buffer, size_t size, const char* failure)
{
    // The buffer never shrinks, so later frames reuse it; growing may move it, and pointers into
    // it must be taken afterwards.
    if (buffer.size() >= size)
        return;
    try {
        buffer.resize(size);
    } catch (const std::bad_alloc&) {
        throw FFMpegException(failure);
    }
}

// Decoders of today give their own sample format, often planar float; the
// audio path works on packed 16-bit samples at the decoder's rate and
// channel count, as the decoders once gave them.
void TCustomFFmpeg::ConvertDecodedAudio(TInputStreamEntry& ist, const AVFrame& frame, uint8_t*& samples, int& size)
{
    const int channels = frame.ch_layout.nb_channels;
    const std::array<int, 3> source {frame.format, frame.sample_rate, channels};
    if (!ist.SampleConverter || ist.ConvertedFrom != source) {
        const auto format = static_cast<AVSampleFormat>(frame.format);
        ist.SampleConverter = MakeSampleConverter(
            frame.ch_layout, format, frame.sample_rate, DefaultLayout(channels), BlockSampleFormat, frame.sample_rate);
        if (!ist.SampleConverter)
            throw FFMpegException(FormatText("Cannot convert %s sample format to %s sample format",
                lib::av_get_sample_fmt_name(format), lib::av_get_sample_fmt_name(BlockSampleFormat)));
        // Recorded only once the converter exists, so a failed attempt is not mistaken for a
        // match.
        ist.ConvertedFrom = source;
    }
    // 1024 stereo samples of 16 bits need 1024 * 2 * 2 = 4096 bytes.
    GrowBuffer(DecodedSamples, static_cast<size_t>(frame.nb_samples) * channels * BlockSampleSize, "av_malloc failed");
    uint8_t* out = DecodedSamples.data();
    // Input and output rates are equal, so room for nb_samples is enough. The packed output needs
    // one pointer, while planar input has one per channel in extended_data.
    const int converted = lib::swr_convert(ist.SampleConverter.get(), &out, frame.nb_samples,
        const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    // The caller gets a pointer into DecodedSamples, which the next converted frame overwrites. A
    // conversion error gives size 0 and no exception.
    samples = out;
    size = converted > 0 ? converted * channels * BlockSampleSize : 0;
}

} // namespace vidmorph
