#include "app/presets/Settings.h"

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

bool IsWritable(const std::filesystem::path& path)
{
    return ::access(path.c_str(), W_OK) == 0;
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
    const bool fileWritable = !std::filesystem::exists(shipped) || IsWritable(shipped);
    if (IsWritable(exeFolder) && fileWritable)
        return shipped.string();

    const std::filesystem::path folder = UserConfigFolder() / "Vidmorph";
    const std::filesystem::path user = folder / SettingsFileName;
    // A folder or copy that cannot be made leaves no file: it then reads as
    // the defaults, and the first save reports why it cannot write.
    std::error_code error;
    if (!std::filesystem::exists(user)) {
        std::filesystem::create_directories(folder, error);
        if (std::filesystem::exists(shipped))
            std::filesystem::copy_file(shipped, user, error);
    }
    return user.string();
}

} // namespace vidmorph
