/*
 * Encodes synthetic pictures, tones and subtitle events and muxes them into the file a description
 * asks for. Each stream object adds its output stream and opens its encoder while it is
 * constructed, so all streams are known when the header is written. After that the stream whose
 * next unit starts earliest writes one unit, again and again, until none has anything left; then
 * the encoders are drained and the trailer is written. Encoders count in their own time bases, and
 * packets are rescaled to the one the muxer settled on. Failures are thrown as std::runtime_error,
 * and the owning pointers clean up.
 */
#include "MediaWriter.h"

#include "SyntheticSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace vidmorph::test {

namespace {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

struct FrameDeleter {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

struct PacketDeleter {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

struct DictionaryDeleter {
    void operator()(AVDictionary* d) const noexcept { av_dict_free(&d); }
};
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

struct OutputDeleter {
    void operator()(AVFormatContext* c) const noexcept
    {
        // Formats with AVFMT_NOFILE do their own input and output, so pb is not ours to close. For
        // the others pb may still be null when an exception came before Open, which avio_closep
        // accepts.
        if (!(c->oformat->flags & AVFMT_NOFILE))
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;

constexpr AVRational kMilliseconds = {1, 1000};

// A minimal script header: text subtitle encoders parse their events against it.
constexpr const char* kAssHeader =
    "[Script Info]\n"
    "ScriptType: v4.00+\n"
    "PlayResX: 384\n"
    "PlayResY: 288\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, "
    "Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, "
    "MarginR, MarginV, Encoding\n"
    "Style: Default,Arial,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

void Check(int result, const std::string& what)
{
    // Zero and positive results pass, since some calls return a size or a count on success.
    if (result < 0)
        throw std::runtime_error(what + ": " + ErrorText(result));
}

// Owns the output file. The calls have one valid order: NewStream for each stream, then Open,
// Write and Finish. Open writes the header, which fixes the set of streams and may change their
// time bases. When an exception skips Finish, the destructor still closes the file, but no trailer
// is written.
class Muxer {
public:
    Muxer(const std::filesystem::path& path, const char* muxer) : path_(path.string())
    {
        AVFormatContext* context = nullptr;
        // The muxer is given by name and not guessed from the path, which may end in something
        // like .part.
        Check(avformat_alloc_output_context2(&context, nullptr, muxer, path_.c_str()), "muxer " + std::string(muxer));
        context_.reset(context);
    }

    // Some containers keep the codec headers once in the file header instead of in the packets;
    // the encoders have to be told before they are opened.
    bool WantsGlobalHeader() const { return context_->oformat->flags & AVFMT_GLOBALHEADER; }

    AVStream* NewStream(int program)
    {
        AVStream* stream = avformat_new_stream(context_.get(), nullptr);
        if (!stream)
            throw std::runtime_error("out of memory for a stream");
        // Program 0 stands for none. For an id that exists already, av_new_program returns that
        // program, so the video and the audio made with program 1 end up together in one.
        if (program) {
            if (!av_new_program(context_.get(), program))
                throw std::runtime_error("out of memory for a program");
            av_program_add_stream_index(context_.get(), program, stream->index);
        }
        return stream;
    }

    void Open()
    {
        if (!(context_->oformat->flags & AVFMT_NOFILE))
            Check(avio_open(&context_->pb, path_.c_str(), AVIO_FLAG_WRITE), "open " + path_);
        Check(avformat_write_header(context_.get(), nullptr), "header of " + path_);
    }

    // Takes over the packet's data whether or not writing succeeds.
    void Write(AVPacket* packet) { Check(av_interleaved_write_frame(context_.get(), packet), "write " + path_); }

    // Also writes out the packets still queued for interleaving, so the encoders have to be
    // drained before.
    void Finish() { Check(av_write_trailer(context_.get()), "trailer of " + path_); }

private:
    std::string path_;
    OutputPtr context_;
};

// One stream's source of packets. NextPts and WriteNext may be called only while Done is false, as
// a subtitle stream looks up its next event without a check. Flush comes once, after the last
// unit.
class StreamWriter {
public:
    virtual ~StreamWriter() = default;
    virtual bool Done() const = 0;
    // Start of the next unit to write, in TimeBase(); drives the interleaving.
    virtual int64_t NextPts() const = 0;
    virtual AVRational TimeBase() const = 0;
    virtual void WriteNext(Muxer& muxer) = 0;
    virtual void Flush(Muxer& muxer) = 0;
};

// The part video and audio share. A subclass sets the encoder's fields in its constructor, then
// calls Open, and only then allocates the frame, because an audio encoder tells its frame size
// once it is open.
class EncodedStream : public StreamWriter {
public:
    AVRational TimeBase() const override { return encoder_->time_base; }
    void Flush(Muxer& muxer) override { Encode(muxer, nullptr); }

protected:
    EncodedStream(Muxer& muxer, const char* encoder, int program)
        : stream_(muxer.NewStream(program)), packet_(av_packet_alloc()), frame_(av_frame_alloc())
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
        if (!codec)
            throw std::runtime_error(std::string("no encoder ") + encoder);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_ || !packet_ || !frame_)
            throw std::runtime_error("out of memory for an encoder");
        // Has to be set before the encoder is opened, or its headers would not be placed in the
        // stream parameters that Open copies.
        if (muxer.WantsGlobalHeader())
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }

