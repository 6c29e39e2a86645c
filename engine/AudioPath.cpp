// The audio output path: a block of packed 16-bit samples at the decoder's
// rate and channel count is kept in step with the input time (trimmed,
// padded with silence or stretched), resampled to the encoder's channels and
// rate, converted to its sample format, and collected in the stream's FIFO,
// from which the encoder takes frames of exactly its frame size.
#include "engine/FFmpeg.h"

#include "binding/Rational.h"
#include "engine/AudioConvert.h"
#include "engine/ContainerNeeds.h"
#include "engine/TranscodeTables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vidmorph {

namespace {

// The largest block of samples the path pads in one go.
constexpr int MaxAudioBlock = 131072;
// Planes of one block in the encoder's format; no encoder takes more channels.
constexpr int MaxAudioPlanes = 64;

// Fewer channels than the decoder gives are mixed down (see MakeDownmixer);
// otherwise the block format goes straight to the encoder's channels and rate.
void CreateResampler(TOutputStreamEntry& ost, int decChannels, int decRate)
{
    const AVCodecContext* enc = ost.Encoder;
    ost.Downmix = decChannels > enc->ch_layout.nb_channels;
    ost.Resampler = ost.Downmix
        ? MakeDownmixer(decChannels, decRate, enc->ch_layout, enc->sample_rate)
        : MakeSampleConverter(DefaultLayout(decChannels), BlockSampleFormat, decRate, enc->ch_layout,
            BlockSampleFormat, enc->sample_rate);
    if (!ost.Resampler)
        throw FFMpegException(FormatText("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels,
            decRate, enc->ch_layout.nb_channels, enc->sample_rate));
}

// The pair is a number unique to the two formats, so a change of either
// makes a new converter.
void CreateConverter(TOutputStreamEntry& ost)
{
    const AVCodecContext* enc = ost.Encoder;
    const int pair = enc->sample_fmt + AV_SAMPLE_FMT_NB * BlockSampleFormat;
    if (pair == ost.FormatPair)
        return;
    ost.Converter.reset();
    ost.Converter = MakeSampleConverter(
        enc->ch_layout, BlockSampleFormat, enc->sample_rate, enc->ch_layout, enc->sample_fmt, enc->sample_rate);
    if (!ost.Converter)
        throw FFMpegException(FormatText("Cannot convert %s sample format to %s sample format",
            lib::av_get_sample_fmt_name(BlockSampleFormat), lib::av_get_sample_fmt_name(enc->sample_fmt)));
    ost.FormatPair = pair;
}

// Samples before the start time are not part of the output, whatever the
// sync method: the block then starts at the start time, trimmedUs later
// than its own time. False when nothing of the block is left.
bool TrimBeforeStart(const TCustomFFmpeg& engine, const TInputStreamEntry& ist, const uint8_t*& samples, int& size,
    int decChannels, int decRate, int64_t& trimmedUs)
{
    trimmedUs = 0;
    const int64_t early = engine.StartTime - ist.Pts;
    if (early <= 0)
        return true;
    const int64_t frameBytes = static_cast<int64_t>(BlockSampleSize) * decChannels;
    const int64_t trim = std::min<int64_t>(lib::av_rescale(early, decRate, AV_TIME_BASE) * frameBytes, size);
    samples += trim;
    size -= static_cast<int>(trim);
    trimmedUs = lib::av_rescale(trim / frameBytes, AV_TIME_BASE, decRate);
    return size > 0;
}

// Keeps the output in step with the input time: trims a block that comes
// too early, puts silence in front of one that comes late, or asks the
// resampler to stretch small drifts. False when nothing of the block is left.
bool SyncAudio(TCustomFFmpeg& engine, TOutputStreamEntry& ost, TInputStreamEntry& ist, const uint8_t*& samples,
    int& size, int decChannels, int decRate)
{
    int64_t trimmedUs = 0;
    if (!TrimBeforeStart(engine, ist, samples, size, decChannels, decRate, trimmedUs))
        return false;
    const int encRate = ost.Encoder->sample_rate;
    const double ipts = static_cast<double>(ost.SyncSource->Pts + trimmedUs - engine.StartTime) / 1000000.0;
    const int64_t waiting = lib::av_audio_fifo_size(ost.Fifo.get());
    if (engine.AudioSyncMethod == 0) {
        ost.SyncPos = std::llrint(ipts * encRate) - waiting;
        return true;
    }
    const double delta = ipts * encRate - static_cast<double>(ost.SyncPos) - static_cast<double>(waiting);
    if (std::fabs(delta) <= 50) {
        ost.TrimmingBack = false;
        return true;
    }
    const double idelta = delta * decRate / encRate;
    const int64_t byteDelta = static_cast<int64_t>(idelta) * BlockSampleSize * decChannels;
    if (ist.IsStart || ost.TrimmingBack || std::fabs(delta) > encRate * engine.AudioDriftThreshold) {
        if (byteDelta < 0) {
            const int trim = static_cast<int>(std::min<int64_t>(-byteDelta, size));
            // Sound that steps back by more than a block (recordings joined
            // where they overlap) is trimmed over the blocks that follow
            // until it is back in step, not only while the step exceeds the
            // drift that the threshold lets pass.
            ost.TrimmingBack = trim < -byteDelta;
            size -= trim;
            samples += trim;
            if (engine.Verbose > 2)
                engine.Log(1, FormatText("discarding %d audio samples", static_cast<int>(-delta)));
            if (size == 0)
                return false;
            ist.IsStart = false;
            return true;
        }
        int pad = static_cast<int>(std::min<int64_t>(byteDelta, MaxAudioBlock));
        if (byteDelta + size <= MaxAudioBlock)
            ist.IsStart = false;
        else
            pad = std::max(MaxAudioBlock - size, 0);
        // Whole sample frames only, or every later sample lands on the wrong
        // channel (the block size is no multiple of 3, 5, 6 or 7 channels).
        pad -= pad % (BlockSampleSize * decChannels);
        GrowBuffer(engine.SilenceBuffer, static_cast<size_t>(pad) + size, "av_malloc failed");
        std::memset(engine.SilenceBuffer.data(), 0, pad);
        std::memcpy(engine.SilenceBuffer.data() + pad, samples, size);
        samples = engine.SilenceBuffer.data();
        size += pad;
        if (engine.Verbose > 2)
            engine.Log(1, FormatText("adding %d audio samples of silence", static_cast<int>(delta)));
    } else if (engine.AudioSyncMethod > 1 && ost.Resampler) {
        const int comp = ClipInt(static_cast<int>(delta), -engine.AudioSyncMethod, engine.AudioSyncMethod);
        if (engine.Verbose > 2)
            engine.Log(1, FormatText("compensating audio timestamp drift:%.2f compensation:%d in:%d", delta, comp,
                              encRate));
        lib::swr_set_compensation(ost.Resampler.get(), comp, encRate);
    }
    return true;
}

} // namespace

