/*
 * Runs a conversion in-process and reads the written file back, so that tests can compare the
 * result with its source. Convert drives the engine, which enters Transcode and passes the run's
 * tables to the two hooks; the engine's log lines collect in logs for the counting helpers.
 * ReadFacts, DecodePicture and DecodeSamples open a path independently of the engine: the first
 * scans packets without decoding, the other two share DecodeStream, whose callback decides when to
 * stop.
 */
#include "tests/engine/ConversionFixture.h"

#include <algorithm>

namespace vidmorph {

namespace {

struct InputCloser {
    // The library nulls the pointer it is given; here that is the deleter's own copy, as
    // unique_ptr clears its own.
    void operator()(AVFormatContext* c) const { lib::avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;

InputPtr OpenForReading(const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (lib::avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // Ownership starts only after a successful open, since a failed one frees the context itself.
    // From here on, each return closes the input.
    InputPtr input(context);
    if (lib::avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return input;
}

CodecContextPtr OpenDecoder(const AVStream* stream)
{
    const AVCodec* codec = lib::avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    CodecContextPtr decoder(lib::avcodec_alloc_context3(codec));
    lib::avcodec_parameters_to_context(decoder.get(), stream->codecpar);
    // Codec parameters carry no time base, so the decoder has to be told separately what unit the
    // packets' timestamps are in.
    decoder->pkt_timebase = stream->time_base;
    if (lib::avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

// Goes by codec type alone, so an attached cover picture counts as video. Returns -1 when no
// stream matches.
int FirstStreamOf(const AVFormatContext* input, AVMediaType type)
{
    for (unsigned i = 0; i < input->nb_streams; ++i)
        if (input->streams[i]->codecpar->codec_type == type)
            return static_cast<int>(i);
    return -1;
}

// Feeds the stream's packets (then the end) to its decoder and hands every
// frame to take until it returns false.
template <class Take>
bool DecodeStream(AVFormatContext* input, int index, AVCodecContext* decoder, Take take)
{
    PacketPtr packet(lib::av_packet_alloc());
    FramePtr frame(lib::av_frame_alloc());
    bool more = true;
    const auto drain = [&] {
        // A negative result means more input is needed, the end or an error; each just ends this
        // round. Emptying the decoder after every packet leaves it ready to accept the next one.
        while (more && lib::avcodec_receive_frame(decoder, frame.get()) >= 0) {
            more = take(frame.get());
            lib::av_frame_unref(frame.get());
        }
    };
    while (more && lib::av_read_frame(input, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            lib::avcodec_send_packet(decoder, packet.get());
            drain();
        }
        // Packets of other streams are released here too, before the next read reuses the packet.
        lib::av_packet_unref(packet.get());
    }
    if (more) {
        // A null packet puts the decoder into draining mode, which releases the pictures it held
        // back for reordering. This is skipped when take has already stopped the reading.
        lib::avcodec_send_packet(decoder, nullptr);
        drain();
    }
    return true;
}

} // namespace

// The pointer leads into Streams, so it is valid only until that vector changes, for instance by
// another ReadFacts into the same facts.
const TStreamFacts* TFileFacts::First(AVMediaType type) const
{
    for (const TStreamFacts& stream : Streams)
        if (stream.Type == type)
            return &stream;
    return nullptr;
}

bool ReadFacts(const std::string& path, TFileFacts& facts)
{
    InputPtr input = OpenForReading(path);
    if (!input)
        return false;
    facts.Format = input->iformat->name;
    facts.Streams.clear();
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        const AVCodecParameters* par = stream->codecpar;
        TStreamFacts s;
        s.Type = par->codec_type;
        s.Codec = lib::avcodec_get_name(par->codec_id);
        s.Tag = par->codec_tag;
        s.Width = par->width;
        s.Height = par->height;
        s.FrameRate = stream->r_frame_rate;
        s.SampleRate = par->sample_rate;
        s.Channels = par->ch_layout.nb_channels;
        // Reversed extremes let the first timestamp replace both. A stream without a timestamped
        // packet keeps them, with Start above End.
        s.Start = 1e100;
        s.End = -1e100;
        facts.Streams.push_back(s);
    }
    PacketPtr packet(lib::av_packet_alloc());
    while (lib::av_read_frame(input.get(), packet.get()) >= 0) {
        TStreamFacts& s = facts.Streams[packet->stream_index];
        const AVRational tb = input->streams[packet->stream_index]->time_base;
        const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (ts != AV_NOPTS_VALUE) {
            s.Start = std::min(s.Start, ts * av_q2d(tb));
            // Packets come in decoding order, so the last one read need not end last; hence the
            // maximum. With a time base of 1/90000, ts 3600 and duration 3600 give a start of 0.04
            // s and an end of 0.08 s.
            s.End = std::max(s.End, (ts + packet->duration) * av_q2d(tb));
        }
        ++s.Packets;
        lib::av_packet_unref(packet.get());
    }
    return true;
}

// Decodes from the start of the file without seeking and drops pictures until the time is reached.
// When the file ends earlier, it returns false and leaves picture untouched.
bool DecodePicture(const std::string& path, double atSeconds, TDecodedPicture& picture)
{
    InputPtr input = OpenForReading(path);
    if (!input)
        return false;
    const int index = FirstStreamOf(input.get(), AVMEDIA_TYPE_VIDEO);
    if (index < 0)
        return false;
    CodecContextPtr decoder = OpenDecoder(input->streams[index]);
    if (!decoder)
        return false;
    const AVRational tb = input->streams[index]->time_base;
    bool found = false;
    DecodeStream(input.get(), index, decoder.get(), [&](AVFrame* frame) {
        const int64_t ts = frame->best_effort_timestamp;
        // The millisecond of tolerance absorbs timestamp rounding: 1/30 s stored as 33 ms gives
        // 0.034, not below 0.0333, so that picture is taken. A picture without a timestamp is
        // taken at once.
        if (ts != AV_NOPTS_VALUE && ts * av_q2d(tb) + 0.001 < atSeconds)
            return true;
        picture.Width = frame->width;
        picture.Height = frame->height;
        // Source and target sizes are equal, so only the pixel format changes.
        SwsContextPtr scaler(lib::sws_getContext(frame->width, frame->height,
            static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, AV_PIX_FMT_YUV420P, SWS_POINT,
            nullptr, nullptr, nullptr));
        picture.Y.assign(static_cast<size_t>(frame->width) * frame->height, 0);
        picture.U.assign(static_cast<size_t>(frame->width / 2) * (frame->height / 2), 0);
        picture.V.assign(picture.U.size(), 0);
        uint8_t* planes[4] = {picture.Y.data(), picture.U.data(), picture.V.data(), nullptr};
        // Rows are packed without padding, as LumaAt, UAt and VAt index them. At 320x240, Y holds
        // 76800 bytes and U and V 19200 each.
        int linesizes[4] = {frame->width, frame->width / 2, frame->width / 2, 0};
        lib::sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, linesizes);
        found = true;
        return false;
    });
    return found;
}

bool DecodeSamples(const std::string& path, std::vector<int16_t>& samples, int& channels, int& rate)
{
    InputPtr input = OpenForReading(path);
    if (!input)
        return false;
    const int index = FirstStreamOf(input.get(), AVMEDIA_TYPE_AUDIO);
    if (index < 0)
        return false;
    CodecContextPtr decoder = OpenDecoder(input->streams[index]);
    if (!decoder)
        return false;
    channels = decoder->ch_layout.nb_channels;
    rate = decoder->sample_rate;
    SwrContextPtr converter;
    samples.clear();
    DecodeStream(input.get(), index, decoder.get(), [&](AVFrame* frame) {
        // Built from the first frame, which tells the sample format, and kept for the rest of the
        // stream.
        if (!converter) {
            SwrContext* context = nullptr;
            AVChannelLayout layout {};
            // The same default layout serves both sides, so channels are neither mixed nor
            // reordered.
            lib::av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
            lib::swr_alloc_set_opts2(&context, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate, &layout,
                static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
            converter.reset(context);
            lib::swr_init(context);
        }
        const size_t at = samples.size();
        samples.resize(at + static_cast<size_t>(frame->nb_samples) * channels);
        // Taken after the resize, which may move the buffer. A stereo frame of 1024 samples adds
        // 2048 values.
        auto* out = reinterpret_cast<uint8_t*>(samples.data() + at);
        // With equal rates on both sides nothing is resampled, so each frame's samples come out in
        // the same call.
        lib::swr_convert(converter.get(), &out, frame->nb_samples, const_cast<const uint8_t**>(frame->extended_data),
            frame->nb_samples);
        return true;
    });
    return true;
}

void TTestEngine::Transcode()
{
    // The tables live only for this call, so a hook must not keep the reference it gets.
    TTranscodeTables tables;
    SetUpTranscode(tables);
    if (AfterSetUp)
        AfterSetUp(tables);
    RunMainLoop(tables);
    if (AfterMainLoop)
        AfterMainLoop(tables);
    EndTranscode(tables);
}

void ConversionTest::SetUp()
{
    engine.Reset();
    engine.LogCallback = [this](TCustomFFmpeg*, int level, const std::string& text) {
        logs.emplace_back(level, text);
    };
}

std::string ConversionTest::OutputPath(const std::string& suffix) const
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Parameterized tests have slashes in their names, which would act as folders:
    // Pairs/ConversionPairs and ConvertsAndReadsBack/vcd become
    // Pairs_ConversionPairs_ConvertsAndReadsBack_vcd. A test that writes several files needs a
    // different suffix for each.
    std::replace(name.begin(), name.end(), '/', '_');
    const std::filesystem::path folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "conversions";
    std::filesystem::create_directories(folder);
    return (folder / (name + suffix)).string();
}

// Does not reset the engine, so a test can open another input beforehand; one that converts
// repeatedly calls engine.Reset() between runs.
std::string ConversionTest::Convert(
    const char* input, const TOptions& inputOptions, const std::string& output, const TOptions& outputOptions)
{
    // A file left by an earlier run must not pass for this run's output.
    std::filesystem::remove(output);
    try {
        // Order matters: options set before the input is opened are meant for it, those set
        // afterwards for the output.
        for (const auto& [name, value] : inputOptions)
            engine.SetOption(name, value);
        const bool generatedHere = std::filesystem::path(input).is_absolute();
        if (!engine.OpenInputFile(generatedHere ? std::string(input) : test::MediaPath(input)))
            return "input: " + engine.LastError;
        for (const auto& [name, value] : outputOptions)
            engine.SetOption(name, value);
        if (!engine.OpenOutputFile(output))
            return "output: " + engine.LastError;
    } catch (const FFMpegException& e) {
        return std::string("option: ") + e.what();
    }
    engine.Start(false, 3);
    // An error without a message still returns text, because an empty string means success.
    if (engine.HasError)
        return engine.ErrorMessage.empty() ? std::string("failed") : engine.ErrorMessage;
    return engine.Finished ? std::string() : std::string("not finished");
}

bool ConversionTest::Logged(const std::string& text) const
{
    return CountLogged(text) > 0;
}

int ConversionTest::CountLogged(const std::string& text) const
{
    // Compares the whole line and ignores its level; a line that merely contains the text does not
    // count.
    return static_cast<int>(std::count_if(
        logs.begin(), logs.end(), [&](const auto& line) { return line.second == text; }));
}

} // namespace vidmorph