    void Open(const char* options)
    {
        // Both calls below may replace the dictionary, so the owner takes it after them. It does
        // so before Check, which may throw, so the dictionary is freed in that case too.
        AVDictionary* dictionary = nullptr;
        int result = av_dict_parse_string(&dictionary, options, "=", ":", 0);
        if (result >= 0)
            result = avcodec_open2(encoder_.get(), encoder_->codec, &dictionary);
        DictionaryPtr unused(dictionary);
        Check(result, std::string("open ") + encoder_->codec->name + " with \"" + options + "\"");
        // avcodec_open2 takes out the options it used; what remains was recognised by nobody. The
        // empty key with AV_DICT_IGNORE_SUFFIX matches the first entry.
        if (unused) {
            const AVDictionaryEntry* first = av_dict_get(unused.get(), "", nullptr, AV_DICT_IGNORE_SUFFIX);
            throw std::runtime_error(std::string("unknown option ") + first->key);
        }
        // Copied after opening, when the encoder has filled in its headers and final settings.
        Check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), "stream parameters");
        // Only a proposal, as writing the header may replace it; Encode therefore reads the
        // stream's value afresh for each packet.
        stream_->time_base = encoder_->time_base;
    }

    // A null frame drains the encoder.
    void Encode(Muxer& muxer, AVFrame* frame)
    {
        Check(avcodec_send_frame(encoder_.get(), frame), std::string("encode ") + encoder_->codec->name);
        // One frame may give no packet or several, since encoders hold frames back for B-frames or
        // lookahead. EAGAIN means the encoder wants more input, AVERROR_EOF that it is fully
        // drained.
        for (;;) {
            const int result = avcodec_receive_packet(encoder_.get(), packet_.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
                return;
            Check(result, std::string("encode ") + encoder_->codec->name);
            // In Matroska, which counts in milliseconds, frame 3 of a 25 fps video goes from 3 in
            // units of 1/25 to 120.
            av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            // Writing takes the packet's reference and leaves it blank, so the same packet can
            // receive the next output.
            muxer.Write(packet_.get());
        }
    }

    // The encoder may still hold a reference to the previous frame's buffers.
    AVFrame& WritableFrame()
    {
        Check(av_frame_make_writable(frame_.get()), "frame buffer");
        return *frame_;
    }

    // Belongs to the muxer's context, so the muxer has to outlive this object.
    AVStream* stream_;
    CodecContextPtr encoder_;
    PacketPtr packet_;
    FramePtr frame_;
};

// Writes a fixed number of pictures, the duration times the frame rate, rounded: 3 seconds give 75
// pictures at 25 fps, and 90 at 30000/1001, where the product is 89.91.
class VideoStream : public EncodedStream {
public:
    VideoStream(Muxer& muxer, const VideoDescription& description, double seconds)
        : EncodedStream(muxer, description.encoder, description.program), description_(description),
          frameCount_(std::lround(seconds * av_q2d(description.fps)))
    {
        encoder_->width = description.width;
        encoder_->height = description.height;
        encoder_->pix_fmt = AV_PIX_FMT_YUV420P;
        // One tick lasts one picture, so the picture number serves directly as its timestamp.
        encoder_->time_base = av_inv_q(description.fps);
        encoder_->framerate = description.fps;
        encoder_->sample_aspect_ratio = description.sampleAspect;
        stream_->sample_aspect_ratio = description.sampleAspect;
        stream_->avg_frame_rate = description.fps;
        Open(description.options);

        frame_->format = encoder_->pix_fmt;
        frame_->width = description.width;
        frame_->height = description.height;
        // The buffer is sized from the format, width and height, so these have to be set first.
        Check(av_frame_get_buffer(frame_.get(), 0), "picture buffer");
    }

    bool Done() const override { return next_ >= frameCount_; }
    int64_t NextPts() const override { return next_; }

