#pragma once
// The settings file "Vidmorph.ini": where it lives and its "Options" section.
// Every operation opens the file afresh, so a change made by the options
// dialog is seen by the next conversion options dialog.
#include "app/presets/IniFile.h"

#include <optional>
#include <string>

namespace vidmorph {

inline constexpr const char* SettingsFileName = "Vidmorph.ini";
inline constexpr const char* PresetDefaultsFileName = "VideoFormat.dat";
inline constexpr const char* OptionsSection = "Options";

// The conversion options' last choices, as the dialog reads them at creation.
struct TConvertSettings {
    int FormatNum = 0;
    int OutputFormat = 0;
    bool OverwriteExistFile = false;
    std::string RecentOutputFolder = "Same as source file";
    bool ConvertToSamePath = true;
};

// The four behaviour options of the options dialog; the main window reads
// them as its tasks and batches end.
struct TBehaviourOptions {
    bool DelFileWhenCanceled = false;
    bool DeleteSourceWhenDone = false;
    bool OpenFolderWhenDone = false;
    bool ShunDownWhenDone = false;
};

TConvertSettings LoadConvertSettings(const TIniFile& settings);
std::string RecentOutputFolder(const TIniFile& settings);

TBehaviourOptions LoadBehaviourOptions(const TIniFile& settings);
void SaveBehaviourOptions(TIniFile& settings, const TBehaviourOptions& options);

// "TaskCount" of the "Options" section: how many tasks run at once; "auto"
// (also when missing or not a positive number) leaves it to the batch plan.
std::optional<int> LoadTaskCount(const TIniFile& settings);

// The maker's addresses for the about box and the help menu.
std::string HomePage(const TIniFile& settings);
std::string SupportAddress(const TIniFile& settings);

// The settings file to use for an executable in exeFolder: the one beside
// it when that folder is writable (a portable copy, the build tree);
// otherwise $XDG_CONFIG_HOME/Vidmorph/Vidmorph.ini (~/.config when unset),
// first copied there from the shipped file when it does not exist yet.
std::string SettingsFileLocation(const std::string& exeFolder);

} // namespace vidmorph
