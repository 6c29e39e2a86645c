#include "engine/InputReach.h"

#include "binding/AVUtilHlpr.h"

#include <algorithm>

namespace vidmorph {

namespace {

constexpr AVRational Microseconds {1, AV_TIME_BASE};
// A sound encoder's frame when the stream does not give its own: AAC's.
constexpr int DefaultSoundFrameSamples = 1024;
// As an output's check allows: one picture (and the pictures a reordered
// stream holds back), or two coded sound frames, and the rounding of whole
// milliseconds.
constexpr int SoundFramesOff = 2;
constexpr int64_t ContainerSlackUs = 250000;
constexpr int64_t RoundingUs = 1000;

bool Read(const AVStream* stream)
{
    return stream->discard < AVDISCARD_ALL && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

int64_t FileStartUs(const AVFormatContext* ic)
{
    return ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0;
}

// Where the container says the streams that are read end, after the file's
// start; 0 when it does not say. Streams left unread (no video wanted, say)
// may be the longest: the file's duration then counts only when the
// streams that are read give durations of their own.
int64_t PromisedUs(const AVFormatContext* ic)
{
    if (ic->duration <= 0 || ic->duration == AV_NOPTS_VALUE
        || ic->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
        return 0;
    const auto unread = [](const AVStream* stream) {
        return stream->discard >= AVDISCARD_ALL && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
    };
    if (std::none_of(ic->streams, ic->streams + ic->nb_streams, unread))
        return ic->duration;
    int64_t streamsEnd = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* stream = ic->streams[i];
        if (!Read(stream))
            continue;
        if (stream->duration <= 0 || stream->duration == AV_NOPTS_VALUE || stream->start_time == AV_NOPTS_VALUE)
            return 0;
        streamsEnd = std::max(streamsEnd,
            lib::av_rescale_q(stream->start_time + stream->duration, stream->time_base, Microseconds) - FileStartUs(ic));
    }
    return streamsEnd;
}

// The largest step of the streams that are read: one picture, or two coded
// sound frames.
int64_t ToleranceUs(const AVFormatContext* ic)
{
    int64_t step = 0;
    for (unsigned i = 0; i < ic->nb_streams; ++i) {
        const AVStream* stream = ic->streams[i];
        if (!Read(stream))
            continue;
        const AVCodecParameters* parameters = stream->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0
                ? stream->avg_frame_rate
                : stream->r_frame_rate;
            // A reordered stream's times may lie its delay in pictures off.
            if (rate.num > 0 && rate.den > 0)
                step = std::max(step,
                    lib::av_rescale(AV_TIME_BASE, int64_t(rate.den) * (1 + std::max(parameters->video_delay, 0)), rate.num));
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && parameters->sample_rate > 0) {
            const int samples = parameters->frame_size > 0 ? parameters->frame_size : DefaultSoundFrameSamples;
            step = std::max(step, lib::av_rescale(int64_t(SoundFramesOff) * samples, AV_TIME_BASE, parameters->sample_rate));
        }
    }
    // A container's end may lie a few pictures past its last packet (Ogg's
    // empty repeat pictures are dropped by the demuxer): no cut download
    // ends that close to its promise.
    return step + RoundingUs + ContainerSlackUs;
}

} // namespace

void NoteInputReach(TInputFileEntry& file, const AVFormatContext* ic, const AVPacket* packet)
{
    if (packet->stream_index < 0 || static_cast<unsigned>(packet->stream_index) >= ic->nb_streams)
        return;
    const int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (time == AV_NOPTS_VALUE || time > INT64_MAX / 2)
        return;
    const int64_t end = time + std::clamp<int64_t>(packet->duration, 0, INT64_MAX / 4);
    const AVRational base = ic->streams[packet->stream_index]->time_base;
    file.ReachedUs = std::max(file.ReachedUs, lib::av_rescale_q(end, base, Microseconds) - FileStartUs(ic));
}

std::string EarlyInputEndText(const TCustomFFmpeg& engine, const TTranscodeTables& tables)
{
    for (int file = 0; file < engine.InputFileCount; ++file) {
        if (!tables.InputFiles[file].EofReached)
            return {};
    }
    for (int file = 0; file < engine.InputFileCount; ++file) {
        const AVFormatContext* ic = engine.InputFiles[file].get();
        int64_t endUs = PromisedUs(ic);
        if (endUs <= 0)
            continue;
        if (engine.RecordingTime != NoRecordingLimit && engine.StartTime <= INT64_MAX - engine.RecordingTime)
            endUs = std::min(endUs, engine.StartTime + engine.RecordingTime);
        const int64_t reachedUs = std::max<int64_t>(tables.InputFiles[file].ReachedUs, 0);
        if (reachedUs + ToleranceUs(ic) < endUs)
            return FormatText("the input ends at %.1f s of %.1f s; the file may be incomplete",
                static_cast<double>(reachedUs) / AV_TIME_BASE, static_cast<double>(endUs) / AV_TIME_BASE);
    }
    return {};
}

} // namespace vidmorph
