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
inline constexpr const char* PortableMarkerName = "portable";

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

struct TSettingsLocation {
    std::string File;
    // For the user, once: the file found there did not read as settings and
    // was set aside. Empty otherwise.
    std::string Notice;
};

// The settings file to use for an executable in exeFolder. A portable
// install (a file named "portable" beside the executable) keeps it there;
// otherwise it is $XDG_CONFIG_HOME/Vidmorph/Vidmorph.ini (~/.config when
// unset), first copied from the shipped file beside the executable, which
// stays a template. Presets a newer shipped file brings are merged in.
// A file there that does not read as settings is never changed: it is
// renamed "Vidmorph.ini.broken-DATE" and the shipped file takes its place.
TSettingsLocation LocateSettingsFile(const std::string& exeFolder);

// Why the file does not read as this program's settings (binary bytes, too
// large, no section of its own); empty when it does. A file with nothing but
// blanks reads as settings without values.
std::string SettingsProblem(const TIniFile& settings);

// Gives the user's file the shipped presets it lacks (by title), keeping
// every value it has; a file that cannot be written is reported on stderr.
void MergeShippedSettings(const std::string& userFile, const std::string& shippedFile);

} // namespace vidmorph
