/*
 * Turns the settings file and the parsed options into one preset run. ResolvePreset finds the
 * preset, refuses options it cannot honour, and then has ChoicesOf merge the two, an option given
 * on the command line winning over the preset's value. Failures come back as a message with no
 * run, so nothing half resolved reaches the caller.
 */
#include "cli/PresetChoice.h"

#include "app/presets/ChoiceLists.h"
#include "app/presets/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace vidmorph::cli {

namespace {

// Keeps a preset's value only when it matches a list item exactly; any other value becomes empty,
// as if nothing were chosen.
template <size_t N>
std::string ShownText(const std::array<std::string_view, N>& items, const std::string& text)
{
    return std::find(items.begin(), items.end(), text) != items.end() ? text : std::string();
}

// "640x360" as the frame size list writes it.
std::string FrameSizeItem(const std::string& size)
{
    const size_t x = size.find('x');
    return size.substr(0, x) + " x " + size.substr(x + 1);
}

std::string Integer(double value)
{
    // The cast drops the fraction, so a limit of 51.0 reads "51" in the message, where
    // std::to_string on the double would give "51.000000".
    return std::to_string(static_cast<long>(value));
}

// Why --crf cannot be the preset's video quality; empty when it can.
std::string CrfProblem(const TVideoFormats& formats, const std::string& title, const std::string& crf, int videoKbps)
{
    const std::string preset = "preset \"" + title + "\" ";
    const TVideoCodecChoice video = VideoCodecOfCode(formats.VideoFormat);
    if (video.Codec == StreamCopyCode)
        return preset + "copies its video: --crf has nothing to encode";
    std::string code = formats.VideoFormat;
    // The lambda takes unsigned char because std::tolower is undefined for negative char values.
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
    if (code == NoStreamCode)
        return preset + "makes no video: --crf has nothing to encode";
    const TQualityRange range = VideoQualityRange(formats.VideoFormat);
    // A maximum below the minimum is an empty range, which marks an encoder with no quality
    // setting.
    if (range.Max < range.Min) {
        const std::string encoder = video.Codec.empty() ? std::string("its container's encoder") : video.Codec;
        return preset + "encodes its video with " + encoder + ", which takes no --crf";
    }
    double value = 0;
    std::from_chars(crf.data(), crf.data() + crf.size(), value);
    if (value < range.Min || value > range.Max)
        return "--crf " + crf + " is not one that " + video.Codec + " takes (" + Integer(range.Min) + " to "
            + Integer(range.Max) + ")";
    // videoKbps is the command line's value, so a bit rate stored in the preset does not conflict
    // with --crf.
    if (videoKbps > 0)
        return "--crf and --vbitrate exclude each other: a constant quality takes the bit rate's place";
    return {};
}

// Covers size, frame rate, audio bit rate, sample rate and channels. The video bit rate is left
// out because a preset with fixed lists still lets it change, and --crf has its own check.
bool ChangesFixedLists(const TCliOptions& options)
{
    return !options.Size.empty() || !options.Rate.empty() || options.AudioKbps > 0 || options.SampleRate > 0
        || options.Channels > 0;
}

} // namespace

TSettingsLocation SettingsPathOf(const TCliOptions& options, const std::string& exeFolder)
{
    // A settings path given in the options is used as it stands, with no search and an empty
    // second member.
    return options.Settings.empty() ? LocateSettingsFile(exeFolder) : TSettingsLocation {options.Settings, {}};
}

int FindPreset(const std::vector<std::string>& titles, const std::string& text)
{
    int index = -1;
    const char* end = text.data() + text.size();
    // Text counts as an index only if all of it is a number: "3" is index 3, while "3gp" stops
    // after the 3 and is looked up as a title. A number out of range gives -1 without trying the
    // titles, so a preset titled "100" cannot be picked by that name among 20 presets.
    if (const auto [ptr, ec] = std::from_chars(text.data(), end, index); ec == std::errc() && ptr == end)
        return index >= 0 && index < static_cast<int>(titles.size()) ? index : -1;
    // With duplicate titles the first one wins; the others can be reached by index.
    const auto title = std::find(titles.begin(), titles.end(), text);
    return title == titles.end() ? -1 : static_cast<int>(title - titles.begin());
}

