// The single way out of every packet into an output file, through the
// stream's bitstream filters; and the subtitle encoder's packets.
#include "engine/FFmpeg.h"

#include "engine/TranscodeTables.h"

#include <algorithm>

namespace vidmorph {

namespace {

constexpr int SubtitleBufferSize = 65536;

uint64_t ReadLittleEndian(const uint8_t* data, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | data[i];
    return value;
}

// The encoder's figures for the picture, which the progress report shows:
// quality, picture type and error sums.
void KeepQualityStats(TOutputStreamEntry& ost, const AVPacket* packet)
{
    size_t size = 0;
    const uint8_t* stats = lib::av_packet_get_side_data(packet, AV_PKT_DATA_QUALITY_STATS, &size);
    if (!stats || size < 6)
        return;
    ost.Quality = static_cast<int>(ReadLittleEndian(stats, 4));
    ost.PictType = stats[4];
    const size_t errorCount = std::min<size_t>({stats[5], ost.Errors.size(), (size - 8) / 8});
    for (size_t i = 0; size >= 8 && i < errorCount; ++i)
        ost.Errors[i] = ReadLittleEndian(stats + 8 + 8 * i, 8);
}

void RememberMuxPosition(TOutputStreamEntry& ost, const AVPacket* packet)
{
    const int64_t start = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (start != AV_NOPTS_VALUE)
        ost.MuxPts = std::max(ost.MuxPts, start + packet->duration);
}

} // namespace

void TCustomFFmpeg::WritePacket(TOutputStreamEntry& ost, AVPacket* packet)
{
    std::lock_guard lock(MuxLock);
    if (ost.EncodingNeeded)
        KeepQualityStats(ost, packet);
    // Each filter may hold packets back or give several for one; what comes
    // out of filter i goes into filter i + 1, and a failing filter passes
    // the packet on as it was.
    const auto filterFrom = [&](auto& self, size_t index, AVPacket* in) -> void {
        if (index == ost.Filters.size()) {
            RememberMuxPosition(ost, in);
            // A failed write of the byte stream may surface only in its
            // error field: the run stops at the first one.
            int result = lib::av_interleaved_write_frame(ost.File, in);
            if (result >= 0 && ost.File->pb && ost.File->pb->error < 0)
                result = ost.File->pb->error;
            if (result < 0)
                throw FFMpegException(LibraryErrorText("av_interleaved_write_frame()", result));
            return;
        }
        TBitstreamFilter& filter = ost.Filters[index];
        const auto fail = [&](int result) {
            const std::string name = FormatText("%s failed for stream %d, codec %s", filter.Name.c_str(),
                in->stream_index, ost.EncodingNeeded ? ost.Encoder->codec->name : "copy");
            const std::string message = OpenErrorText(name, result);
            if (ExitOnError)
                throw FFMpegException(message);
            Log(0, message);
        };
        const int stream = in->stream_index;
        int result = lib::av_bsf_send_packet(filter.Context.get(), in);
        if (result < 0) {
            fail(result);
            self(self, index + 1, in);
            return;
        }
        AVPacket* out = filter.Output.get();
        while ((result = lib::av_bsf_receive_packet(filter.Context.get(), out)) >= 0) {
            out->stream_index = stream;
            self(self, index + 1, out);
            lib::av_packet_unref(out);
        }
        if (result != AVERROR(EAGAIN) && result != AVERROR_EOF)
            fail(result);
    };
    filterFrom(filterFrom, 0, packet);
}

void TCustomFFmpeg::EncodeSubtitle(
    TOutputStreamEntry& ost, int64_t pts, const AVSubtitle& subtitle, TInputStreamEntry& ist)
{
    if (pts == AV_NOPTS_VALUE) {
        if (ExitOnError)
            throw FFMpegException("Subtitle packets must have a pts");
        Log(0, "Subtitle packets must have a pts");
        return;
    }
    if (SubtitleBuffer.empty())
        SubtitleBuffer.resize(SubtitleBufferSize);
    AVCodecContext* enc = ost.Encoder;
    // DVB subtitles need a second packet that clears the page again.
    const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
    const int passes = dvb ? 2 : 1;
    const AVRational to = ost.Stream->time_base;
    for (int i = 0; i < passes; ++i) {
        const int size = lib::avcodec_encode_subtitle(enc, SubtitleBuffer.data(), SubtitleBufferSize, &subtitle);
        if (size < 0)
            throw FFMpegException("Subtitle encoding failed");
        PacketPtr packet(lib::av_packet_alloc());
        packet->stream_index = ost.StreamIndex;
        packet->data = SubtitleBuffer.data();
        packet->size = size;
        packet->pts = lib::av_rescale_q(pts, ist.Stream->time_base, to);
        if (dvb)
            packet->pts += 90 * static_cast<int64_t>(i == 0 ? subtitle.start_display_time : subtitle.end_display_time);
        else
            packet->duration = lib::av_rescale_q(
                static_cast<int64_t>(subtitle.end_display_time) - subtitle.start_display_time, av_make_q(1, 1000), to);
        packet->dts = packet->pts;
        WritePacket(ost, packet.get());
    }
}

} // namespace vidmorph
