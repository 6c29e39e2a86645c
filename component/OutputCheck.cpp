/*
 * Works out what a conversion's output should hold and compares a written file with it.
 * ExpectedOutputOf derives streams, frames and duration from the task's profile and records.
 * CheckOutput opens the file with libavformat, lets Measure count its streams and read its packets
 * to the end, and then compares streams, length and, if asked, frames, stopping at the first
 * mismatch. One stream's time stands for the whole file: the first video stream, or the first
 * sound stream when there is no video.
 */
#include "component/OutputCheck.h"

#include "binding/AVFormatHlpr.h"
#include "engine/LibPtr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <optional>

namespace vidmorph {

namespace {

// A sound encoder's frame when the stream does not give its own: AAC's.
constexpr int DefaultSoundFrameSamples = 1024;
// Sound alone may be off by two of its coded frames: the encoder rounds its
// last frame up, and a source's time (an MP3's above all) counts its own
// encoder's delay and padding. Measured on MP3, WAV and Vorbis sources
// coded to AAC, whole and with a time limit: up to 26 ms at 44.1 kHz.
constexpr int SoundFramesOff = 2;
// Durations are whole milliseconds on both sides.
constexpr double RoundingMs = 1.0;
constexpr double PromisedPastPacketsMs = 250;

// "90", "2.5" or "[HH:]MM:SS[.m]", as the engine reads a time.
std::optional<double> ReadSeconds(const std::string& text)
{
    // Each colon multiplies what was read so far by 60: "1:02:03.5" goes through 1 and 62 to
    // 3723.5, and "90" is a single piece. A piece must be a number to its last character, so "1:",
    // "5s" and "-3" give no value.
    double seconds = 0;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        const std::string piece = text.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        double value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (piece.empty() || error != std::errc() || end != piece.data() + piece.size() || value < 0)
            return std::nullopt;
        seconds = seconds * 60 + value;
        if (colon == std::string::npos)
            return seconds;
        start = colon + 1;
    }
}

// Returns 0 for whatever is no positive rate, which callers test for: "25" gives 25, "30000/1001"
// about 29.97, and "25/0" gives 0 without dividing.
double ReadRate(const std::string& text)
{
    const size_t slash = text.find('/');
    const auto number = [](const std::string& piece) {
        double value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        return error == std::errc() && end == piece.data() + piece.size() && value > 0 ? value : 0.0;
    };
    if (slash == std::string::npos)
        return number(text);
    const double den = number(text.substr(slash + 1));
    return den > 0 ? number(text.substr(0, slash)) / den : 0;
}

// The nearest fraction with a small denominator: 30/1, 30000/1001, 90000/2999.
std::string RateText(double rate)
{
    // Starts from the nearest whole number and tries growing denominators until the error is
    // within a billionth of the rate. For 29.97002997 that begins at 30/1 and ends at 30000/1001.
    // If none up to 100000 comes that close, the best one found is used.
    int64_t bestNum = std::llround(rate);
    int64_t bestDen = 1;
    for (int64_t den = 1; den <= 100000 && std::abs(static_cast<double>(bestNum) / bestDen - rate) > 1e-9 * rate;
         ++den) {
        const int64_t num = std::llround(rate * static_cast<double>(den));
        // Strictly closer, so that an equal fraction with a larger denominator, such as 50/2 for
        // 25/1, does not replace the smaller one.
        if (std::abs(static_cast<double>(num) / den - rate)
            < std::abs(static_cast<double>(bestNum) / bestDen - rate)) {
            bestNum = num;
            bestDen = den;
        }
    }
    return std::to_string(bestNum) + "/" + std::to_string(bestDen);
}

// The output's time limits from its record and its engine options.
struct TTimeLimits {
    double StartS = 0;
    // Without a value there is no limit, which differs from a limit of 0.
    std::optional<double> LengthS;
    std::optional<int64_t> Frames;
};

// The records give milliseconds and the limits are in seconds. A start or recording time of 0 or
// less sets nothing.
TTimeLimits LimitsOf(const TInputOptions& input, const TOutputOptions& output)
{
    TTimeLimits limits;
    if (input.StartTime > 0)
        limits.StartS = input.StartTime / 1000.0;
    if (output.RecordingTime > 0)
        limits.LengthS = output.RecordingTime / 1000.0;
    // An ss option adds to the record's start, while t replaces the record's length. A StartTime
    // of 5000 with ss=10 starts at 15 s; a RecordingTime of 60000 with t=30 leaves 30 s.
    ForEachExtOption(output.ExtOptions, [&](const std::string& key, const std::string& value) {
        if (key == "ss")
            limits.StartS += ReadSeconds(value).value_or(0);
        else if (key == "t")
            limits.LengthS = ReadSeconds(value);
        else if (key == "vframes")
            limits.Frames = std::max<int64_t>(std::atoll(value.c_str()), 0);
    });
    return limits;
}

// Keeps the earliest start and the latest end seen, not those of the first and last packets,
// because video packets come in decoding order and their presentation times can go back and forth.
// A packet without a time is counted but does not move the span.
struct TStreamTime {
    int64_t First = AV_NOPTS_VALUE;
    int64_t End = AV_NOPTS_VALUE;
    int64_t Packets = 0;

