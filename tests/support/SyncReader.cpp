// Test helpers may link the libraries directly: this reader must not depend
// on the engine it checks.
#include "tests/support/SyncReader.h"
#include "tests/support/SyncMarks.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vidmorph::test {
namespace {

using namespace sync;

// The FFmpeg close and free calls here that take a pointer to the pointer clear what it points at.
// They get the address of the parameter, a local copy, which suffices because unique_ptr drops its
// own pointer.
struct InputCloser {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
struct CodecFreer {
    void operator()(AVCodecContext* c) const noexcept { avcodec_free_context(&c); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const noexcept { av_frame_free(&f); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const noexcept { av_packet_free(&p); }
};
struct ScalerFreer {
    void operator()(SwsContext* s) const noexcept { sws_freeContext(s); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFreer>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

// Audio louder than this is a beep; a beep's onset follows at least
// BeepQuietSeconds below it, so one beep's first waves count once.
constexpr double BeepThreshold = BeepAmplitude / 4;
// A 1 kHz beep dips below the threshold twice in each cycle, for far less than this, while the
// silence between two marks lasts about 0.9 s. The limit must stay between those two.
constexpr double BeepQuietSeconds = 0.3;
// A picture whose flash areas average brighter than this is white.
constexpr double FlashLuma = (BackgroundLuma + LightLuma) / 2.0;

std::string ErrorText(int error)
{
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text {};
    av_strerror(error, text.data(), text.size());
    return text.data();
}

void Check(int result, const std::string& what, const std::string& path)
{
    if (result < 0)
        throw std::runtime_error(what + " " + path + ": " + ErrorText(result));
}

// Throws when no decoder exists or one cannot be opened, so a returned context is ready for
// packets.
CodecPtr OpenDecoder(const AVStream& stream, const std::string& path)
{
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec)
        throw std::runtime_error("no decoder for a stream of " + path);
    CodecPtr context(avcodec_alloc_context3(codec));
    Check(avcodec_parameters_to_context(context.get(), stream.codecpar), "decoder parameters of", path);
    // The decoder needs the unit of the packets' timestamps, and both this and the thread count
    // must be set before avcodec_open2.
    context->pkt_timebase = stream.time_base;
    context->thread_count = 1;
    Check(avcodec_open2(context.get(), codec, nullptr), "opening the decoder of", path);
    return context;
}

// The luma of a decoded picture at its own size, whatever its pixel format.
class TLumaPicture {
public:
    void Take(const AVFrame& frame)
    {
        // sws_getCachedContext returns the old context when size and format are unchanged and
        // otherwise frees it and makes a new one. Ownership is therefore released first; keeping
        // it in scaler_ during the call would free the old context twice.
        scaler_.reset(sws_getCachedContext(scaler_.release(), frame.width, frame.height,
            static_cast<AVPixelFormat>(frame.format), frame.width, frame.height, AV_PIX_FMT_GRAY8, SWS_POINT, nullptr,
            nullptr, nullptr));
        if (!scaler_)
            throw std::runtime_error("no conversion of the picture format to grey");
        width_ = frame.width;
        height_ = frame.height;
        luma_.assign(static_cast<size_t>(width_) * height_, 0);
        // Grey has a single plane. A stride equal to the width leaves no padding between rows,
        // which the indexing in Mean relies on.
        uint8_t* planes[4] = {luma_.data(), nullptr, nullptr, nullptr};
        int strides[4] = {width_, 0, 0, 0};
        sws_scale(scaler_.get(), frame.data, frame.linesize, 0, frame.height, planes, strides);
    }

    // Mean luma of the rectangle given in fractions of the picture.
    double Mean(double left, double top, double right, double bottom) const
    {
        // The far edge is pushed at least one pixel past the near one, so a tiny picture never
        // gives an empty rectangle and a division by zero. At width 320, 0.1 to 0.9 covers columns
        // 32 to 287.
        const int x0 = static_cast<int>(left * width_), x1 = std::max(x0 + 1, static_cast<int>(right * width_));
        const int y0 = static_cast<int>(top * height_), y1 = std::max(y0 + 1, static_cast<int>(bottom * height_));
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += luma_[static_cast<size_t>(y) * width_ + x];
        return sum / ((x1 - x0) * (y1 - y0));
    }

    bool IsFlash() const
    {
        // The two bands lie above and below the code row, whose light cells would otherwise count.
        // The moving square reaches into the upper band, but its luma of 110 is under the
        // threshold of 147.5. Both bands must be bright.
        return Mean(0.1, 0.15, 0.9, 0.3) > FlashLuma && Mean(0.1, 0.7, 0.9, 0.85) > FlashLuma;
    }

    // The drawn frame number, read from the middle of each cell; -1 when the parity does not hold.
    int FrameNumber() const
    {
        // Rows 0.45 to 0.55 are sampled, the inner half of the code row, and below the inner half
        // of each cell's width, so edges blurred by scaling or coding stay out of the mean.
        const double middle = (CodeTop + CodeBottom) / 2, halfRow = (CodeBottom - CodeTop) / 4;
        int number = 0;
        bool parity = false;
        for (int cell = 0; cell < CodeCells; ++cell) {
            const double left = (cell + 0.25) / CodeCells, right = (cell + 0.75) / CodeCells;
            const bool one = Mean(left, middle - halfRow, right, middle + halfRow) > (DarkLuma + LightLuma) / 2.0;
            if (cell < NumberBits)
                number = number * 2 + (one ? 1 : 0);
            // Every cell enters the parity, the parity cell included, so an intact row ends with
            // an even count of ones. Number 5 has two ones and a dark last cell: the parity is
            // false and 5 is returned. One misread cell makes it true and gives -1.
            parity ^= one;
        }
        return parity ? -1 : number;
    }

private:
    ScalerPtr scaler_;
    int width_ = 0, height_ = 0;
    std::vector<uint8_t> luma_;
};

// Returns one sample scaled to about -1..1, so that one beep threshold serves all sample formats.
double SampleOf(const AVFrame& frame, int index, int channel)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format);
    const int step = planar ? 1 : frame.ch_layout.nb_channels;
    const uint8_t* data = frame.extended_data[planar ? channel : 0];
    // Planar audio has one plane per channel; packed audio interleaves the channels in plane 0. In
    // packed stereo, sample 3 of channel 1 is at 3 * 2 + 1 = 7.
    const size_t at = static_cast<size_t>(index) * step + (planar ? 0 : channel);
    // Mapping to the packed format first lets each case serve the planar variant too.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return (data[at] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(data)[at] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(data)[at] / 2147483648.0;
    case AV_SAMPLE_FMT_S64: return static_cast<double>(reinterpret_cast<const int64_t*>(data)[at]) / 9.223372036854775808e18;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(data)[at];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(data)[at];
    default: throw std::runtime_error(std::string("unknown sample format ") + av_get_sample_fmt_name(format));
    }
}

// A beep may be in any channel: a film's dialogue is often in the centre alone.
double LoudestSampleOf(const AVFrame& frame, int index)
{
    double loudest = 0;
    for (int channel = 0; channel < frame.ch_layout.nb_channels; ++channel)
        loudest = std::max(loudest, std::abs(SampleOf(frame, index, channel)));
    return loudest;
}

// What one decoded picture shows.
struct TPictureMarks {
    double Time = 0, End = 0;
    bool Flash = false;
    int Number = -1;
};

// Gathers the marks of decoded frames into a caller's measure, which must outlive it. Picture and
// Samples take frames as the decoders give them; Finish comes once, after both decoders are
// drained, since the results over all pictures need the full list.
class TMeasurer {
public:
    explicit TMeasurer(TSyncMeasure& measure) : m_(measure) { }

