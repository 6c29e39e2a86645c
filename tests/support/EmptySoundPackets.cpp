// vidmorph-empty-sound IN OUT COUNT: remuxes IN into OUT (the muxer chosen
// by OUT's name) unchanged, except that every sound packet is followed by
// COUNT empty ones at the time it ends. libavformat 58 wrote Ogg files like
// that; read back, their sound packets carry times that jump seconds back and
// forth, since the demuxer counts them back from each page's granule position.
extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// The context is passed by value because avformat_close_input wants the address of a pointer,
// which it sets to null; here that is the local copy.
struct InputCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct OutputCloser {
    void operator()(AVFormatContext* context) const noexcept
    {
        // The file may not be open yet when CreateOutput throws. Freeing the context does not
        // close it, so it has to be closed first.
        if (context->pb)
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct PacketFree {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

void Check(int result, const std::string& what)
{
    // Results above zero are successes too: avformat_write_header may return 1.
    if (result < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] {};
        av_strerror(result, reason, sizeof reason);
        throw std::runtime_error(what + ": " + reason);
    }
}

std::unique_ptr<AVFormatContext, InputCloser> OpenInput(const char* path)
{
    AVFormatContext* context = nullptr;
    Check(avformat_open_input(&context, path, nullptr, nullptr), std::string("cannot open ") + path);
    // Ownership starts only after the open has succeeded, since a failed avformat_open_input frees
    // the context itself.
    std::unique_ptr<AVFormatContext, InputCloser> input(context);
    Check(avformat_find_stream_info(context, nullptr), std::string("cannot read ") + path);
    return input;
}

std::unique_ptr<AVFormatContext, OutputCloser> CreateOutput(const char* path, const AVFormatContext* input)
{
    AVFormatContext* context = nullptr;
    Check(avformat_alloc_output_context2(&context, nullptr, nullptr, path), std::string("no muxer for ") + path);
    std::unique_ptr<AVFormatContext, OutputCloser> output(context);
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(context, nullptr);
        if (!stream)
            throw std::runtime_error("cannot add a stream");
        Check(avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar), "cannot copy a stream");
        // Codec tags belong to a container; 0 lets the output's muxer pick the one that fits its
        // own format.
        stream->codecpar->codec_tag = 0;
        // This is a wish only: the muxer may set another time base when the header is written, so
        // packets are rescaled to the output stream's value later.
        stream->time_base = input->streams[i]->time_base;
    }
    Check(avio_open(&context->pb, path, AVIO_FLAG_WRITE), std::string("cannot write ") + path);
    Check(avformat_write_header(context, nullptr), "cannot write the header");
    return output;
}

// COUNT empty packets of the stream at time `at` of the input's time base.
void WriteEmptyPackets(AVFormatContext* output, int stream, AVRational from, int64_t at, int count)
{
    PacketPtr empty(av_packet_alloc());
    for (int i = 0; i < count; ++i) {
        // Unreferencing resets the packet's fields, so each round makes it anew and rescales from
        // the untouched input time.
        Check(av_new_packet(empty.get(), 0), "cannot make a packet");
        empty->stream_index = stream;
        empty->pts = empty->dts = at;
        av_packet_rescale_ts(empty.get(), from, output->streams[stream]->time_base);
        // Written without interleaving, so the empty packets stay directly behind the sound packet
        // they follow.
        Check(av_write_frame(output, empty.get()), "cannot write an empty packet");
        av_packet_unref(empty.get());
    }
}

void Remux(const char* in, const char* out, int count)
{
    const auto input = OpenInput(in);
    const auto output = CreateOutput(out, input.get());
    PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Index, time base and end time are taken before the packet is rescaled in place and
        // reset. A packet at 1000 lasting 960 ends at 1960 in the input's time base, which
        // WriteEmptyPackets then converts itself.
        const int stream = packet->stream_index;
        const AVRational from = input->streams[stream]->time_base;
        const bool sound = input->streams[stream]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        const int64_t end = packet->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : packet->pts + packet->duration;
        av_packet_rescale_ts(packet.get(), from, output->streams[stream]->time_base);
        // The byte position refers to the input file and means nothing in the output; -1 marks it
        // unknown.
        packet->pos = -1;
        Check(av_write_frame(output.get(), packet.get()), "cannot write a packet");
        av_packet_unref(packet.get());
        // Without a timestamp there is no end time to put the empty packets at, so such a sound
        // packet is copied alone.
        if (sound && end != AV_NOPTS_VALUE)
            WriteEmptyPackets(output.get(), stream, from, end, count);
    }
    Check(av_write_trailer(output.get()), "cannot write the trailer");
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 stands for wrong usage, 1 for a failed remux.
    if (argc != 4) {
        std::fprintf(stderr, "usage: vidmorph-empty-sound IN OUT COUNT\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    try {
        Remux(argv[1], argv[2], std::atoi(argv[3]));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-empty-sound: %s\n", e.what());
        return 1;
    }
}