void TimeAudioPacket(TOutputStreamEntry& ost, AVPacket* packet)
{
    if (ost.PrimingShift == AV_NOPTS_VALUE) {
        const int64_t first = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        const bool negativeStored = ost.File->oformat->flags & AVFMT_TS_NEGATIVE;
        ost.PrimingShift = negativeStored || first == AV_NOPTS_VALUE ? 0 : std::max<int64_t>(-first, 0);
    }
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += ost.PrimingShift;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts += ost.PrimingShift;
    lib::av_packet_rescale_ts(packet, ost.Encoder->time_base, ost.Stream->time_base);
}

bool PastSoundEnd(const TOutputStreamEntry& ost, const AVPacket* packet)
{
    if (StartsStreamsLate(ost.File->oformat) || ost.NextAudioPts == AV_NOPTS_VALUE || packet->pts == AV_NOPTS_VALUE)
        return false;
    return packet->pts >= lib::av_rescale_q(ost.NextAudioPts, ost.Encoder->time_base, ost.Stream->time_base);
}

int SoundLeadIn(const AVCodecContext* enc)
{
    const bool wma = enc->codec_id == AV_CODEC_ID_WMAV1 || enc->codec_id == AV_CODEC_ID_WMAV2;
    return wma ? std::max(2 * enc->frame_size - enc->initial_padding, 0) : 0;
}