    void WriteNext(Muxer& muxer) override
    {
        AVFrame& frame = WritableFrame();
        FillPicture(frame, next_, description_.shade);
        frame.pts = next_++;
        Encode(muxer, &frame);
    }

private:
    VideoDescription description_;
    int64_t frameCount_;
    int64_t next_ = 0;
};

// Writes tones, counted in samples. A delayed stream gets fewer of them, so it ends with the
// others: with a start at 0.5 of 3 seconds, 2.5 * 44100 = 110250 samples remain.
class AudioStream : public EncodedStream {
public:
    AudioStream(Muxer& muxer, const AudioDescription& description, double seconds)
        : EncodedStream(muxer, description.encoder, description.program), description_(description),
          sampleCount_(std::lround((seconds - description.startSeconds) * description.sampleRate))
    {
        const AVCodec* codec = encoder_->codec;
        // Takes the first sample format the encoder lists, and 16-bit when it lists none.
        encoder_->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        encoder_->sample_rate = description.sampleRate;
        // There is one tone per channel, so two tones make a stereo stream and one makes mono.
        av_channel_layout_default(&encoder_->ch_layout, static_cast<int>(description.toneHz.size()));
        encoder_->time_base = {1, description.sampleRate};
        if (description.language)
            av_dict_set(&stream_->metadata, "language", description.language, 0);
        Open(description.options);

        // Priming encoders put their first packet initial_padding samples
        // before the first frame. Readers take that packet as the stream's
        // start, so a delayed stream is moved by as much to start exactly on time.
        firstPts_ = std::lround(description.startSeconds * description.sampleRate);
        // At 0.5 seconds and 44100 Hz the start is sample 22050. With a padding of 1024 the first
        // frame is stamped 23074, and the first packet lands on 22050. A stream that starts at 0
        // is not moved.
        if (description.startSeconds > 0)
            firstPts_ += encoder_->initial_padding;

        // Tells whether the encoder accepts a last frame shorter than the others; WriteNext pads
        // nothing and hands the rest a full frame of tone instead.
        smallLastFrame_ = codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = description.sampleRate;
        // A frame size of 0, as PCM encoders report, means that they take frames of varying
        // length, so 1024 samples are used.
        frame_->nb_samples = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
        Check(av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout), "channel layout");
        Check(av_frame_get_buffer(frame_.get(), 0), "sample buffer");
        // Kept apart because WriteNext overwrites nb_samples in the frame itself.
        frameSize_ = frame_->nb_samples;
    }

    bool Done() const override { return next_ >= sampleCount_; }
    int64_t NextPts() const override { return firstPts_ + next_; }

    void WriteNext(Muxer& muxer) override
    {
        AVFrame& frame = WritableFrame();
        const int64_t remaining = sampleCount_ - next_;
        // 3 seconds at 44100 Hz are 132300 samples: after 129 frames of 1024, 204 remain for a
        // short last frame. Where a full one is needed, the stream runs slightly past its count,
        // which is why Done compares with >=.
        frame.nb_samples = smallLastFrame_ ? static_cast<int>(std::min<int64_t>(frameSize_, remaining)) : frameSize_;
        FillTone(frame, next_, description_.toneHz);
        frame.pts = NextPts();
        next_ += frame.nb_samples;
        Encode(muxer, &frame);
    }

private:
    AudioDescription description_;
    int64_t sampleCount_;
    int64_t firstPts_ = 0;
    int64_t next_ = 0;
    int frameSize_ = 0;
    bool smallLastFrame_ = false;
};

// Writes each event as one packet through the older subtitle call, which returns its bytes at
// once. Nothing stays behind in the encoder, so Flush has nothing to do.
class SubtitleStream : public StreamWriter {
public:
    SubtitleStream(Muxer& muxer, const SubtitleDescription& description)
        : description_(description), stream_(muxer.NewStream(0)), packet_(av_packet_alloc())
    {
        const AVCodec* codec = avcodec_find_encoder_by_name(description.encoder);
        if (!codec)
            throw std::runtime_error(std::string("no encoder ") + description.encoder);
        encoder_.reset(avcodec_alloc_context3(codec));
        if (!encoder_ || !packet_)
            throw std::runtime_error("out of memory for an encoder");
        encoder_->time_base = kMilliseconds;
        // The encoder's context owns the header and frees it with the library's allocator, so it
        // gets a copy made by av_strdup and not the constant.
        encoder_->subtitle_header = reinterpret_cast<uint8_t*>(av_strdup(kAssHeader));
        encoder_->subtitle_header_size = static_cast<int>(std::strlen(kAssHeader));
        if (muxer.WantsGlobalHeader())
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        Check(avcodec_open2(encoder_.get(), codec, nullptr), std::string("open ") + description.encoder);
        Check(avcodec_parameters_from_context(stream_->codecpar, encoder_.get()), "stream parameters");
        stream_->time_base = kMilliseconds;
    }

