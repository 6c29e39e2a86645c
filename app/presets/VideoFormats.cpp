#include "app/presets/VideoFormats.h"

#include "app/presets/ChoiceLists.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <utility>

namespace vidmorph {

namespace {

// The native AAC encoder replaced "libfaac", which current libraries no longer have.
constexpr const char* AacEncoder = "aac";

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int IntegerOr(const std::string& text, int def)
{
    int value = def;
    return TryParseInt(text, value) ? value : def;
}

bool IsSameAsSource(const std::string& text)
{
    return text == SameAsSourceFile;
}

std::string WithoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

struct TOutputType {
    std::vector<std::string> Types;
    std::function<void(TOutputOptions&, std::string& suffix)> Apply;
};

// Checked in order; only the first row whose type matches applies.
const std::vector<TOutputType>& OutputTypes()
{
    static const std::vector<TOutputType> types {
        { { ".flv", ".swf" }, [](TOutputOptions& o, std::string&) {
             const int rate = o.AudioSampleRate;
             if (rate != 11025 && rate != 22050 && rate != 44100)
                 o.AudioSampleRate = 22050;
         } },
        { { ".ogg" }, [](TOutputOptions& o, std::string&) {
             o.VideoCodec = "libtheora";
             o.AudioCodec = "flac";
         } },
        { { ".psp" }, [](TOutputOptions& o, std::string& suffix) {
             o.FileFormat = "psp";
             o.VideoCodec = "mpeg4";
             o.AudioCodec = AacEncoder;
             o.AudioSampleRate = 24000;
             o.FrameRate = "15000/1001";
             suffix = "_psp.mp4";
         } },
        { { ".ipod" }, [](TOutputOptions& o, std::string& suffix) {
             o.VideoCodec = "mpeg4";
             o.AudioCodec = AacEncoder;
             o.FrameSize = "320x240";
             suffix = "_ipod.mp4";
         } },
        { { ".rm10" }, [](TOutputOptions& o, std::string& suffix) {
             o.VideoCodec = "rv10";
             suffix = "_rv10.rm";
         } },
        { { ".rm20" }, [](TOutputOptions& o, std::string& suffix) {
             o.VideoCodec = "rv20";
             suffix = "_rv20.rm";
         } },
        { { ".mp4", ".wmv" }, [](TOutputOptions&, std::string&) { } },
        { { ".mkv" }, [](TOutputOptions& o, std::string&) { o.VideoCodec = "libx264"; } },
        { { ".wma" }, [](TOutputOptions& o, std::string&) {
             o.DisableVideo = true;
             o.AudioCodec = "wmav2";
         } },
        { { ".3gp" }, [](TOutputOptions& o, std::string&) {
             if (o.AudioBitrate <= 32000)
                 o.AudioBitrate = 12200;
         } },
    };
    return types;
}

// Applies the first matching row of the output types; the disc types come last.
void ApplyOutputType(const std::string& fileType, TOutputOptions& options, std::string& suffix)
{
    for (const auto& type : OutputTypes()) {
        if (std::find(type.Types.begin(), type.Types.end(), fileType) != type.Types.end()) {
            type.Apply(options, suffix);
            return;
        }
    }
    if (const int target = DiscTargetOfType(fileType); target != 0) {
        options.Target = target;
        options.TargetNorm = 0;
        options.TargetDefaultNorm = 1;
    }
}

std::string DiscSuffix(const std::string& fileType)
{
    const std::string name = fileType.starts_with('.') ? fileType.substr(1) : fileType;
    return "_" + name + "_auto.mpg";
}

std::string OutputBaseName(const TConvertChoices& choices, const std::string& sourceFile)
{
    const std::filesystem::path source(sourceFile);
    if (IsSameAsSource(choices.OutPath))
        return (source.parent_path() / source.stem()).string();
    std::string folder = choices.OutPath;
    if (!folder.empty() && !folder.ends_with('/'))
        folder += '/';
    return folder + source.stem().string();
}

// File systems take names of up to 255 bytes: a source whose name is near
// that gets it shortened, on a character boundary, to make room for the
// ending the output name adds.
std::string FittingName(const std::string& base, const std::string& ending)
{
    constexpr size_t MaxNameBytes = 255;
    const size_t slash = base.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (base.size() - nameStart + ending.size() <= MaxNameBytes)
        return base + ending;
    size_t keep = ending.size() < MaxNameBytes ? MaxNameBytes - ending.size() : 0;
    while (keep > 0 && (static_cast<unsigned char>(base[nameStart + keep]) & 0xC0) == 0x80)
        --keep;
    return base.substr(0, nameStart + keep) + ending;
}

// base_(new)suffix, or with a running number when that is another task's
// output or input, or exists and must not be overwritten. Overwriting never
// reaches a file of the batch: another task's output would be replaced by
// this one, and an input not yet read would be lost.
std::string OutputFileName(const std::string& base, const std::string& suffix, bool overwrite,
    const TNamesInUse& namesInUse)
{
    // A name whose state cannot be read is not taken here: creating the
    // output then fails with the system's reason.
    const auto taken = [&](const std::string& name) {
        std::error_code error;
        return namesInUse.Contains(name) || (!overwrite && std::filesystem::exists(name, error));
    };
    std::string name = FittingName(base, "_(new)" + suffix);
    for (int n = 1; taken(name); ++n)
        name = FittingName(base, "_(new_" + std::to_string(n) + ")" + suffix);
    return name;
}

} // namespace

std::string PresetSection(int index)
{
    return "VideoFormat" + std::to_string(index);
}

TVideoFormats ReadVideoFormat(const TIniFile& file, int index)
{
    const std::string section = PresetSection(index);
    TVideoFormats formats;
    formats.VideoFormat = file.ReadString(section, "VideoFormat", "");
    formats.AudioFormat = file.ReadString(section, "AudioFormat", "");
    formats.IsPSP = file.ReadString(section, "IsPSP", "");
    formats.Edit = file.ReadInteger(section, "Edit", 1);
    formats.FileType = file.ReadString(section, "FileType", "");
    ReadVideoDefaults(file, index, formats);
    ReadAudioDefaults(file, index, formats);
    return formats;
}

void ReadVideoDefaults(const TIniFile& file, int index, TVideoFormats& formats)
{
    const std::string section = PresetSection(index);
    formats.FrameSize = file.ReadString(section, "FrameSize", "");
    formats.VideoBitrate = file.ReadString(section, "VideoBitrate", "");
    formats.Framerate = file.ReadString(section, "Framerate", "");
}

void ReadAudioDefaults(const TIniFile& file, int index, TVideoFormats& formats)
{
    const std::string section = PresetSection(index);
    formats.AudioBitrate = file.ReadString(section, "AudioBitrate", "");
    formats.SampleBitrate = file.ReadString(section, "SampleBitrate", "");
    formats.Channels = file.ReadInteger(section, "Channels", 1);
}

std::vector<std::string> ReadPresetTitles(const TIniFile& settings)
{
    const int count = settings.ReadInteger("Options", "FormatNum", 0);
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i)
        titles.push_back(settings.ReadString(PresetSection(i), "Title", ""));
    return titles;
}

