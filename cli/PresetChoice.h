#pragma once
// The preset a run of vidmorph-cli converts with, and the choices the window's
// conversion options would show for it: the preset's stored parameters, each
// replaced by its command-line option when one is given.
#include "app/presets/IniFile.h"
#include "app/presets/Settings.h"
#include "app/presets/VideoFormats.h"
#include "cli/CliOptions.h"

#include <optional>
#include <string>
#include <vector>

namespace vidmorph::cli {

struct TPresetRun {
    int Index = -1;
    std::string Title;
    TVideoFormats Formats;
    TConvertChoices Choices;
};

struct TPresetResult {
    std::optional<TPresetRun> Run;
    std::string Error; // a usage error when Run is empty
};

// --settings, or the window's settings file for an executable in exeFolder
// with the notice for a file that was found broken there and set aside.
TSettingsLocation SettingsPathOf(const TCliOptions& options, const std::string& exeFolder);

// The index named by text: a decimal index of the list, else an exact title; -1 for none.
int FindPreset(const std::vector<std::string>& titles, const std::string& text);

// The choices of a dialog showing formats: each list shows the stored text
// when it is one of its items and nothing otherwise; given options replace them.
TConvertChoices ChoicesOf(const TVideoFormats& formats, const TCliOptions& options);

// The preset of --preset (or the settings' OutputFormat) with its choices.
TPresetResult ResolvePreset(const TIniFile& settings, const TCliOptions& options);

} // namespace vidmorph::cli