namespace {

void WriteAudioPackets(TCustomFFmpeg& engine, TOutputStreamEntry& ost)
{
    AVCodecContext* enc = ost.Encoder;
    if (!engine.EncodedPacket)
        engine.EncodedPacket.reset(lib::av_packet_alloc());
    AVPacket* packet = engine.EncodedPacket.get();
    while (lib::avcodec_receive_packet(enc, packet) >= 0) {
        engine.AudioSize += packet->size;
        packet->stream_index = ost.StreamIndex;
        packet->flags |= AV_PKT_FLAG_KEY;
        TimeAudioPacket(ost, packet);
        engine.WritePacket(ost, packet);
        lib::av_packet_unref(packet);
    }
}

// The samples a frame's buffers hold per channel.
int FrameCapacity(const AVFrame* frame, const AVCodecContext* enc)
{
    if (!frame->buf[0])
        return 0;
    const int sampleSize = lib::av_get_bytes_per_sample(enc->sample_fmt);
    const int perPlane = lib::av_sample_fmt_is_planar(enc->sample_fmt) ? 1 : enc->ch_layout.nb_channels;
    return frame->linesize[0] / (sampleSize * perPlane);
}

// The stream's reused encoder frame, writable and holding count samples.
AVFrame* EncoderFrameOf(TOutputStreamEntry& ost, int count)
{
    AVCodecContext* enc = ost.Encoder;
    AVFrame* frame = ost.EncoderFrame.get();
    if (FrameCapacity(frame, enc) < count || lib::av_frame_make_writable(frame) < 0) {
        lib::av_frame_unref(frame);
        frame->format = enc->sample_fmt;
        frame->sample_rate = enc->sample_rate;
        lib::av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout);
        frame->nb_samples = std::max(count, enc->frame_size);
        if (lib::av_frame_get_buffer(frame, 0) < 0)
            throw FFMpegException("av_malloc failed");
    }
    frame->nb_samples = count;
    return frame;
}

// The silence ahead of the sound, timed just before the sound's first frame.
void EncodeLeadIn(TCustomFFmpeg& engine, TOutputStreamEntry& ost)
{
    const int count = ost.LeadInSamples;
    if (count <= 0)
        return;
    AVCodecContext* enc = ost.Encoder;
    AVFrame* frame = EncoderFrameOf(ost, count);
    lib::av_samples_set_silence(frame->extended_data, 0, count, enc->ch_layout.nb_channels, enc->sample_fmt);
    frame->pts = ost.NextAudioPts - count;
    if (lib::avcodec_send_frame(enc, frame) < 0)
        throw FFMpegException("Audio encoding failed");
    WriteAudioPackets(engine, ost);
}

// One frame of count samples from the FIFO to the encoder, timed right after
// the frame before.
void EncodeFromFifo(TCustomFFmpeg& engine, TOutputStreamEntry& ost, int count)
{
    AVCodecContext* enc = ost.Encoder;
    if (ost.NextAudioPts == AV_NOPTS_VALUE) {
        ost.NextAudioPts = ost.SyncPos;
        EncodeLeadIn(engine, ost);
    }
    AVFrame* frame = EncoderFrameOf(ost, count);
    lib::av_audio_fifo_read(ost.Fifo.get(), reinterpret_cast<void**>(frame->extended_data), count);
    frame->pts = ost.NextAudioPts;
    ost.NextAudioPts += count;
    if (lib::avcodec_send_frame(enc, frame) < 0)
        throw FFMpegException("Audio encoding failed");
    WriteAudioPackets(engine, ost);
}

// Samples at the encoder's channels and rate in the block format: converted
// to the encoder's sample format, queued, and taken by the encoder in frames.
void QueueForEncoder(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const uint8_t* samples, int size)
{
    AVCodecContext* enc = ost.Encoder;
    const int encChannels = enc->ch_layout.nb_channels;
    const bool convert = enc->sample_fmt != BlockSampleFormat;
    const int count = size / (encChannels * BlockSampleSize);
    std::array<uint8_t*, MaxAudioPlanes> planes {const_cast<uint8_t*>(samples)};
    if (convert) {
        GrowBuffer(engine.ConvertBuffer,
            lib::av_samples_get_buffer_size(nullptr, encChannels, std::max(count, 1), enc->sample_fmt, 1),
            "av_malloc failed");
        lib::av_samples_fill_arrays(
            planes.data(), nullptr, engine.ConvertBuffer.data(), encChannels, count, enc->sample_fmt, 1);
        if (lib::swr_convert(ost.Converter.get(), planes.data(), count, &samples, count) < 0) {
            if (engine.ExitOnError)
                throw FFMpegException("av_audio_convert() failed");
            engine.Log(0, "av_audio_convert() failed");
            return;
        }
    }

    AVAudioFifo* fifo = ost.Fifo.get();
    if (lib::av_audio_fifo_space(fifo) < count
        && lib::av_audio_fifo_realloc(fifo, lib::av_audio_fifo_size(fifo) + count) < 0)
        throw FFMpegException("av_fifo_realloc2() failed");
    lib::av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes.data()), count);

    if (enc->frame_size > 1) {
        while (lib::av_audio_fifo_size(fifo) >= enc->frame_size) {
            EncodeFromFifo(engine, ost, enc->frame_size);
            ost.SyncPos += enc->frame_size;
        }
    } else if (count > 0) {
        // Sample-based encoders take each block as it comes.
        EncodeFromFifo(engine, ost, count);
        ost.SyncPos += count;
    }
}