    void Picture(const AVFrame& frame, AVRational timeBase, double nominalFrame)
    {
        // A picture without a timestamp is taken to start where the previous one ended.
        const double time = Seconds(frame.best_effort_timestamp, timeBase, lastPictureEnd_);
        // The frame's own duration comes first, then the stream's average frame time, and last the
        // distance from the previous picture's start.
        double duration = frame.pkt_duration > 0 ? frame.pkt_duration * av_q2d(timeBase) : nominalFrame;
        if (duration <= 0)
            duration = time - lastPictureStart_;
        // Take must come before IsFlash and FrameNumber, which read the luma it stores.
        luma_.Take(frame);
        pictures_.push_back({time, time + duration, luma_.IsFlash(), luma_.FrameNumber()});
        lastPictureStart_ = time;
        lastPictureEnd_ = time + duration;
    }

    void Samples(const AVFrame& frame, AVRational timeBase)
    {
        const double start = Seconds(frame.best_effort_timestamp, timeBase, lastSampleEnd_);
        if (!m_.HasAudio) {
            m_.HasAudio = true;
            m_.AudioStart = start;
        }
        for (int i = 0; i < frame.nb_samples; ++i) {
            const double time = start + static_cast<double>(i) / frame.sample_rate;
            if (LoudestSampleOf(frame, i) <= BeepThreshold)
                continue;
            // lastLoud_ moves with every loud sample, not just with onsets, so the quiet is
            // measured from the end of the previous beep. For beeps at 1.0 to 1.1 s and at 2.0 s
            // the gap is 0.9 s, and the second counts. A sine of amplitude 0.5 passes the
            // threshold of 0.125 about 0.04 ms after it starts.
            if (!lastLoud_ || time - *lastLoud_ > BeepQuietSeconds)
                m_.Beeps.push_back(time);
            lastLoud_ = time;
        }
        // The end follows from the sample count and serves as the start of a next frame that has
        // no timestamp.
        lastSampleEnd_ = start + static_cast<double>(frame.nb_samples) / frame.sample_rate;
    }

