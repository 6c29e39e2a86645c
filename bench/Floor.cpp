// vidmorph-floor: the least work a conversion job needs, as the yardstick
// for vidmorph-cli. Decode -> scale -> encode for the first video stream,
// decode -> resample -> encode for the first audio stream, interleaved
// muxing; no option table, no hooks, no progress report. Linked directly
// against the media libraries.
//
// vidmorph-floor IN OUT WIDTH HEIGHT VIDEO_BPS AUDIO_BPS SAMPLE_RATE CHANNELS THREADS
// vidmorph-floor --copy IN OUT   (remux: every audio and video packet copied)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The media libraries report failure as a negative number, and this turns one into an exception
// naming the step, so the callers need no error paths. Zero and positive results pass: a stream
// index of 1 from av_find_best_stream is a success.
void Check(int result, const char* what)
{
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// Input and Output only point at the caller's strings, so these must outlive the job; main passes
// argv. Both bit rates are in bits per second.
struct TJob {
    const char* Input;
    const char* Output;
    int Width, Height;
    int64_t VideoBps, AudioBps;
    int SampleRate, Channels, Threads;
};

// One stream's way from decoder to encoder. Both contexts are owned and freed by TFloor, while Out
// belongs to the output context. NextPts counts in the encoder's time base: pictures for video,
// samples for sound.
struct TPath {
    AVCodecContext* Decoder = nullptr;
    AVCodecContext* Encoder = nullptr;
    AVStream* Out = nullptr;
    int InIndex = -1;
    int64_t NextPts = 0;
};

// One object does one conversion: Run opens everything, and the destructor releases it, also when
// a step throws halfway. For that reason each pointer starts null, which the freeing calls accept.
class TFloor {
public:
    explicit TFloor(const TJob& job) : job_(job) { }
    ~TFloor()
    {
        for (TPath* path : {&video_, &audio_}) {
            avcodec_free_context(&path->Decoder);
            avcodec_free_context(&path->Encoder);
        }
        sws_freeContext(sws_);
        swr_free(&swr_);
        if (fifo_)
            av_audio_fifo_free(fifo_);
        av_frame_free(&decoded_);
        av_frame_free(&converted_);
        av_packet_free(&packet_);
        avformat_close_input(&in_);
        // Formats flagged AVFMT_NOFILE do their own input and output, so there is no file to
        // close. The close must come before the context that holds pb is freed.
        if (out_ && !(out_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&out_->pb);
        avformat_free_context(out_);
    }

    // Packets pass through their path one at a time until reading ends. The flushing order
    // matters: decoders first, since they still hold frames, then the fifo's remainder, then the
    // encoders, which accept no frame after the null one. The trailer comes last, once every
    // packet is written.
    void Run()
    {
        Open();
        while (av_read_frame(in_, packet_) >= 0) {
            TPath* path = packet_->stream_index == video_.InIndex ? &video_
                : packet_->stream_index == audio_.InIndex          ? &audio_
                                                                   : nullptr;
            if (path)
                Decode(*path, packet_);
            av_packet_unref(packet_);
        }
        Decode(video_, nullptr);
        Decode(audio_, nullptr);
        DrainAudioFifo(true);
        Encode(video_, nullptr);
        Encode(audio_, nullptr);
        Check(av_write_trailer(out_), "trailer");
    }

private:
    // Both kinds of stream are required: when the input has none of the given type, the search
    // returns a negative index and Check throws.
    void OpenDecoder(TPath& path, AVMediaType type)
    {
        const AVCodec* codec = nullptr;
        path.InIndex = av_find_best_stream(in_, type, -1, -1, &codec, 0);
        Check(path.InIndex, "find stream");
        path.Decoder = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(path.Decoder, in_->streams[path.InIndex]->codecpar);
        path.Decoder->pkt_timebase = in_->streams[path.InIndex]->time_base;
        path.Decoder->thread_count = job_.Threads;
        Check(avcodec_open2(path.Decoder, codec, nullptr), "open decoder");
    }

    // Needs out_ allocated, for its format flags and the new stream, and video_.InIndex set, for
    // the frame rate.
    void OpenEncoder(TPath& path, const char* name)
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(name);
        if (!codec)
            throw std::runtime_error(std::string("no encoder ") + name);
        path.Encoder = avcodec_alloc_context3(codec);
        path.Encoder->thread_count = job_.Threads;
        if (codec->type == AVMEDIA_TYPE_VIDEO) {
            const AVRational rate = av_guess_frame_rate(in_, in_->streams[video_.InIndex], nullptr);
            path.Encoder->width = job_.Width;
            path.Encoder->height = job_.Height;
            path.Encoder->pix_fmt = AV_PIX_FMT_YUV420P;
            // One tick is one picture, so the picture count can serve as the timestamp: at 30/1
            // the time base is 1/30, and picture 45 stands at 1.5 s.
            path.Encoder->time_base = av_inv_q(rate);
            path.Encoder->framerate = rate;
            path.Encoder->bit_rate = job_.VideoBps;
        } else {
            path.Encoder->sample_rate = job_.SampleRate;
            av_channel_layout_default(&path.Encoder->ch_layout, job_.Channels);
            // Takes the first sample format the encoder lists; the resampler and the fifo are
            // later set up to deliver the same one.
            path.Encoder->sample_fmt = codec->sample_fmts[0];
            path.Encoder->time_base = {1, job_.SampleRate};
            path.Encoder->bit_rate = job_.AudioBps;
        }
        // Such containers keep the codec's headers once in the file header, not in the packets.
        // The flag must be set before the encoder opens, because the headers are then produced as
        // extradata and copied to the stream below.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER)
            path.Encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(path.Encoder, codec, nullptr), "open encoder");
        path.Out = avformat_new_stream(out_, nullptr);
        avcodec_parameters_from_context(path.Out->codecpar, path.Encoder);
        path.Out->time_base = path.Encoder->time_base;
    }

    // The order is binding: the encoders read the opened input, the header needs every output
    // stream, and the scaler and resampler take their formats from the opened codecs. The output
    // file is created only after both encoders have opened, so a refused encoder setting leaves no
    // new file.
    void Open()
    {
        Check(avformat_open_input(&in_, job_.Input, nullptr, nullptr), "open input");
        Check(avformat_find_stream_info(in_, nullptr), "stream info");
        OpenDecoder(video_, AVMEDIA_TYPE_VIDEO);
        OpenDecoder(audio_, AVMEDIA_TYPE_AUDIO);
        Check(avformat_alloc_output_context2(&out_, nullptr, nullptr, job_.Output), "output format");
        OpenEncoder(video_, "libx264");
        OpenEncoder(audio_, "aac");
        if (!(out_->oformat->flags & AVFMT_NOFILE))
            Check(avio_open(&out_->pb, job_.Output, AVIO_FLAG_WRITE), "open output");
        Check(avformat_write_header(out_, nullptr), "header");

        sws_ = sws_getContext(video_.Decoder->width, video_.Decoder->height, video_.Decoder->pix_fmt, job_.Width,
            job_.Height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        Check(swr_alloc_set_opts2(&swr_, &audio_.Encoder->ch_layout, audio_.Encoder->sample_fmt, job_.SampleRate,
                  &audio_.Decoder->ch_layout, audio_.Decoder->sample_fmt, audio_.Decoder->sample_rate, 0, nullptr),
            "resampler");
        Check(swr_init(swr_), "resampler init");
        // 4096 samples is only the starting size; the fifo grows when a write needs more.
        fifo_ = av_audio_fifo_alloc(audio_.Encoder->sample_fmt, job_.Channels, 4096);
        decoded_ = av_frame_alloc();
        converted_ = av_frame_alloc();
        packet_ = av_packet_alloc();
    }

    // A null packet tells the decoder that the input has ended, and the loop then collects the
    // frames it held back. Taking every ready frame after each packet also leaves the decoder free
    // to accept the next one.
    void Decode(TPath& path, const AVPacket* packet)
    {
        Check(avcodec_send_packet(path.Decoder, packet), "decode");
        while (avcodec_receive_frame(path.Decoder, decoded_) >= 0) {
            if (&path == &video_)
                ScaleAndEncode();
            else
                ResampleIntoFifo();
            av_frame_unref(decoded_);
        }
    }

    // converted_ is shared with the sound path. Unreferencing it at the end clears its fields and
    // buffer, so format and size are set anew for each picture; the encoder keeps its own
    // reference to data it still needs.
    void ScaleAndEncode()
    {
        converted_->format = AV_PIX_FMT_YUV420P;
        converted_->width = job_.Width;
        converted_->height = job_.Height;
        Check(av_frame_get_buffer(converted_, 0), "picture");
        sws_scale(sws_, decoded_->data, decoded_->linesize, 0, decoded_->height, converted_->data,
            converted_->linesize);
        converted_->pts = video_.NextPts++;
        Encode(video_, converted_);
        av_frame_unref(converted_);
    }

    void ResampleIntoFifo()
    {
        uint8_t** samples = nullptr;
        // An upper bound that includes samples still waiting inside the resampler; the real count
        // is what swr_convert returns, and it can be zero.
        const int capacity = swr_get_out_samples(swr_, decoded_->nb_samples);
        Check(av_samples_alloc_array_and_samples(&samples, nullptr, job_.Channels, capacity,
                  audio_.Encoder->sample_fmt, 0),
            "samples");
        const int count = swr_convert(swr_, samples, capacity, const_cast<const uint8_t**>(decoded_->extended_data),
            decoded_->nb_samples);
        if (count > 0)
            av_audio_fifo_write(fifo_, reinterpret_cast<void**>(samples), count);
        // All channels lie in one block starting at samples[0], so the block is freed first and
        // then the array of pointers. Both go before the draining, which can throw.
        av_freep(&samples[0]);
        av_freep(&samples);
        DrainAudioFifo(false);
    }

    // The encoder wants frames of exactly frame_size samples, except for the last. With a size of
    // 1024 and 2500 samples queued, two frames leave with timestamps 0 and 1024, and 452 samples
    // wait for the next call. With all set, these go out as a short final frame, so that is for
    // the end of input only.
    void DrainAudioFifo(bool all)
    {
        const int frameSize = audio_.Encoder->frame_size;
        while (av_audio_fifo_size(fifo_) >= frameSize || (all && av_audio_fifo_size(fifo_) > 0)) {
            converted_->nb_samples = std::min(frameSize, av_audio_fifo_size(fifo_));
            converted_->format = audio_.Encoder->sample_fmt;
            converted_->sample_rate = job_.SampleRate;
            av_channel_layout_copy(&converted_->ch_layout, &audio_.Encoder->ch_layout);
            Check(av_frame_get_buffer(converted_, 0), "sound");
            av_audio_fifo_read(fifo_, reinterpret_cast<void**>(converted_->data), converted_->nb_samples);
            converted_->pts = audio_.NextPts;
            audio_.NextPts += converted_->nb_samples;
            Encode(audio_, converted_);
            av_frame_unref(converted_);
        }
    }

    // A null frame starts the encoder's flush. One frame may yield no packet or several, because
    // encoders hold pictures back to reorder them.
    void Encode(TPath& path, const AVFrame* frame)
    {
        Check(avcodec_send_frame(path.Encoder, frame), "encode");
        AVPacket* encoded = av_packet_alloc();
        while (avcodec_receive_packet(path.Encoder, encoded) >= 0) {
            // Writing the header may have changed the stream's time base. An MP4 track asked for
            // 1/30 gets 1/15360, so timestamp 45 becomes 23040.
            av_packet_rescale_ts(encoded, path.Encoder->time_base, path.Out->time_base);
            encoded->stream_index = path.Out->index;
            // The muxer takes over the packet's data and leaves it blank, ready for the next
            // receive.
            Check(av_interleaved_write_frame(out_, encoded), "write");
        }
        av_packet_free(&encoded);
    }

    TJob job_;
    AVFormatContext* in_ = nullptr;
    AVFormatContext* out_ = nullptr;
    TPath video_;
    TPath audio_;
    SwsContext* sws_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* converted_ = nullptr;
    AVPacket* packet_ = nullptr;
};

// The least work of a remux: packets read, their times rescaled, written.
class TCopyFloor {
public:
    TCopyFloor(const char* input, const char* output) : input_(input), output_(output) { }
    ~TCopyFloor()
    {
        av_packet_free(&packet_);
        avformat_close_input(&in_);
        if (out_ && !(out_->oformat->flags & AVFMT_NOFILE))
            avio_closep(&out_->pb);
        avformat_free_context(out_);
    }

    void Run()
    {
        Check(avformat_open_input(&in_, input_, nullptr, nullptr), "open input");
        Check(avformat_find_stream_info(in_, nullptr), "stream info");
        Check(avformat_alloc_output_context2(&out_, nullptr, nullptr, output_), "output format");
        // Maps input stream numbers to output ones, with -1 for a stream left out. Video, subtitle
        // and sound give 0, -1, 1.
        map_.assign(in_->nb_streams, -1);
        for (unsigned i = 0; i < in_->nb_streams; ++i) {
            const AVCodecParameters* par = in_->streams[i]->codecpar;
            if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
                continue;
            AVStream* stream = avformat_new_stream(out_, nullptr);
            Check(avcodec_parameters_copy(stream->codecpar, par), "stream parameters");
            // The tag belongs to the source's container and may be invalid in the output's; zero
            // lets the muxer choose its own.
            stream->codecpar->codec_tag = 0;
            map_[i] = stream->index;
        }
        if (!(out_->oformat->flags & AVFMT_NOFILE))
            Check(avio_open(&out_->pb, output_, AVIO_FLAG_WRITE), "open output");
        Check(avformat_write_header(out_, nullptr), "header");
        packet_ = av_packet_alloc();
        while (av_read_frame(in_, packet_) >= 0) {
            const int index = packet_->stream_index;
            // Some formats reveal new streams while being read, so an index can lie beyond the map
            // made at the start; those packets are dropped.
            if (index < static_cast<int>(map_.size()) && map_[index] >= 0) {
                // The same moment is counted in the output's ticks: 3600 at 1/90000 becomes 40 at
                // 1/1000.
                av_packet_rescale_ts(packet_, in_->streams[index]->time_base, out_->streams[map_[index]]->time_base);
                packet_->stream_index = map_[index];
                // The byte position was that in the input file; -1 marks it unknown.
                packet_->pos = -1;
                Check(av_interleaved_write_frame(out_, packet_), "write");
            }
            av_packet_unref(packet_);
        }
        Check(av_write_trailer(out_), "trailer");
    }

private:
    const char* input_;
    const char* output_;
    AVFormatContext* in_ = nullptr;
    AVFormatContext* out_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::vector<int> map_;
};

} // namespace

// Returns 0 on success, 1 when a conversion step fails and 2 for a wrong number of arguments.
int main(int argc, char** argv)
{
    if (argc == 4 && std::string(argv[1]) == "--copy") {
        av_log_set_level(AV_LOG_ERROR);
        try {
            // The temporary object is destroyed at the end of this statement, or while the
            // exception unwinds, so the files are closed before main returns.
            TCopyFloor(argv[2], argv[3]).Run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vidmorph-floor: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (argc != 10) {
        std::fprintf(stderr,
            "usage: vidmorph-floor IN OUT WIDTH HEIGHT VIDEO_BPS AUDIO_BPS SAMPLE_RATE CHANNELS THREADS\n"
            "       vidmorph-floor --copy IN OUT\n");
        return 2;
    }
    // The number parsers give 0 for text that is no number.
    const TJob job {argv[1], argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoll(argv[5]),
        std::atoll(argv[6]), std::atoi(argv[7]), std::atoi(argv[8]), std::atoi(argv[9])};
    av_log_set_level(AV_LOG_ERROR);
    try {
        TFloor(job).Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-floor: %s\n", e.what());
        return 1;
    }
    return 0;
}