TConvertChoices ChoicesOf(const TVideoFormats& formats, const TCliOptions& options)
{
    TConvertChoices choices;
    // The option's size is rewritten to the list's spelling, "640x360" to "640 x 360"; the
    // preset's own size must already be a list item or it is dropped.
    choices.FrameSize = options.Size.empty() ? ShownText(FrameSizeItems, formats.FrameSize)
                                             : FrameSizeItem(options.Size);
    choices.VideoBitrate = options.VideoKbps > 0 ? std::to_string(options.VideoKbps)
                                                 : ShownText(VideoBitrateItems, formats.VideoBitrate);
    choices.Framerate = options.Rate.empty() ? ShownText(FramerateItems, formats.Framerate) : options.Rate;
    choices.AudioBitrate = options.AudioKbps > 0 ? std::to_string(options.AudioKbps)
                                                 : ShownText(AudioBitrateItems, formats.AudioBitrate);
    choices.SampleBitrate = options.SampleRate > 0 ? std::to_string(options.SampleRate)
                                                   : ShownText(SampleRateItems, formats.SampleBitrate);
    const bool channelShown = formats.Channels >= 0 && formats.Channels < static_cast<int>(ChannelItems.size());
    // The option counts channels from 1 and the list from 0, so 2 channels become index 1. Without
    // the option, a preset index outside the list becomes -1.
    choices.ChannelIndex = options.Channels > 0 ? options.Channels - 1 : channelShown ? formats.Channels : -1;
    choices.ConvertToSamePath = options.OutDir.empty();
    choices.OutPath = options.OutDir.empty() ? std::string(SameAsSourceFile) : AbsoluteFileName(options.OutDir);
    choices.Overwrite = options.Overwrite;
    return choices;
}

TPresetResult ResolvePreset(const TIniFile& settings, const TCliOptions& options)
{
    const std::vector<std::string> titles = ReadPresetTitles(settings);
    // The stored default is turned into text so that it passes through FindPreset too, and a stale
    // index past the last preset is refused like a mistyped one.
    const std::string wanted = options.Preset.empty()
        ? std::to_string(LoadConvertSettings(settings).OutputFormat)
        : options.Preset;
    const int index = FindPreset(titles, wanted);
    if (index < 0) {
        return {std::nullopt,
            "no preset \"" + wanted + "\" in " + settings.FileName() + " (--list-presets shows them)"};
    }
    TPresetRun run;
    run.Index = index;
    run.Title = titles[static_cast<size_t>(index)];
    run.Formats = ReadVideoFormat(settings, index);
    if (std::string problem = PresetProblem(run.Formats, run.Title); !problem.empty())
        return {std::nullopt, problem};
    // The window disables these five lists for such a preset.
    if (run.Formats.Edit == 0 && ChangesFixedLists(options)) {
        return {std::nullopt,
            "preset \"" + run.Title + "\" fixes its frame size, frame rate and audio parameters; "
            "only --vbitrate can change"};
    }
    if (!options.Crf.empty()) {
        if (std::string problem = CrfProblem(run.Formats, run.Title, options.Crf, options.VideoKbps); !problem.empty())
            return {std::nullopt, problem};
        // The quality goes into this run's copy of the formats, since ChoicesOf does not handle
        // it; the settings are not changed. It is stored only after CrfProblem has accepted it.
        run.Formats.VideoQuality = options.Crf;
    }
    run.Choices = ChoicesOf(run.Formats, options);
    return {run, {}};
}

} // namespace vidmorph::cli
