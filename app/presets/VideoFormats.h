#pragma once
// Output format presets: the "VideoFormat%d" sections of the settings file
// and of "VideoFormat.dat", the code tables that turn a preset into encoder
// names, and the building of a task's two option records from a preset and
// the user's choices. No toolkit here: the window's dialog and the CLI share it.
#include "app/presets/IniFile.h"
#include "app/presets/NamesInUse.h"
#include "component/FFmpegOptions.h"
#include "component/ProbeService.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vidmorph {

// The current preset: each field holds the value of the section's key of the same name.
struct TVideoFormats {
    std::string VideoFormat;
    std::string AudioFormat;
    std::string FrameSize;
    std::string VideoBitrate;
    std::string Framerate;
    std::string AudioBitrate;
    std::string SampleBitrate;
    int Channels = 1; // index in ChannelItems
    std::string IsPSP;
    int Edit = 1; // 0: the five lists other than the video bit rate are fixed
    std::string FileType;
    // What the preset's devices need of the video encoder; empty keeps the
    // source's picture format and the encoder's default profile.
    std::string PixelFormat;
    std::string Profile;
    // A constant quality (CRF, VBR quality) used instead of the bit rate; empty for none.
    std::string VideoQuality;
    std::string AudioQuality;
    int FastStart = 0; // 1: the MP4 index goes first, so that playing starts while downloading
    int AllStreams = 0; // 1: every audio and subtitle stream of the source, not only the first sound
};

// What the conversion options show when OK is pressed: each list's text
// (empty when nothing is selected), the channel list's index (-1 for none),
// and the output folder choices.
struct TConvertChoices {
    std::string FrameSize;
    std::string VideoBitrate;
    std::string Framerate;
    std::string AudioBitrate;
    std::string SampleBitrate;
    int ChannelIndex = -1;
    // The quality boxes, shown instead of the bit rate lists for a preset with a quality.
    std::string VideoQuality;
    std::string AudioQuality;
    bool ConvertToSamePath = true;
    bool Overwrite = false;
    std::string OutPath; // the output folder, or SameAsSourceFile
};

// What the records need to know about the source, as read by the probe.
struct TSourceInfo {
    std::string FileName;        // full path
    std::string ForceFormat;     // the input format the probe was told to use; empty for none
    int64_t AudioBitRate = 0;    // bits/s of the first audio stream
    int64_t VideoBitRate = 0;    // bits/s of the first video stream
    int Width = 0;               // of the first video stream, turned upright; 0 when unknown
    int Height = 0;
    int Rotation = 0;            // clockwise degrees the stored pictures are turned by to stand upright
};

inline TSourceInfo SourceOf(const TProbeReading& reading)
{
    return {reading.FileName, reading.ForceFormat, reading.AudioBitRate, reading.VideoBitRate, reading.Width,
        reading.Height, reading.Rotation};
}

struct TVideoCodecChoice {
    std::string Codec;
    std::string Tag;
};

// The constant qualities an encoder takes, from Min to Max; none when Max < Min.
struct TQualityRange {
    double Min = 0;
    double Max = -1;
};

// Codes that keep a stream as it is, and that leave a stream out.
inline constexpr const char* StreamCopyCode = "copy";
inline constexpr const char* NoStreamCode = "none";

std::string PresetSection(int index);

// Every key of the preset at index (missing keys read as their defaults).
TVideoFormats ReadVideoFormat(const TIniFile& file, int index);
// Why the preset cannot be used, naming its title and the key at fault: a
// code without an encoder, a picture format, profile or quality its
// encoder does not take, or all streams asked of a container that cannot
// hold them. Empty for a usable preset.
std::string PresetProblem(const TVideoFormats& formats, const std::string& title);

// Only "FrameSize", "VideoBitrate", "Framerate" and "VideoQuality": the video restore button.
void ReadVideoDefaults(const TIniFile& file, int index, TVideoFormats& formats);
// Only "AudioBitrate", "SampleBitrate", "Channels" and "AudioQuality": the audio restore button.
void ReadAudioDefaults(const TIniFile& file, int index, TVideoFormats& formats);

// The "Title" of each of the "FormatNum" preset sections, in order.
std::vector<std::string> ReadPresetTitles(const TIniFile& settings);

// Codes compare without regard to case; an unknown code selects nothing.
TVideoCodecChoice VideoCodecOfCode(const std::string& code);
std::string AudioCodecOfCode(const std::string& code);

// The quality the encoder of a code takes (for the dialog's quality boxes).
TQualityRange VideoQualityRange(const std::string& code);
TQualityRange AudioQualityRange(const std::string& code);

// 1 vcd, 2 svcd, 3 dvd for a type text found inside ".vcd.svcd.dvd"; 0 otherwise.
int DiscTargetOfType(const std::string& fileType);

// The output record of a task, including its file name (which is checked
// against existing files unless choices.Overwrite, and always against the
// files of the batch, namesInUse: the other tasks' outputs and every input,
// compared as files, not as texts).
TOutputOptions GetOutputOptions(const TVideoFormats& formats, const TConvertChoices& choices,
    const TSourceInfo& source, const TNamesInUse& namesInUse = {});
TInputOptions GetInputOptions(const TSourceInfo& source);

// Stores the choices as the defaults: the parameters into the preset's
// section and the selection and output folder into "Options".
void SaveSettings(TIniFile& settings, int presetIndex, const TConvertChoices& choices);
// Only the first half of SaveSettings: the parameters into the preset's section.
void SavePresetParameters(TIniFile& settings, int presetIndex, const TConvertChoices& choices);

} // namespace vidmorph
