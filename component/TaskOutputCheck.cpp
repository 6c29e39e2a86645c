#include "component/TaskOutputCheck.h"

#include "component/OutputCheck.h"
#include "component/TaskProfile.h"

#include <algorithm>

namespace vidmorph {

namespace {

struct TStreamCounts {
    int Video = 0;
    int Audio = 0;
};

TStreamCounts CountStreams(const AVFormatContext* context)
{
    TStreamCounts counts;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            ++counts.Video;
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            ++counts.Audio;
    }
    return counts;
}

// Whether the output's length follows from the source's time: not when the
// source's duration is unknown or only estimated from its bit rate, when the
// run corrected jumps in its timestamps, nor when something other than the
// time ends or stretches the output (a size limit, the shortest stream, a
// time scale, a limit on sound frames), nor for copied pictures cut at a
// start time (they start at a key frame).
bool LengthPromised(const TFFmpeg& task, const TTaskProfile& profile)
{
    const AVFormatContext* input = task.InputFiles[0].get();
    if (profile.DurationMs <= 0 || profile.OutFrameRate < 0 || !input
        || input->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE || task.TimestampJumps > 0)
        return false;
    if (task.LimitFileSize > 0 || task.Shortest)
        return false;
    if (std::any_of(task.MaxFrames.begin() + 1, task.MaxFrames.end(), [](int limit) { return limit != 2147483647; }))
        return false;
    for (const auto& scales : task.InputTsScale) {
        if (std::any_of(scales.begin(), scales.end(), [](double scale) { return scale != 0 && scale != 1; }))
            return false;
    }
    return !(profile.VideoCopied && task.StartTime > 0);
}

const AVStream* FirstStream(const AVFormatContext* context, AVMediaType type)
{
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return stream;
    }
    return nullptr;
}

// The input's only stream of that kind, which the output's must come from;
// none where there are several (programs, other angles or languages).
const AVStream* OnlyStream(const AVFormatContext* context, AVMediaType type)
{
    const AVStream* found = nullptr;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* stream = context->streams[i];
        if (stream->codecpar->codec_type != type || (stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            continue;
        if (found)
            return nullptr;
        found = stream;
    }
    return found;
}

double StreamMs(const AVStream* stream, int64_t value)
{
    return static_cast<double>(value) * 1000.0 * stream->time_base.num / stream->time_base.den;
}

// The source's time as far as the stream whose time the output's check
// measures goes: the pictures count from the first picture (a video that
// starts after the sound starts late in the output too) up to the end of
// their own stream, by its frame count where the container keeps one; the
// sound to its end, from the start of the file (a late start is filled).
double StreamStartMs(const AVFormatContext* input, const AVStream* stream)
{
    const double fileStartMs = input->start_time != AV_NOPTS_VALUE ? input->start_time / 1000.0 : 0;
    return stream->start_time != AV_NOPTS_VALUE ? StreamMs(stream, stream->start_time) - fileStartMs : 0;
}

void TakeStreamTime(const AVFormatContext* input, const AVStream* stream, bool video, TTaskProfile& profile,
    double startMs)
{
    const double streamStartMs = StreamStartMs(input, stream);
    double endMs = static_cast<double>(profile.DurationMs);
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        endMs = streamStartMs + StreamMs(stream, stream->duration);
    profile.FrameCount = 0;
    // The engine reads pictures at the container's rate, not at their average.
    const AVRational rate = stream->r_frame_rate;
    if (video && rate.num > 0 && rate.den > 0)
        profile.FrameRate = static_cast<double>(rate.num) / rate.den;
    if (video && stream->nb_frames > 0 && profile.FrameRate > 0) {
        // Pictures that share a time (recordings joined where they overlap)
        // count more frames than the stream lasts: its duration holds then.
        const double countedEndMs = streamStartMs + static_cast<double>(stream->nb_frames) * 1000.0 / profile.FrameRate;
        if (stream->duration <= 0 || countedEndMs <= endMs) {
            profile.FrameCount = stream->nb_frames;
            endMs = countedEndMs;
        }
    }
    if (video)
        endMs -= std::max(streamStartMs - startMs, 0.0);
    profile.DurationMs = std::llround(std::max(endMs, 0.0));
}

std::string RateOf(const AVStream* stream)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                             : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? std::to_string(rate.num) + "/" + std::to_string(rate.den) : std::string();
}

} // namespace

std::string TaskOutputFault(const TFFmpeg& task, int file, const std::string& writtenName)
{
    if (!task.HasInputRecord || !task.HasOutputRecord || task.InputFileCount != 1
        || task.OutputTargets[file].FinalName != task.OutputFileName)
        return {};
    const TStreamCounts counts = CountStreams(task.OutputFiles[file].get());
    TTaskProfile profile = TaskProfileOf(task.SourceProfile, task.OutputOptions);
    profile.NoVideo = counts.Video == 0;
    profile.NoAudio = counts.Audio == 0;
    const bool promised = LengthPromised(task, profile);
    const AVFormatContext* input = task.InputFiles[0].get();
    const AVStream* measured = OnlyStream(input, counts.Video > 0 ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO);
    // A stream that starts past the file's end is a jump the run corrected.
    if (measured && StreamStartMs(input, measured) > static_cast<double>(profile.DurationMs))
        measured = nullptr;
    // Sound alone from a film whose container keeps no length per stream
    // (Matroska): the file's length is the pictures', not the sound's.
    if (measured && counts.Video == 0 && measured->duration <= 0 && FirstStream(input, AVMEDIA_TYPE_VIDEO))
        measured = nullptr;
    if (promised && measured)
        TakeStreamTime(input, measured, counts.Video > 0, profile, task.StartTime / 1000.0);
    TExpectedOutput expected = ExpectedOutputOf(profile, task.InputOptions, task.OutputOptions);
    // The task promised the pictures and sounds it wrote; subtitles depend
    // on what the source holds in the time converted.
    expected.Video = counts.Video;
    expected.Audio = counts.Audio;
    expected.AtLeast = true;
    // One picture of the output, as it was written, is the tolerance.
    if (const AVStream* video = FirstStream(task.OutputFiles[file].get(), AVMEDIA_TYPE_VIDEO);
        video && !RateOf(video).empty())
        expected.FrameRate = RateOf(video);
    // An encoder's padding or a container's rounding may lengthen an output
    // a little; what the check is for is an output cut short.
    const TOutputVerdict verdict = CheckOutput(
        writtenName, expected, false, promised && measured ? TLengthCheck::NotShorter : TLengthCheck::None);
    return verdict.State == TOutputState::Ok ? std::string() : verdict.Reason;
}

} // namespace vidmorph