    void Add(const AVPacket& packet)
    {
        ++Packets;
        if (packet.pts == AV_NOPTS_VALUE)
            return;
        First = First == AV_NOPTS_VALUE ? packet.pts : std::min(First, packet.pts);
        End = End == AV_NOPTS_VALUE ? packet.pts + packet.duration : std::max(End, packet.pts + packet.duration);
    }

    // What comes before time 0 (a sound encoder's priming) is not presented.
    double Ms(AVRational timeBase) const
    {
        // With a time base of 1/44100, a First of -1024 and an End of 44100, the span is counted
        // from 0 and gives 1000 ms. A First above 0 is subtracted as it is. If no packet had a
        // time, the result is 0.
        return First == AV_NOPTS_VALUE
            ? 0
            : static_cast<double>(End - std::max<int64_t>(First, 0)) * 1000.0 * timeBase.num / timeBase.den;
    }
};

struct TMeasured {
    int Video = 0;
    int Audio = 0;
    int Subtitle = 0;
    // An index into the context's streams, or -1 when the file has neither video nor sound.
    int Measured = -1; // the stream whose time counts
    TStreamTime Time;
    int64_t VideoPackets = 0;
};

// Counts the streams by kind and reads every packet: a file cut short ends
// early, and the time of a stream that gives no duration is its packets'.
std::optional<std::string> Measure(AVFormatContext* context, TMeasured& measured)
{
    int firstVideo = -1;
    int firstAudio = -1;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        switch (stream->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            // Cover art is stored as a video stream. Counting it would make a sound file with a
            // cover look like one with video.
            if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
                break;
            if (measured.Video++ == 0)
                firstVideo = static_cast<int>(i);
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (measured.Audio++ == 0)
                firstAudio = static_cast<int>(i);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            ++measured.Subtitle;
            break;
        default:
            break;
        }
    }
    measured.Measured = firstVideo >= 0 ? firstVideo : firstAudio;
    PacketPtr packet(lib::av_packet_alloc());
    if (!packet)
        return "out of memory";
    int result = 0;
    while ((result = lib::av_read_frame(context, packet.get())) >= 0) {
        if (packet->stream_index == measured.Measured)
            measured.Time.Add(*packet);
        if (packet->stream_index == firstVideo)
            ++measured.VideoPackets;
        // Releases the packet's data before the next read reuses the packet; otherwise the data of
        // each one read would leak.
        lib::av_packet_unref(packet.get());
    }
    // av_read_frame also returns a negative value at the normal end, so only a code other than
    // AVERROR_EOF is a fault.
    if (result != AVERROR_EOF)
        return "cannot read to its end";
    return std::nullopt;
}

std::string Counts(int video, int audio, int subtitle)
{
    return std::to_string(video) + " video, " + std::to_string(audio) + " audio, " + std::to_string(subtitle)
        + " subtitle";
}

// Where 1 video and 1 sound stream are expected, a file with 1 video, 3 sound and 2 subtitle
// streams passes with AtLeast set and fails without it. The video count must match in both cases.
bool HoldsTheStreams(const TMeasured& measured, const TExpectedOutput& expected)
{
    if (expected.AtLeast)
        return measured.Video == expected.Video && measured.Audio >= expected.Audio;
    return measured.Video == expected.Video && measured.Audio == expected.Audio
        && measured.Subtitle == expected.Subtitle;
}

} // namespace

// A 60 s source at 25 frames a second, started at 10 s and limited to 20 s, has 50 s left, of
// which 20 s are kept: 500 frames and 20000 ms.
TExpectedOutput ExpectedOutputOf(const TTaskProfile& task, const TInputOptions& input, const TOutputOptions& output)
{
    TExpectedOutput expected;
    expected.Video = task.NoVideo ? 0 : 1;
    expected.Audio = task.NoAudio ? 0 : 1;
    expected.AtLeast = output.AllStreams;
    const TTimeLimits limits = LimitsOf(input, output);
    // A start past the source's end gives an empty span instead of a negative one.
    double spanS = std::max(task.DurationMs / 1000.0 - limits.StartS, 0.0);
    if (limits.LengthS)
        spanS = std::min(spanS, *limits.LengthS);
    // Without video or a known rate there are no frames to count, so Frames stays 0, FrameRate
    // stays empty and the span alone is the duration.
    if (task.NoVideo || task.FrameRate <= 0) {
        expected.DurationMs = std::llround(spanS * 1000);
        return expected;
    }
    const double rate = task.OutFrameRate > 0 ? task.OutFrameRate : task.FrameRate;
    // The source's own frame count is exact only if nothing cuts it or changes its rate; otherwise
    // the count is computed from the span. A frame limit caps either one.
    const bool sourceFrames = limits.StartS == 0 && !limits.LengthS && task.OutFrameRate == 0 && task.FrameCount > 0;
    expected.Frames = sourceFrames ? task.FrameCount : std::llround(spanS * rate);
    if (limits.Frames)
        expected.Frames = std::min(expected.Frames, *limits.Frames);
    // The duration is taken back from the whole frames: 10.01 s at 25 frames a second is 250
    // frames, so 10000 ms and not 10010.
    expected.DurationMs = std::llround(static_cast<double>(expected.Frames) * 1000.0 / rate);
    expected.FrameRate = task.OutFrameRate > 0 && !output.FrameRate.empty() && ReadRate(output.FrameRate) > 0
        ? RateText(ReadRate(output.FrameRate))
        : RateText(rate);
    return expected;
}

