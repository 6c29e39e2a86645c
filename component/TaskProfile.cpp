/*
 * Builds the planner's picture of a task in two steps. SourceProfileOf reads duration, size,
 * decoder and frame data from a probe; TaskProfileOf takes that profile by value and lays an
 * output record over it, fields first and extra options after, so that the later setting wins.
 * CopiesEveryStream stands apart: it needs no probe, and its caller chooses which of the two
 * counts last. Text that cannot be parsed leaves a picture size as it was but turns a frame rate
 * into -1.
 */
#include "component/TaskProfile.h"

#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "engine/ClockWrap.h"
#include "probe/AVProbe.h"

#include <charconv>
#include <cmath>

namespace vidmorph {

namespace {

// "WxH", or nothing for any other text (a name like "same as source").
void ReadFrameSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return;
    int w = 0;
    int h = 0;
    const char* end = text.data() + text.size();
    // Each number must fill its side of the "x" to the last character, and both must be positive
    // before either result is written: "1280x720" is taken, while "1280x720p" or "0x720" changes
    // nothing.
    const auto [wEnd, wError] = std::from_chars(text.data(), text.data() + x, w);
    const auto [hEnd, hError] = std::from_chars(text.data() + x + 1, end, h);
    if (wError == std::errc() && hError == std::errc() && wEnd == text.data() + x && hEnd == end && w > 0 && h > 0) {
        width = w;
        height = h;
    }
}

// "30", "29.97" or "30000/1001"; -1 for any other text.
double ReadFrameRate(const std::string& text)
{
    const size_t slash = text.find('/');
    // Without a slash, substr(0, npos) is the whole text, so plain rates pass through the same
    // parse. "30000/1001" gives 30000 / 1001, about 29.97; "30/" fails on its empty divisor and
    // gives -1.
    const std::string num = text.substr(0, slash);
    const char* end = num.data() + num.size();
    double value = 0;
    const auto [numEnd, numError] = std::from_chars(num.data(), end, value);
    if (numError != std::errc() || numEnd != end || value <= 0)
        return -1;
    if (slash == std::string::npos)
        return value;
    const std::string den = text.substr(slash + 1);
    double divisor = 0;
    const auto [denEnd, denError] = std::from_chars(den.data(), den.data() + den.size(), divisor);
    return denError == std::errc() && denEnd == den.data() + den.size() && divisor > 0 ? value / divisor : -1;
}

// Options that keep only part of the source's time or move it.
bool TrimsTime(const std::string& key)
{
    return key == "ss" || key == "t" || key == "vframes" || key == "itsoffset" || key == "itsscale"
        || key == "timestamp";
}

// The numbers of the key frames among the stream's frames, when the
// demuxer's index lists every frame (as MP4's does) in decoding order; a
// key frame of a closed group is shown as the first of the frames from it
// on, so its place in decoding order is its number. Empty for an index that
// lists only some frames or none.
std::vector<int64_t> KeyFramesOf(AVStream* stream, int64_t expectedFrames)
{
    std::vector<int64_t> keys;
    const int entries = lib::avformat_index_get_entries_count(stream);
    int64_t frame = 0;
    for (int i = 0; i < entries; ++i) {
        const AVIndexEntry* entry = lib::avformat_index_get_entry(stream, i);
        // Discarded entries get no number, or every later key frame would be numbered too high:
        // key, discarded, other, key gives 0 and 2.
        if (entry->flags & AVINDEX_DISCARD_FRAME)
            continue;
        if (entry->flags & AVINDEX_KEYFRAME)
            keys.push_back(frame);
        ++frame;
    }
    // A count off by more than a frame or two is an index of key frames only.
    if (expectedFrames <= 0 || std::llabs(frame - expectedFrames) > 2)
        keys.clear();
    // An index of 10 entries for 250 expected frames is off by 240, so the list comes back empty;
    // 249 entries would still pass.
    return keys;
}

// Prefers the average rate and falls back to r_frame_rate; 0 means neither is usable, which
// ReadFrames takes as its sign to stop.
double StreamFrameRate(const AVStream* stream)
{
    const AVRational rate = stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0 ? stream->avg_frame_rate
                                                                                              : stream->r_frame_rate;
    return rate.num > 0 && rate.den > 0 ? static_cast<double>(rate.num) / rate.den : 0;
}

// Needs a valid FirstVideoStreamIndex and profile.DurationMs already filled in, since the frame
// count may be estimated from it.
void ReadFrames(const TCustomAVProbe& probe, TTaskProfile& profile)
{
    AVFormatContext* context = probe.FormatContext;
    AVStream* stream = context->streams[probe.FirstVideoStreamIndex];
    profile.FrameRate = StreamFrameRate(stream);
    if (profile.FrameRate <= 0)
        return;
    if (stream->r_frame_rate.num > 0 && stream->r_frame_rate.den > 0)
        profile.BaseFrameRate = av_q2d(stream->r_frame_rate);
    // The container's own count goes first. Otherwise 10010 ms at 30000/1001 gives 10.01 * 29.97,
    // rounded to 300 frames.
    profile.FrameCount = stream->nb_frames > 0 ? stream->nb_frames
                                               : std::llround(profile.DurationMs / 1000.0 * profile.FrameRate);
    profile.KeyFrames = KeyFramesOf(stream, profile.FrameCount);
    const int64_t fileStart = PresentationStartUs(context);
    // The start is rescaled to microseconds and counted from the file's start: 3003 in units of
    // 1/90000 is 33367 with a fileStart of 0. A stream that begins before the file's start counts
    // as 0.
    if (stream->start_time != AV_NOPTS_VALUE)
        profile.FirstFrameUs = std::max<int64_t>(
            lib::av_rescale_q(stream->start_time, stream->time_base, AVRational {1, AV_TIME_BASE}) - fileStart, 0);
}

void ApplyVideoCodec(const std::string& codec, TTaskProfile& profile)
{
    // An empty name keeps the earlier choice. A real codec name after "copy" undoes the copy, and
    // "copy" clears the encoder.
    if (codec.empty())
        return;
    profile.VideoCopied = codec == "copy";
    profile.Encoder = profile.VideoCopied ? std::string() : codec;
}

// Whether a kind of stream (video or audio) is copied or dropped.
struct TStreamCopy {
    bool Copied = false;
    bool Dropped = false;
    bool Kept() const { return Copied || Dropped; }
};

void ApplyRecordCodec(const std::string& codec, bool disabled, TStreamCopy& stream)
{
    // Dropping only accumulates, so a record that leaves the stream enabled cannot undo an earlier
    // "vn" or "an"; the codec, when named, replaces the earlier choice.
    stream.Dropped = stream.Dropped || disabled;
    if (!codec.empty())
        stream.Copied = codec == "copy";
}

} // namespace