// count frames of the block format through the stream's resampler (none:
// what it still holds) into ResampleBuffer, in the block format at the
// encoder's channels and rate; a downmix passes the limiter on the way.
// The bytes written.
int Resample(TCustomFFmpeg& engine, TOutputStreamEntry& ost, const uint8_t* samples, int count)
{
    const int encChannels = ost.Encoder->ch_layout.nb_channels;
    const int capacity = std::max(lib::swr_get_out_samples(ost.Resampler.get(), count), 0);
    GrowBuffer(
        engine.ResampleBuffer, static_cast<size_t>(capacity) * encChannels * BlockSampleSize, "av_malloc failed");
    if (ost.Downmix)
        GrowBuffer(engine.MixBuffer, static_cast<size_t>(capacity) * encChannels * sizeof(float), "av_malloc failed");
    uint8_t* out = ost.Downmix ? engine.MixBuffer.data() : engine.ResampleBuffer.data();
    const int resampled
        = std::max(lib::swr_convert(ost.Resampler.get(), &out, capacity, samples ? &samples : nullptr, count), 0);
    if (ost.Downmix)
        ost.Limiter.ToS16(reinterpret_cast<const float*>(engine.MixBuffer.data()),
            reinterpret_cast<int16_t*>(engine.ResampleBuffer.data()), resampled, encChannels,
            ost.Encoder->sample_rate);
    return resampled * encChannels * BlockSampleSize;
}

// What the resampler holds back for its filter, once the input has ended.
void FlushResampler(TCustomFFmpeg& engine, TOutputStreamEntry& ost)
{
    if (!ost.Resampler)
        return;
    const int size = Resample(engine, ost, nullptr, 0);
    if (size > 0)
        QueueForEncoder(engine, ost, engine.ResampleBuffer.data(), size);
}

} // namespace

void TCustomFFmpeg::EncodeAudioFrame(TOutputStreamEntry& ost, const uint8_t* samples, int size, TInputStreamEntry& ist)
{
    if (PastRecordingTime(*this, ist.Pts - StartTime))
        return;
    AVCodecContext* enc = ost.Encoder;
    const int decRate = ist.ConvertedFrom[1];
    const int decChannels = ist.ConvertedFrom[2];
    const int encChannels = enc->ch_layout.nb_channels;
    if (decChannels != encChannels)
        ost.AudioResample = true;
    if (ost.AudioResample && !ost.Resampler)
        CreateResampler(ost, decChannels, decRate);
    const bool convert = enc->sample_fmt != BlockSampleFormat;
    if (convert)
        CreateConverter(ost);

    if (!SyncAudio(*this, ost, ist, samples, size, decChannels, decRate))
        return;

    if (ost.AudioResample) {
        size = Resample(*this, ost, samples, size / (decChannels * BlockSampleSize));
        samples = ResampleBuffer.data();
    }

    QueueForEncoder(*this, ost, samples, size);
}

void TCustomFFmpeg::FlushAudioFifo(TOutputStreamEntry& ost)
{
    FlushResampler(*this, ost);
    const AVCodecContext* enc = ost.Encoder;
    const int left = lib::av_audio_fifo_size(ost.Fifo.get());
    const bool shortFrameTaken
        = enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    if (left > 0 && enc->frame_size > 1 && shortFrameTaken)
        EncodeFromFifo(*this, ost, left);
}

} // namespace vidmorph