TVideoCodecChoice VideoCodecOfCode(const std::string& code)
{
    static const std::vector<std::pair<std::string, TVideoCodecChoice>> table {
        { "divx", { "mpeg4", "DIVX" } }, { "xvid", { "libxvid", "" } }, { "x264", { "libx264", "" } },
        { "mp4", { "mpeg4", "" } }, { "h264", { "libx264", "" } }, { "mpg1", { "mpeg1video", "" } },
        { "mpg2", { "mpeg2video", "" } }, { "wmv1", { "wmv1", "" } }, { "wmv2", { "wmv2", "" } },
        { "mjpg", { "mjpeg", "" } }, { "h263", { "h263", "" } }, { "flv", { "flv", "" } },
        { "msm4", { "msmpeg4", "" } }, { "msv2", { "msmpeg4v2", "" } },
    };
    const std::string key = LowerCase(code);
    for (const auto& [name, choice] : table)
        if (name == key)
            return choice;
    return {};
}

std::string AudioCodecOfCode(const std::string& code)
{
    static const std::vector<std::pair<std::string, std::string>> table {
        { "aac", AacEncoder }, { "acc", AacEncoder }, { "ac3", "ac3" }, { "flac", "flac" },
        { "mp3", "libmp3lame" }, { "pcm8", "adpcm_ima_qt" }, { "pcm", "libmp3lame" }, { "wav", "adpcm_ima_wav" },
        { "amr", "libamr_nb" }, { "wma1", "wmav1" }, { "wma2", "wmav2" },
    };
    const std::string key = LowerCase(code);
    for (const auto& [name, codec] : table)
        if (name == key)
            return codec;
    return {};
}

