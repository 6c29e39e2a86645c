#include "component/TaskProfile.h"

#include "probe/AVProbe.h"

#include <charconv>
#include <functional>
#include <sstream>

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
    const auto [wEnd, wError] = std::from_chars(text.data(), text.data() + x, w);
    const auto [hEnd, hError] = std::from_chars(text.data() + x + 1, end, h);
    if (wError == std::errc() && hError == std::errc() && wEnd == text.data() + x && hEnd == end && w > 0 && h > 0) {
        width = w;
        height = h;
    }
}

void ApplyVideoCodec(const std::string& codec, TTaskProfile& profile)
{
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
    stream.Dropped = stream.Dropped || disabled;
    if (!codec.empty())
        stream.Copied = codec == "copy";
}

// "KEY=VALUE" or "KEY" lines, in order.
void ForEachOptionLine(const std::string& lines, const std::function<void(const std::string&, const std::string&)>& each)
{
    std::istringstream stream(lines);
    std::string line;
    while (std::getline(stream, line)) {
        const size_t eq = line.find('=');
        each(line.substr(0, eq), eq == std::string::npos ? std::string() : line.substr(eq + 1));
    }
}

} // namespace

TTaskProfile SourceProfileOf(const TCustomAVProbe& probe)
{
    TTaskProfile profile;
    TFormatInfo format {};
    probe.GetFormatInfo(format);
    profile.DurationMs = format.Duration > 0 ? format.Duration / 1000 : 0;
    if (probe.FirstVideoStreamIndex < 0) {
        profile.NoVideo = true;
        return profile;
    }
    TVideoStreamInfo video {};
    probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
    profile.Width = video.Width;
    profile.Height = video.Height;
    profile.Decoder = video.CodecName;
    if (profile.DurationMs == 0 && video.DurationUs > 0)
        profile.DurationMs = video.DurationUs / 1000;
    return profile;
}

TTaskProfile TaskProfileOf(TTaskProfile source, const TOutputOptions& output)
{
    TTaskProfile profile = std::move(source);
    profile.NoVideo = profile.NoVideo || output.DisableVideo;
    ReadFrameSize(output.FrameSize, profile.OutWidth, profile.OutHeight);
    ApplyVideoCodec(output.VideoCodec, profile);
    ForEachOptionLine(output.ExtOptions, [&](const std::string& key, const std::string& value) {
        if (key == "vcodec")
            ApplyVideoCodec(value, profile);
        else if (key == "s")
            ReadFrameSize(value, profile.OutWidth, profile.OutHeight);
        else if (key == "vn")
            profile.NoVideo = true;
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
    const auto applyExtOptions = [&] {
        ForEachOptionLine(output.ExtOptions, [&](const std::string& key, const std::string& value) {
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
    if (!extOptionsOverRecords)
        applyExtOptions();
    applyRecord();
    if (extOptionsOverRecords)
        applyExtOptions();
    return video.Kept() && audio.Kept();
}

} // namespace vidmorph