    void Finish()
    {
        // This fills Flashes, so it must run before MedianOffset.
        FinishPictures();
        // The duration spans from the first sample to the end of the last frame, so holes in
        // between are included.
        if (m_.HasAudio)
            m_.AudioDuration = lastSampleEnd_ - m_.AudioStart;
        m_.AvOffset = MedianOffset(m_.Beeps, m_.Flashes);
    }

private:
    // A viewer sees the pictures in the order of their times, whatever order
    // a decoder gives them in when a file's timestamps are odd.
    void FinishPictures()
    {
        m_.VideoFrames = static_cast<int>(pictures_.size());
        m_.HasVideo = !pictures_.empty();
        if (!m_.HasVideo)
            return;
        // The sort is stable so that pictures with equal times keep the decoder's order.
        std::stable_sort(pictures_.begin(), pictures_.end(),
            [](const TPictureMarks& a, const TPictureMarks& b) { return a.Time < b.Time; });
        bool lastWasFlash = false;
        double end = pictures_.front().End;
        for (const TPictureMarks& picture : pictures_) {
            // Only the first white picture of a run marks a flash. At 25 fps pictures 0, 1 and 2
            // are white and give one flash, at picture 0.
            if (picture.Flash && !lastWasFlash)
                m_.Flashes.push_back(picture.Time);
            lastWasFlash = picture.Flash;
            m_.FrameNumbers.push_back(picture.Number);
            // With uneven durations, the picture that starts last need not be the one that ends
            // last.
            end = std::max(end, picture.End);
        }
        m_.VideoStart = pictures_.front().Time;
        m_.VideoDuration = end - m_.VideoStart;
        // The rate is an average over the whole span, so a hole lowers it: 50 pictures over 2 s
        // give 25, over 2.5 s give 20.
        m_.FrameRate = m_.VideoDuration > 0 ? m_.VideoFrames / m_.VideoDuration : 0;
    }

    static double Seconds(int64_t timestamp, AVRational timeBase, double fallback)
    {
        return timestamp == AV_NOPTS_VALUE ? fallback : static_cast<double>(timestamp) * av_q2d(timeBase);
    }

    // Pairs each beep with the nearest flash, before or after it, and takes the median, so a few
    // stray beeps hardly matter. A positive result means the sound is late; without beeps or
    // flashes there is none.
    static std::optional<double> MedianOffset(const std::vector<double>& beeps, const std::vector<double>& flashes)
    {
        if (beeps.empty() || flashes.empty())
            return std::nullopt;
        std::vector<double> offsets;
        for (double beep : beeps) {
            const auto nearest = std::min_element(flashes.begin(), flashes.end(),
                [beep](double a, double b) { return std::abs(a - beep) < std::abs(b - beep); });
            offsets.push_back(beep - *nearest);
        }
        // nth_element puts just the middle element in place, which is enough here. For an even
        // count it is the upper of the two middle ones.
        std::nth_element(offsets.begin(), offsets.begin() + offsets.size() / 2, offsets.end());
        return offsets[offsets.size() / 2];
    }