int DiscTargetOfType(const std::string& fileType)
{
    // An empty type is found everywhere by a substring search, but names no disc.
    if (fileType.empty() || std::string_view(".vcd.svcd.dvd").find(fileType) == std::string_view::npos)
        return 0;
    if (fileType == ".vcd")
        return 1;
    if (fileType == ".svcd")
        return 2;
    return 3;
}

TOutputOptions GetOutputOptions(const TVideoFormats& formats, const TConvertChoices& choices,
    const TSourceInfo& source, const TNamesInUse& namesInUse)
{
    TOutputOptions options {}; // a fresh record holds the "not set" defaults
    std::string suffix = formats.FileType;

    if (IsSameAsSource(choices.AudioBitrate))
        options.AudioBitrate = static_cast<int32_t>(source.AudioBitRate);
    else
        options.AudioBitrate = IntegerOr(choices.AudioBitrate, 64) * 1000;
    if (!IsSameAsSource(choices.SampleBitrate))
        options.AudioSampleRate = IntegerOr(choices.SampleBitrate, 22050);
    options.AudioChannels = choices.ChannelIndex + 1;
    options.AudioVolume = -1;

    if (!IsSameAsSource(choices.FrameSize))
        options.FrameSize = WithoutBlanks(choices.FrameSize);
    if (IsSameAsSource(choices.VideoBitrate))
        options.VideoBitrate = static_cast<int32_t>(source.VideoBitRate);
    else
        options.VideoBitrate = IntegerOr(choices.VideoBitrate, 200) * 1000;
    if (!IsSameAsSource(choices.Framerate))
        options.FrameRate = choices.Framerate;

    const TVideoCodecChoice video = VideoCodecOfCode(formats.VideoFormat);
    options.VideoCodec = video.Codec;
    options.VideoTag = video.Tag;
    options.AudioCodec = AudioCodecOfCode(formats.AudioFormat);

    ApplyOutputType(formats.FileType, options, suffix);
    options.Timestamp = 0;
    if (DiscTargetOfType(formats.FileType) != 0)
        suffix = DiscSuffix(formats.FileType);
    options.FileExt = suffix;

    options.FileName = OutputFileName(OutputBaseName(choices, source.FileName), suffix, choices.Overwrite, namesInUse);
    return options;
}

TInputOptions GetInputOptions(const TSourceInfo& source)
{
    TInputOptions options {};
    options.FileName = source.FileName;
    options.FileFormat = source.ForceFormat;
    return options;
}

void SaveSettings(TIniFile& settings, int presetIndex, const TConvertChoices& choices)
{
    const std::string section = PresetSection(presetIndex);
    settings.WriteString(section, "FrameSize", choices.FrameSize);
    settings.WriteString(section, "VideoBitrate", choices.VideoBitrate);
    settings.WriteString(section, "Framerate", choices.Framerate);
    settings.WriteString(section, "AudioBitrate", choices.AudioBitrate);
    settings.WriteString(section, "SampleBitrate", choices.SampleBitrate);
    settings.WriteInteger(section, "Channels", choices.ChannelIndex);
    settings.WriteInteger("Options", "OutputFormat", presetIndex);
    settings.WriteInteger("Options", "ConvertToSamePath", choices.ConvertToSamePath ? 1 : 0);
    settings.WriteInteger("Options", "OverwriteExistFile", choices.Overwrite ? 1 : 0);
    settings.WriteString("Options", "RecentOutputFolder", choices.OutPath);
}

} // namespace vidmorph
