#include "app/presets/Settings.h"

#include "app/presets/PresetStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool IsOwnSection(const std::string& name)
{
    const std::string lower = Lower(name);
    const std::string preset = "videoformat";
    if (lower == Lower(OptionsSection))
        return true;
    return lower.size() > preset.size() && lower.starts_with(preset)
        && std::all_of(lower.begin() + static_cast<std::ptrdiff_t>(preset.size()), lower.end(),
            [](unsigned char c) { return std::isdigit(c) != 0; });
}

// "20261218-143005": when it was set aside, so that several can be told apart.
std::string DateStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

bool RenameNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the flag: as close to it as a check can come.
    std::error_code error;
    if (std::filesystem::exists(to, error)) {
        errno = EEXIST;
        return false;
    }
    return std::rename(from.c_str(), to.c_str()) == 0;
}

// Renames file to FILE.broken-DATE, never over another file; empty with
// errno set when it could not.
std::string SetAside(const std::string& file)
{
    const std::string base = file + ".broken-" + DateStamp();
    for (int number = 1; number < 100; ++number) {
        const std::string name = number == 1 ? base : base + "-" + std::to_string(number);
        if (RenameNoReplace(file, name))
            return name;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The user's notice for a file at path that does not read as settings,
// after setting it aside; empty for a good or a missing file.
std::string SetAsideIfBroken(const std::string& path, bool factoryFollows)
{
    const std::string problem = SettingsProblem(TIniFile(path));
    if (problem.empty())
        return {};
    const std::string found = "The settings file " + path + " does not read as settings (" + problem + ")";
    const std::string kept = SetAside(path);
    if (!kept.empty())
        return found + ": it is kept unchanged as " + kept
            + (factoryFollows ? " and the factory settings are used." : " and the settings start empty.");
    // Another program starting at the same moment set it aside first and tells its user.
    if (errno == ENOENT)
        return {};
    return found + " and could not be set aside (" + std::strerror(errno)
        + "): it is left unchanged, and no setting can be saved until it is moved away.";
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

TSettingsLocation LocateSettingsFile(const std::string& exeFolder)
{
    const std::filesystem::path shipped = std::filesystem::path(exeFolder) / SettingsFileName;
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::path(exeFolder) / PortableMarkerName, error))
        return {shipped.string(), SetAsideIfBroken(shipped.string(), false)};

    const std::filesystem::path folder = UserConfigFolder() / "Vidmorph";
    const std::filesystem::path user = folder / SettingsFileName;
    TSettingsLocation location {user.string(), SetAsideIfBroken(user.string(), true)};
    // A folder or copy that cannot be made leaves no file: it then reads as
    // the defaults, and the first save reports why it cannot write.
    if (!std::filesystem::exists(user, error)) {
        std::filesystem::create_directories(folder, error);
        if (std::filesystem::exists(shipped, error))
            CopyWhole(shipped, user);
        return location;
    }
    if (location.Notice.empty() && std::filesystem::exists(shipped, error))
        MergeShippedSettings(user.string(), shipped.string());
    return location;
}

std::string SettingsProblem(const TIniFile& settings)
{
    if (!settings.Problem().empty())
        return settings.Problem();
    if (settings.Blank())
        return {};
    const std::vector<std::string> sections = settings.SectionNames();
    if (std::none_of(sections.begin(), sections.end(), IsOwnSection))
        return "it has neither an [Options] section nor a preset";
    return {};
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
