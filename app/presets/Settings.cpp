#include "app/presets/Settings.h"

#include "app/presets/PresetStore.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace vidmorph {

namespace {

constexpr const char* DefaultHomePage = "https://vidmorph.example.org/";
constexpr const char* DefaultSupportAddress = "support@vidmorph.example.org";

std::filesystem::path UserConfigFolder()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config == '/')
        return config;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".config";
}

// Copied beside the target and renamed onto it: a second program starting at
// the same moment never reads a half-written file.
void CopyWhole(const std::filesystem::path& from, const std::filesystem::path& to)
{
    std::error_code error;
    const std::filesystem::path partial = to.string() + "." + std::to_string(::getpid()) + ".tmp";
    if (std::filesystem::copy_file(from, partial, std::filesystem::copy_options::overwrite_existing, error))
        std::filesystem::rename(partial, to, error);
    if (error)
        std::filesystem::remove(partial, error);
}

} // namespace

TConvertSettings LoadConvertSettings(const TIniFile& settings)
{
    TConvertSettings result;
    result.FormatNum = settings.ReadInteger(OptionsSection, "FormatNum", 0);
    result.OutputFormat = settings.ReadInteger(OptionsSection, "OutputFormat", 0);
    result.OverwriteExistFile = settings.ReadInteger(OptionsSection, "OverwriteExistFile", 0) == 1;
    result.RecentOutputFolder = RecentOutputFolder(settings);
    result.ConvertToSamePath = settings.ReadInteger(OptionsSection, "ConvertToSamePath", 1) == 1;
    return result;
}

std::string RecentOutputFolder(const TIniFile& settings)
{
    return settings.ReadString(OptionsSection, "RecentOutputFolder", "Same as source file");
}

TBehaviourOptions LoadBehaviourOptions(const TIniFile& settings)
{
    TBehaviourOptions options;
    options.DelFileWhenCanceled = settings.ReadBool(OptionsSection, "DelFileWhenCanceled", false);
    options.DeleteSourceWhenDone = settings.ReadBool(OptionsSection, "DeleteSourceWhenDone", false);
    options.OpenFolderWhenDone = settings.ReadBool(OptionsSection, "OpenFolderWhenDone", false);
    options.ShunDownWhenDone = settings.ReadBool(OptionsSection, "ShunDownWhenDone", false);
    return options;
}

std::optional<int> LoadTaskCount(const TIniFile& settings)
{
    const int count = settings.ReadInteger(OptionsSection, "TaskCount", 0);
    return count > 0 ? std::optional<int>(count) : std::nullopt;
}

void SaveBehaviourOptions(TIniFile& settings, const TBehaviourOptions& options)
{
    settings.WriteBool(OptionsSection, "DelFileWhenCanceled", options.DelFileWhenCanceled);
    settings.WriteBool(OptionsSection, "DeleteSourceWhenDone", options.DeleteSourceWhenDone);
    settings.WriteBool(OptionsSection, "OpenFolderWhenDone", options.OpenFolderWhenDone);
    settings.WriteBool(OptionsSection, "ShunDownWhenDone", options.ShunDownWhenDone);
}

std::string HomePage(const TIniFile& settings)
{
    return settings.ReadString(OptionsSection, "HomePage", DefaultHomePage);
}

std::string SupportAddress(const TIniFile& settings)
{
    return settings.ReadString(OptionsSection, "SupportAddress", DefaultSupportAddress);
}

std::string SettingsFileLocation(const std::string& exeFolder)
{
    const std::filesystem::path shipped = std::filesystem::path(exeFolder) / SettingsFileName;
    if (std::filesystem::exists(std::filesystem::path(exeFolder) / PortableMarkerName))
        return shipped.string();

    const std::filesystem::path folder = UserConfigFolder() / "Vidmorph";
    const std::filesystem::path user = folder / SettingsFileName;
    // A folder or copy that cannot be made leaves no file: it then reads as
    // the defaults, and the first save reports why it cannot write.
    std::error_code error;
    if (!std::filesystem::exists(user, error)) {
        std::filesystem::create_directories(folder, error);
        if (std::filesystem::exists(shipped, error))
            CopyWhole(shipped, user);
        return user.string();
    }
    if (std::filesystem::exists(shipped, error))
        MergeShippedSettings(user.string(), shipped.string());
    return user.string();
}

void MergeShippedSettings(const std::string& userFile, const std::string& shippedFile)
{
    try {
        TIniFile settings(userFile);
        TPresetStore(settings).MergeShipped(TIniFile(shippedFile));
    } catch (const std::runtime_error& e) {
        // The user's presets stay usable as they are; the new ones come at the next start that can write.
        std::fprintf(stderr, "Vidmorph: the new shipped presets were not added: %s\n", e.what());
    }
}

} // namespace vidmorph