const char* OutputStateName(TOutputState state)
{
    switch (state) {
    case TOutputState::Ok:
        return "ok";
    case TOutputState::Missing:
        return "missing";
    case TOutputState::Bad:
        return "bad";
    }
    return "";
}

// Missing is returned only if there is no regular file of that name; whatever fails after that is
// Bad. Streams are compared before length because the length is measured on a stream that must
// first be one of those expected.
TOutputVerdict CheckOutput(
    const std::string& fileName, const TExpectedOutput& expected, bool countFrames, TLengthCheck length)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(fileName, error))
        return {TOutputState::Missing, "no file"};
    AVFormatContext* opened = nullptr;
    if (lib::avformat_open_input(&opened, fileName.c_str(), nullptr, nullptr) < 0)
        return {TOutputState::Bad, "cannot be opened"};
    // avformat_open_input frees its context itself when it fails, so ownership is taken only after
    // it succeeded.
    const InputFormatPtr context(opened);
    if (lib::avformat_find_stream_info(context.get(), nullptr) < 0)
        return {TOutputState::Bad, "its streams cannot be read"};
    TMeasured measured;
    if (const auto fault = Measure(context.get(), measured))
        return {TOutputState::Bad, *fault};
    if (!HoldsTheStreams(measured, expected))
        return {TOutputState::Bad, "holds " + Counts(measured.Video, measured.Audio, measured.Subtitle)
                + " streams instead of " + Counts(expected.Video, expected.Audio, expected.Subtitle)};
    // A file with neither video nor sound, such as subtitles alone, has no measured time, so its
    // stream counts are all that is checked.
    if (measured.Measured < 0)
        return {TOutputState::Ok, {}};
    if (length == TLengthCheck::None)
        return measured.Time.Packets > 0 ? TOutputVerdict {TOutputState::Ok, {}}
                                         : TOutputVerdict {TOutputState::Bad, "holds no packets"};
    const AVStream* stream = context->streams[measured.Measured];
    double toleranceMs = 0;
    // One frame for video: 40 ms at 25/1. For sound alone it is two coded frames: 2 * 1024 samples
    // at 44100 Hz are about 46.4 ms.
    if (expected.Video > 0) {
        const double rate = ReadRate(expected.FrameRate);
        toleranceMs = rate > 0 ? 1000.0 / rate : 0;
    } else {
        const int samples = stream->codecpar->frame_size > 0 ? stream->codecpar->frame_size : DefaultSoundFrameSamples;
        toleranceMs = stream->codecpar->sample_rate > 0
            ? SoundFramesOff * samples * 1000.0 / stream->codecpar->sample_rate
            : 0;
    }
    const double durationMs = measured.Time.Ms(stream->time_base);
    const double offMs = durationMs - static_cast<double>(expected.DurationMs);
    // A task's own check allows what the source's container may promise past
    // its last packet (Ogg's empty repeat pictures, which the demuxer drops).
    if (length == TLengthCheck::NotShorter)
        toleranceMs += PromisedPastPacketsMs;
    // At 25/1, Equal accepts up to 41 ms either way. NotShorter turns the sign around, so an
    // output may be up to 291 ms short and as much longer as it likes.
    if ((length == TLengthCheck::NotShorter ? -offMs : std::abs(offMs)) > toleranceMs + RoundingMs)
        return {TOutputState::Bad, "lasts " + std::to_string(std::llround(durationMs)) + " ms instead of "
                + std::to_string(expected.DurationMs) + " ms"};
    // Compares packets, not decoded pictures. It comes after the length, so a file that is clearly
    // cut short is reported by its time.
    if (countFrames && expected.Video > 0 && measured.VideoPackets != expected.Frames)
        return {TOutputState::Bad, "holds " + std::to_string(measured.VideoPackets) + " frames instead of "
                + std::to_string(expected.Frames)};
    return {TOutputState::Ok, {}};
}

} // namespace vidmorph
