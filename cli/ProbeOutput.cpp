/*
 * Turns what a probe knows of one media file into a single line of JSON. ProbeLine loads the file,
 * copies the counts and indices the probe holds itself, then has it fill a plain struct for the
 * container and for the first video and first audio stream. Small helpers turn each struct into a
 * nested object. The load has to come first and the close last, since every read in between is of
 * the loaded file.
 */
#include "cli/ProbeOutput.h"

#include "cli/CliOptions.h"
#include "component/Json.h"

namespace vidmorph::cli {

namespace {

// Stops at the first zero byte or at the end of the array, so a text that fills its array is never
// read past it: {'a','b','c','d'} gives four characters. N is deduced, so a plain pointer does not
// compile here.
template <size_t N>
std::string Text(const char (&buffer)[N])
{
    size_t length = 0;
    while (length < N && buffer[length] != '\0')
        ++length;
    return std::string(buffer, length);
}

TJson FormatJson(const TFormatInfo& info)
{
    return TJsonObject()
        .Add("StartTime", info.StartTime)
        .Add("Duration", info.Duration)
        .Add("BitRate", info.BitRate)
        .Add("Timestamp", info.Timestamp)
        .Add("Title", Text(info.Title))
        .Add("Author", Text(info.Author))
        .Add("Rights", Text(info.Rights))
        .Add("Comment", Text(info.Comment))
        .Add("Album", Text(info.Album))
        .Add("Year", info.Year)
        .Add("Track", info.Track)
        .Add("Genre", Text(info.Genre))
        .Json();
}

// The frame rate goes out as its two integers, so a rate such as 30000/1001 stays exact.
TJson VideoJson(const TVideoStreamInfo& info)
{
    return TJsonObject()
        .Add("Language", Text(info.Language))
        .Add("CodecName", Text(info.CodecName))
        .Add("StartTime", info.StartTime)
        .Add("StartTimeUs", info.StartTimeUs)
        .Add("Duration", info.Duration)
        .Add("DurationUs", info.DurationUs)
        .Add("BitRate", info.BitRate)
        .Add("Height", info.Height)
        .Add("Width", info.Width)
        .Add("DisplayAspectRatio", static_cast<double>(info.DisplayAspectRatio))
        .Add("PixelFormat", info.PixelFormat)
        .Add("FrameRateNum", info.FrameRateNum)
        .Add("FrameRateDen", info.FrameRateDen)
        .Add("Rotation", info.Rotation)
        .Json();
}

TJson AudioJson(const TAudioStreamInfo& info)
{
    return TJsonObject()
        .Add("Language", Text(info.Language))
        .Add("CodecName", Text(info.CodecName))
        .Add("StartTime", info.StartTime)
        .Add("StartTimeUs", info.StartTimeUs)
        .Add("Duration", info.Duration)
        .Add("DurationUs", info.DurationUs)
        .Add("BitRate", info.BitRate)
        .Add("Channels", info.Channels)
        .Add("SampleRate", info.SampleRate)
        .Add("SampleFormat", info.SampleFormat)
        .Json();
}

} // namespace

// The file is opened by its absolute name, but both kinds of line carry fileName as given, so a
// reader can match them to its own arguments.
std::string ProbeLine(TAVProbe& probe, const std::string& fileName, bool& failed)
{
    failed = !probe.LoadFile(AbsoluteFileName(fileName), "");
    if (failed)
        return TJsonObject().Add("file", fileName).Add("error", probe.LastErrMsg).Text();
    TJsonObject line;
    line.Add("file", fileName)
        .Add("StreamCount", probe.StreamCount)
        .Add("VideoStreamCount", probe.VideoStreamCount)
        .Add("AudioStreamCount", probe.AudioStreamCount)
        .Add("SubtitleStreamCount", probe.SubtitleStreamCount)
        .Add("FirstVideoStreamIndex", probe.FirstVideoStreamIndex)
        .Add("FirstAudioStreamIndex", probe.FirstAudioStreamIndex)
        .Add("FileSize", probe.GetFileSize());
    // Braces zero the struct: a field the probe leaves alone prints as 0 or an empty text, not as
    // stray memory.
    TFormatInfo format {};
    probe.GetFormatInfo(format);
    line.Add("format", FormatJson(format));
    // 0 is a valid stream index. With a negative one the "video" key is left out altogether;
    // "audio" follows the same rule.
    if (probe.FirstVideoStreamIndex >= 0) {
        TVideoStreamInfo video {};
        probe.GetVideoStreamInfo(probe.FirstVideoStreamIndex, video);
        line.Add("video", VideoJson(video));
    }
    if (probe.FirstAudioStreamIndex >= 0) {
        TAudioStreamInfo audio {};
        probe.GetAudioStreamInfo(probe.FirstAudioStreamIndex, audio);
        line.Add("audio", AudioJson(audio));
    }
    probe.Close();
    return line.Text();
}

} // namespace vidmorph::cli