    bool Done() const override { return next_ >= description_.events.size(); }
    // Only the next event is looked at, so events have to be listed in the order of their start
    // times.
    int64_t NextPts() const override { return description_.events[next_].startMs; }
    AVRational TimeBase() const override { return kMilliseconds; }
    void Flush(Muxer&) override {}

    void WriteNext(Muxer& muxer) override
    {
        const SubtitleEvent& event = description_.events[next_++];
        // The fields before the text are read order, layer, style, name, three margins and effect;
        // the event One becomes "0,0,Default,,0,0,0,,One".
        std::string dialogue = std::string("0,0,Default,,0,0,0,,") + event.text;
        AVSubtitleRect rect = {};
        rect.type = SUBTITLE_ASS;
        // Points into the local string, and the rectangle is on the stack as well, so the subtitle
        // must not be released with avsubtitle_free.
        rect.ass = dialogue.data();
        AVSubtitleRect* rects[] = {&rect};
        AVSubtitle subtitle = {};
        subtitle.num_rects = 1;
        subtitle.rects = rects;
        // Subtitle times are in microseconds here, so a start at 1200 ms becomes 1200000.
        subtitle.pts = av_rescale_q(event.startMs, kMilliseconds, AV_TIME_BASE_Q);
        subtitle.end_display_time = static_cast<uint32_t>(event.endMs - event.startMs);

        uint8_t buffer[1024];
        const int size = avcodec_encode_subtitle(encoder_.get(), buffer, sizeof buffer, &subtitle);
        Check(size, std::string("encode ") + description_.encoder);
        Check(av_new_packet(packet_.get(), size), "subtitle packet");
        std::memcpy(packet_->data, buffer, size);
        // Text packets are not reordered, so both timestamps are the same.
        packet_->pts = packet_->dts = av_rescale_q(event.startMs, kMilliseconds, stream_->time_base);
        // The length has to travel with the packet, since nothing else marks the end of the text:
        // an event from 200 to 900 ms lasts 700.
        packet_->duration = av_rescale_q(event.endMs - event.startMs, kMilliseconds, stream_->time_base);
        packet_->stream_index = stream_->index;
        muxer.Write(packet_.get());
    }

private:
    SubtitleDescription description_;
    size_t next_ = 0;
    AVStream* stream_;
    CodecContextPtr encoder_;
    PacketPtr packet_;
};

std::unique_ptr<StreamWriter> MakeStream(Muxer& muxer, const StreamDescription& description, double seconds)
{
    if (const auto* video = std::get_if<VideoDescription>(&description))
        return std::make_unique<VideoStream>(muxer, *video, seconds);
    if (const auto* audio = std::get_if<AudioDescription>(&description))
        return std::make_unique<AudioStream>(muxer, *audio, seconds);
    return std::make_unique<SubtitleStream>(muxer, std::get<SubtitleDescription>(description));
}

// Always the stream that lags most, as a player would read them.
StreamWriter* NextToWrite(const std::vector<std::unique_ptr<StreamWriter>>& streams)
{
    StreamWriter* next = nullptr;
    for (const auto& stream : streams) {
        if (stream->Done())
            continue;
        // The times are compared across time bases: video picture 12 at 25 fps is at 0.48 seconds
        // and goes before audio sample 22050 at 44100 Hz, at 0.5. On a tie the stream listed first
        // stays chosen, and null is returned once all are done.
        if (!next || av_compare_ts(stream->NextPts(), stream->TimeBase(), next->NextPts(), next->TimeBase()) < 0)
            next = stream.get();
    }
    return next;
}

} // namespace

void WriteMediaFile(const std::filesystem::path& path, const FileDescription& description)
{
    // Declared before the streams and so destroyed after them, as they hold pointers into its
    // context.
    Muxer muxer(path, description.muxer);
    std::vector<std::unique_ptr<StreamWriter>> streams;
    for (const StreamDescription& stream : description.streams)
        streams.push_back(MakeStream(muxer, stream, description.seconds));
    // Has to wait until all streams are made, since the header describes each of them.
    muxer.Open();
    while (StreamWriter* next = NextToWrite(streams))
        next->WriteNext(muxer);
    // Encoders may still hold their last pictures or samples; without this the ends of the streams
    // would be missing.
    for (const auto& stream : streams)
        stream->Flush(muxer);
    muxer.Finish();
}

} // namespace vidmorph::test