TTaskProfile SourceProfileOf(const TCustomAVProbe& probe)
{
    TTaskProfile profile;
    TFormatInfo format {};
    probe.GetFormatInfo(format);
    profile.DurationMs = format.Duration > 0 ? format.Duration / 1000 : 0;
    profile.NoAudio = probe.FirstAudioStreamIndex < 0;
    // Must return before ReadFrames, which uses the index to reach into the stream array.
    if (probe.FirstVideoStreamIndex < 0) {
        profile.NoVideo = true;
        return profile;
    }
    TVideoStreamInfo video {};
    probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
    profile.Width = video.Width;
    profile.Height = video.Height;
    profile.Decoder = video.CodecName;
    // The video stream's duration stands in when the format gives none, and has to be set before
    // ReadFrames estimates a count from it.
    if (profile.DurationMs == 0 && video.DurationUs > 0)
        profile.DurationMs = video.DurationUs / 1000;
    ReadFrames(probe, profile);
    return profile;
}

TTaskProfile TaskProfileOf(TTaskProfile source, const TOutputOptions& output)
{
    TTaskProfile profile = std::move(source);
    profile.NoVideo = profile.NoVideo || output.DisableVideo;
    profile.NoAudio = profile.NoAudio || output.DisableAudio;
    ReadFrameSize(output.FrameSize, profile.OutWidth, profile.OutHeight);
    ApplyVideoCodec(output.VideoCodec, profile);
    // An empty rate keeps the profile's value, whereas an unreadable one becomes -1, on which
    // LengthPromised refuses to promise a length.
    if (!output.FrameRate.empty())
        profile.OutFrameRate = ReadFrameRate(output.FrameRate);
    // Runs after the fields so that options override them: VideoCodec "libx264" with the option
    // vcodec=copy ends as copied with no encoder. The flags for missing streams and trimming are
    // only ever set here, not cleared.
    ForEachExtOption(output.ExtOptions, [&](const std::string& key, const std::string& value) {
        if (key == "vcodec")
            ApplyVideoCodec(value, profile);
        else if (key == "s")
            ReadFrameSize(value, profile.OutWidth, profile.OutHeight);
        else if (key == "vn")
            profile.NoVideo = true;
        else if (key == "an")
            profile.NoAudio = true;
        else if (key == "r")
            profile.OutFrameRate = ReadFrameRate(value);
        else if (TrimsTime(key))
            profile.Trimmed = true;
    });
    return profile;
}

bool CopiesEveryStream(const TOutputOptions& output, bool extOptionsOverRecords)
{
    TStreamCopy video;
    TStreamCopy audio;
    const auto applyRecord = [&] {
        ApplyRecordCodec(output.VideoCodec, output.DisableVideo, video);
        ApplyRecordCodec(output.AudioCodec, output.DisableAudio, audio);
    };
    // Unlike the record's codec fields, an empty "vcodec" or "acodec" value here clears Copied.
    const auto applyExtOptions = [&] {
        ForEachExtOption(output.ExtOptions, [&](const std::string& key, const std::string& value) {
            if (key == "vcodec")
                video.Copied = value == "copy";
            else if (key == "acodec")
                audio.Copied = value == "copy";
            else if (key == "vn")
                video.Dropped = true;
            else if (key == "an")
                audio.Dropped = true;
        });
    };
    // The options are applied once, before or after the record. With VideoCodec "copy" and the
    // option vcodec=libx264, the video counts as copied when the record comes last and as encoded
    // when the options do.
    if (!extOptionsOverRecords)
        applyExtOptions();
    applyRecord();
    if (extOptionsOverRecords)
        applyExtOptions();
    // A kind that is neither copied nor disabled fails the test, so an empty record gives false.
    return video.Kept() && audio.Kept();
}

} // namespace vidmorph