    TSyncMeasure& m_;
    TLumaPicture luma_;
    std::vector<TPictureMarks> pictures_;
    double lastPictureStart_ = 0, lastPictureEnd_ = 0, lastSampleEnd_ = 0;
    // Empty until the first loud sample, so a beep at the very start of the audio still counts.
    std::optional<double> lastLoud_;
};

// A null Decoder means the file has no such stream; callers test it before using Index.
struct TDecodedStream {
    int Index = -1;
    CodecPtr Decoder;
};

// The stream a player picks, or the nth of its type when nth >= 0.
TDecodedStream FindStream(AVFormatContext& input, AVMediaType type, const std::string& path, int nth = -1)
{
    int index = nth < 0 ? av_find_best_stream(&input, type, -1, -1, nullptr, 0) : -1;
    // nth counts down on streams of the wanted type only, and drops to -1 at the match, which ends
    // the loop. With video, audio, audio and nth 1, the first audio stream leaves 0 and the second
    // sets index 2.
    for (unsigned i = 0; nth >= 0 && i < input.nb_streams; ++i)
        if (input.streams[i]->codecpar->codec_type == type && nth-- == 0)
            index = static_cast<int>(i);
    // An attached picture is cover art that the container lists as a video stream, so it counts as
    // no video.
    if (index < 0 || (input.streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return {};
    return {index, OpenDecoder(*input.streams[index], path)};
}

} // namespace

int TSyncMeasure::RepeatedFrames() const
{
    int repeated = 0;
    // Each picture is compared with the one before it, so 7, 7, 7 counts two repeats. Unreadable
    // numbers (-1) never count.
    for (size_t i = 1; i < FrameNumbers.size(); ++i)
        repeated += FrameNumbers[i] >= 0 && FrameNumbers[i] == FrameNumbers[i - 1];
    return repeated;
}

int TSyncMeasure::SkippedFrames() const
{
    int skipped = 0, highest = -1;
    for (int number : FrameNumbers) {
        // Gaps are counted above the highest number so far: 3, 4, 7 skips two. A number that turns
        // up later is not taken off again, and an unreadable picture leaves its number counted as
        // skipped once a higher one follows.
        if (highest >= 0 && number > highest)
            skipped += number - highest - 1;
        highest = std::max(highest, number);
    }
    return skipped;
}

int TSyncMeasure::OutOfOrderFrames() const
{
    int late = 0, highest = -1;
    for (int number : FrameNumbers) {
        // A picture is late when any earlier one had a higher number, so 5, 3, 4 counts two.
        late += number >= 0 && number < highest;
        highest = std::max(highest, number);
    }
    return late;
}

// Decodes the best video stream and the chosen audio stream in one pass over the file and hands
// each frame to TMeasurer. A negative audioStream takes the best audio stream, otherwise it is an
// index among the audio streams.
TSyncMeasure MeasureSync(const std::string& path, int audioStream)
{
    AVFormatContext* opened = nullptr;
    Check(avformat_open_input(&opened, path.c_str(), nullptr, nullptr), "opening", path);
    // Ownership is taken only after the check, because avformat_open_input frees the context
    // itself when it fails.
    InputPtr input(opened);
    Check(avformat_find_stream_info(input.get(), nullptr), "reading the streams of", path);

    TSyncMeasure measure;
    TMeasurer measurer(measure);
    TDecodedStream video = FindStream(*input, AVMEDIA_TYPE_VIDEO, path);
    TDecodedStream audio = FindStream(*input, AVMEDIA_TYPE_AUDIO, path, audioStream);
    double nominalFrame = 0;
    if (video.Decoder) {
        const AVRational rate = input->streams[video.Index]->avg_frame_rate;
        // The inverse of the average rate is the time of one picture, 0.04 s at 25 fps. Zero
        // stands for unknown and makes Picture use its own fallback.
        nominalFrame = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 0;
        const AVRational declared = av_guess_frame_rate(input.get(), input->streams[video.Index], nullptr);
        measure.NominalRate = declared.num > 0 && declared.den > 0 ? av_q2d(declared) : 0;
    }

    const PacketPtr packet(av_packet_alloc());
    const FramePtr frame(av_frame_alloc());
    auto drain = [&](TDecodedStream& stream) {
        const AVRational timeBase = input->streams[stream.Index]->time_base;
        // Any negative result ends the loop, whether the decoder wants more input, has finished or
        // has failed.
        while (avcodec_receive_frame(stream.Decoder.get(), frame.get()) >= 0) {
            if (&stream == &video)
                measurer.Picture(*frame, timeBase, nominalFrame);
            else
                measurer.Samples(*frame, timeBase);
            av_frame_unref(frame.get());
        }
    };
    auto send = [&](TDecodedStream& stream, const AVPacket* data) {
        // A damaged packet is the file's fault, which the measures then show; the reader goes on.
        avcodec_send_packet(stream.Decoder.get(), data);
        // Taking out all frames after each packet leaves the decoder room to accept the next one.
        drain(stream);
    };
    int read;
    while ((read = av_read_frame(input.get(), packet.get())) >= 0) {
        for (TDecodedStream* stream : {&video, &audio})
            if (stream->Decoder && packet->stream_index == stream->Index)
                send(*stream, packet.get());
        av_packet_unref(packet.get());
    }
    // End of file is the normal way out of the loop; any other error throws rather than giving
    // measures of half a file.
    if (read != AVERROR_EOF)
        Check(read, "reading", path);
    // A null packet makes the decoder hand out the frames it still holds back, such as reordered
    // pictures. Without it the last ones would be missing from the counts and durations.
    for (TDecodedStream* stream : {&video, &audio})
        if (stream->Decoder)
            send(*stream, nullptr);
    measurer.Finish();
    return measure;
}

std::string Describe(const TSyncMeasure& m)
{
    std::ostringstream text;
    text.precision(4);
    if (m.HasVideo)
        text << "video " << m.VideoFrames << " frames " << m.VideoStart << "+" << m.VideoDuration << " s ("
             << m.FrameRate << " fps, declared " << m.NominalRate << ", " << m.Flashes.size() << " flashes, " << m.RepeatedFrames() << " repeated, "
             << m.SkippedFrames() << " skipped, " << m.OutOfOrderFrames() << " out of order)";
    else
        text << "no video";
    if (m.HasAudio)
        text << "; audio " << m.AudioStart << "+" << m.AudioDuration << " s (" << m.Beeps.size() << " beeps)";
    else
        text << "; no audio";
    if (m.AvOffset)
        text << "; A/V offset " << *m.AvOffset * 1000 << " ms";
    return text.str();
}

std::optional<double> MediainfoSeconds(const std::string& path, const std::string& kind)
{
    std::string quoted;
    // The path goes into a single-quoted shell word, so each quote in it closes the word, adds an
    // escaped quote and opens the word again.
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string command = "mediainfo --Inform='" + kind + ";%Duration%' '" + quoted + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run mediainfo");
    std::array<char, 256> line {};
    const std::string output = std::fgets(line.data(), line.size(), pipe.get()) ? line.data() : "";
    // Error text shares the pipe with the result, so only output that begins with a digit is taken
    // as a duration; an empty answer gives no value.
    if (output.find_first_of("0123456789") != 0)
        return std::nullopt;
    // Mediainfo reports milliseconds: 2040 becomes 2.04 s.
    return std::stod(output) / 1000;
}

namespace {

// Seconds of a GStreamer time as its log prints it, H:MM:SS.NNNNNNNNN.
std::optional<double> GstTime(const std::string& line, const std::string& label)
{
    const size_t at = line.find(label + ": ");
    int hours = 0, minutes = 0;
    double seconds = 0;
    // A missing label or a value that is not a time, such as "none", gives no result.
    // "0:00:01.040000000" gives 1.04.
    if (at == std::string::npos
        || std::sscanf(line.c_str() + at + label.size() + 2, "%d:%d:%lf", &hours, &minutes, &seconds) != 3)
        return std::nullopt;
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

} // namespace

std::optional<double> GstreamerVideoSeconds(const std::string& path)
{
    std::string quoted;
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    // With -v and silent=false, identity reports every buffer that passes as a message line, and
    // those lines carry the times read below.
    const std::string command = "GST_DEBUG=0 gst-launch-1.0 -v filesrc location='" + quoted
        + "' ! decodebin ! video/x-raw ! identity silent=false ! fakesink 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("cannot run gst-launch-1.0");
    std::optional<double> first, end;
    std::array<char, 1024> buffer {};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) {
        const std::string line = buffer.data();
        if (line.find("identity0: last-message = chain") == std::string::npos)
            continue;
        const std::optional<double> pts = GstTime(line, "pts");
        const std::optional<double> duration = GstTime(line, "duration");
        if (!pts)
            continue;
        // The earliest start and the latest end are kept, so the result does not depend on the
        // order of the buffers. A buffer without a duration counts as ending at its start.
        first = first ? std::min(*first, *pts) : *pts;
        end = std::max(end.value_or(0.0), *pts + duration.value_or(0.0));
    }
    if (!first)
        return std::nullopt;
    // end is set in the same pass as first, so it holds a value here.
    return *end - *first;
}

} // namespace vidmorph::test
