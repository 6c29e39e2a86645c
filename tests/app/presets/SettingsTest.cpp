/*
 * Checks how settings are read from and written to an INI file, and how LocateSettingsFile picks
 * that file and brings it up to date at start. The first tests use a bare TIniFile in a temporary
 * folder. The SettingsLocation tests redirect the user's configuration folder, lay out an
 * executable folder, put an old, foreign, blank or absent settings file in the user folder, and
 * compare what is on disk after the call. Several of them call LocateSettingsFile a second time,
 * because a start that has nothing left to do must leave the file and the notice alone.
 */
#include "app/presets/Settings.h"

#include "app/presets/VideoFormats.h"

#include "tests/app/presets/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace vidmorph {
namespace {

using test::ReadAll;
using test::TempFolder;

TEST(Settings, MissingFileGivesTheDefaults)
{
    TempFolder folder;
    // File() builds a path without creating anything, so every read here falls back to its
    // default.
    const TIniFile ini(folder.File("Vidmorph.ini"));
    const auto convert = LoadConvertSettings(ini);
    EXPECT_EQ(convert.FormatNum, 0);
    EXPECT_EQ(convert.OutputFormat, 0);
    EXPECT_FALSE(convert.OverwriteExistFile);
    EXPECT_EQ(convert.RecentOutputFolder, "Same as source file");
    EXPECT_TRUE(convert.ConvertToSamePath);
    const auto behaviour = LoadBehaviourOptions(ini);
    EXPECT_FALSE(behaviour.DelFileWhenCanceled || behaviour.DeleteSourceWhenDone || behaviour.OpenFolderWhenDone
        || behaviour.ShunDownWhenDone);
    EXPECT_FALSE(HomePage(ini).empty());
    EXPECT_NE(SupportAddress(ini).find('@'), std::string::npos);
}

TEST(Settings, OnlyTheValueOneTurnsTheConvertFlagsOn)
{
    TempFolder folder;
    // The value 2 tells two rules apart: the convert flag OverwriteExistFile is on for 1 alone,
    // while the behaviour flag DeleteSourceWhenDone is also on for 2. ConvertToSamePath is written
    // as 0 because it defaults to true, so a missing key would prove nothing.
    const TIniFile ini(folder.Write("Vidmorph.ini",
        "[Options]\nOverwriteExistFile=2\nConvertToSamePath=0\nDeleteSourceWhenDone=2\n"));
    EXPECT_FALSE(LoadConvertSettings(ini).OverwriteExistFile);
    EXPECT_FALSE(LoadConvertSettings(ini).ConvertToSamePath);
    EXPECT_TRUE(LoadBehaviourOptions(ini).DeleteSourceWhenDone);
}

TEST(Settings, TaskCountIsAutoUnlessAPositiveNumber)
{
    TempFolder folder;
    // An empty Text leaves the key out. "auto" is no number, 0 and -3 are numbers but not
    // positive, and all of these give nullopt; 3 is the one case that yields a count.
    const struct {
        const char* Text;
        std::optional<int> Count;
    } cases[] = {{"", std::nullopt}, {"TaskCount=auto\n", std::nullopt}, {"TaskCount=0\n", std::nullopt},
        {"TaskCount=-3\n", std::nullopt}, {"TaskCount=3\n", 3}};
    for (const auto& c : cases) {
        // Write truncates the file, so a case never sees the line of the one before it.
        const TIniFile ini(folder.Write("Vidmorph.ini", std::string("[Options]\n") + c.Text));
        EXPECT_EQ(LoadTaskCount(ini), c.Count) << c.Text;
    }
}

TEST(Settings, BehaviourOptionsRoundTripUnderTheirKeys)
{
    TempFolder folder;
    TIniFile ini(folder.File("Vidmorph.ini"));
    SaveBehaviourOptions(ini, TBehaviourOptions { true, false, true, true });
    // Comparing the whole text fixes the section, the spelling and order of the keys, and 1 and 0
    // as the stored values.
    EXPECT_EQ(ReadAll(ini.FileName()),
        "[Options]\nDelFileWhenCanceled=1\nDeleteSourceWhenDone=0\nOpenFolderWhenDone=1\nShunDownWhenDone=1\n");
    // A second TIniFile opened by name checks what reached the disk, not what the first object may
    // still hold.
    const auto loaded = LoadBehaviourOptions(TIniFile(ini.FileName()));
    EXPECT_TRUE(loaded.DelFileWhenCanceled);
    EXPECT_FALSE(loaded.DeleteSourceWhenDone);
    EXPECT_TRUE(loaded.ShunDownWhenDone);
}

const std::string ShippedFile = VIDMORPH_DATA_DIR "/Vidmorph.ini";
const std::string PreviousFile = VIDMORPH_TEST_DATA_DIR "/Vidmorph-3.00.ini";

// Points XDG_CONFIG_HOME at a temporary folder for the length of one test. Config is a member, so
// it exists before SetUp and is removed after TearDown has put the variable back. The variable
// belongs to the whole process, so these tests must not run beside others in threads of the same
// process.
class SettingsLocation : public testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied before setenv, which may invalidate the pointer that getenv
        // returned.
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            Saved = old;
        ::setenv("XDG_CONFIG_HOME", Config.Path.c_str(), 1);
    }
    void TearDown() override
    {
        // An unset variable and an empty one both end up unset here; the XDG rules treat the two
        // alike.
        if (Saved.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
    }

    TempFolder Config;
    std::string Saved;
};

TEST_F(SettingsLocation, OnlyAPortableInstallKeepsTheFileBesideTheExecutable)
{
    TempFolder exe;
    exe.Write("Vidmorph.ini", "[Options]\nFormatNum=0\n");
    // A settings file beside the executable is not enough to make the install portable: the path
    // still leads to the user folder.
    EXPECT_EQ(LocateSettingsFile(exe.Path.string()).File, (Config.Path / "Vidmorph" / "Vidmorph.ini").string());
    // The marker counts by its presence, since it is written empty.
    exe.Write("portable", "");
    EXPECT_EQ(LocateSettingsFile(exe.Path.string()).File, exe.File("Vidmorph.ini"));
}

TEST_F(SettingsLocation, WithoutAnInstallTheUserConfigFolderIsStillMade)
{
    // There is no factory file to copy from this folder. The user folder must exist all the same,
    // or a later save would have nowhere to write.
    const auto location = LocateSettingsFile((Config.Path / "missing-install").string()).File;
    EXPECT_EQ(location, (Config.Path / "Vidmorph" / "Vidmorph.ini").string());
    EXPECT_TRUE(std::filesystem::is_directory(Config.Path / "Vidmorph"));
}

// A rebuild or reinstall copies a fresh factory file beside the executable:
// the user's choice made before it is still there after it.
TEST_F(SettingsLocation, TheUsersChoicesSurviveANewFactoryFile)
{
    TempFolder exe;
    exe.Write("Vidmorph.ini", ReadAll(ShippedFile));
    const std::string user = LocateSettingsFile(exe.Path.string()).File;
    EXPECT_EQ(ReadAll(user), ReadAll(ShippedFile));
    // 10 differs from the factory's 0, so the checks below can tell the user's copy from the
    // shipped one.
    TIniFile(user).WriteInteger("Options", "OutputFormat", 10);

    exe.Write("Vidmorph.ini", ReadAll(ShippedFile));
    EXPECT_EQ(LocateSettingsFile(exe.Path.string()).File, user);
    EXPECT_EQ(TIniFile(user).ReadInteger("Options", "OutputFormat", 0), 10);
    // The fallback of -1 keeps a missing key from passing as the expected 0. The check also shows
    // that the user's choice was not written to the factory file.
    EXPECT_EQ(TIniFile(exe.File("Vidmorph.ini")).ReadInteger("Options", "OutputFormat", -1), 0);
}

// The settings of the previous version, edited by its user, meet this
// version's shipped file: the new presets come after the old ones, the old
// ones gain the keys this version reads, and no value the user had changes.
TEST_F(SettingsLocation, AnUpgradeAddsTheNewPresetsAndKeepsEveryUserEdit)
{
    std::filesystem::create_directories(Config.Path / "Vidmorph");
    const std::string user = (Config.Path / "Vidmorph" / "Vidmorph.ini").string();
    // The old file has to be in place before LocateSettingsFile runs, otherwise the user would
    // simply receive a copy of the shipped one.
    std::filesystem::copy_file(PreviousFile, user);
    TIniFile(user).WriteInteger("Options", "OutputFormat", 10);
    TIniFile(user).WriteString("VideoFormat0", "VideoBitrate", "768");
    TIniFile(user).WriteString("VideoFormat10", "FrameSize", "640 x 480");
    // Taken after the three edits and before the upgrade, this text is the reference for what the
    // user had.
    const std::string before = ReadAll(user);
    TempFolder exe;
    exe.Write("Vidmorph.ini", ReadAll(ShippedFile));

    ASSERT_EQ(LocateSettingsFile(exe.Path.string()).File, user);
    const TIniFile upgraded(user);
    const TIniFile shipped(ShippedFile);
    EXPECT_EQ(ReadPresetTitles(upgraded), ReadPresetTitles(shipped));
    // The snapshot gets a file of its own so it can be read key by key; its different name leaves
    // the factory file untouched.
    const TIniFile edited(exe.Write("edited.ini", before));
    // The round with -1 covers [Options], and 0 to 17 cover the eighteen presets of the previous
    // version.
    for (int i = -1; i < 18; ++i) {
        const std::string section = i < 0 ? "Options" : PresetSection(i);
        for (const auto& [key, value] : edited.ReadSectionValues(section)) {
            // FormatNum is the number of presets, so it has to change when new ones are appended;
            // it is checked on its own below.
            if (key != "FormatNum") {
                EXPECT_EQ(upgraded.ReadString(section, key, "<missing>"), value) << section << " " << key;
            }
        }
    }
    EXPECT_EQ(upgraded.ReadInteger("Options", "FormatNum", 0), static_cast<int>(ReadPresetTitles(shipped).size()));
    // This preset carries the user's FrameSize edit, so it shows added keys and a kept value side
    // by side in one section.
    EXPECT_EQ(upgraded.ReadString("VideoFormat10", "Profile", ""), "high");
    EXPECT_EQ(upgraded.ReadString("VideoFormat10", "PixelFormat", ""), "yuv420p");
    for (int i = 18; i < static_cast<int>(ReadPresetTitles(shipped).size()); ++i)
        EXPECT_EQ(upgraded.ReadSectionValues(PresetSection(i)), shipped.ReadSectionValues(PresetSection(i))) << i;

    // Starting again changes nothing more.
    const std::string merged = ReadAll(user);
    EXPECT_EQ(LocateSettingsFile(exe.Path.string()).Notice, "");
    EXPECT_EQ(ReadAll(user), merged);
    // Without this, an upgrade that did nothing would pass the two checks above.
    EXPECT_NE(merged, before);
}

// What a settings file holds when something else was written over it: it
// is kept aside under a dated name, whole, and the factory file takes its place.
TEST_F(SettingsLocation, AFileThatIsNotSettingsIsKeptAsideAndTheFactoryFileUsed)
{
    TempFolder exe;
    exe.Write("Vidmorph.ini", ReadAll(ShippedFile));
    const std::filesystem::path folder = Config.Path / "Vidmorph";
    const std::string user = (folder / "Vidmorph.ini").string();
    std::string noise(64 * 1024, '\0');
    // The seed is fixed and the standard defines the generator's sequence, so the noise is the
    // same on each run. The byte and offset in the expected message depend on it: another seed
    // needs another message.
    std::mt19937 random(8);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    const struct {
        const char* Name;
        std::string Text;
        // The length the file is stretched to, with 0 meaning the length of Text. For the last
        // case 100 << 20 is 104857600 bytes, against a limit of 4194304.
        std::uintmax_t Size;
        const char* Problem;
    } cases[] = {
        {"random bytes", noise, noise.size(), "it holds binary bytes (0x12 at byte 26)"},
        {"text of something else", "# shell history\nls -l\ncd /tmp\nname=value\n", 0,
            "it has neither an [Options] section nor a preset"},
        {"100 MB", "[Options]\nFormatNum=1\n", 100 << 20, "it is 104857600 bytes, more than the 4194304 a settings file may hold"},
    };
    for (const auto& c : cases) {
        // Starting from an empty folder keeps the file set aside in one case out of the counts of
        // the next.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        std::ofstream(user, std::ios::binary) << c.Text;
        const std::uintmax_t size = std::max<std::uintmax_t>(c.Size, c.Text.size());
        // Growing a file this way fills it with zero bytes, so the large case needs no 100 MB
        // buffer. In the other cases the size is already right and nothing changes.
        std::filesystem::resize_file(user, size);

        const TSettingsLocation location = LocateSettingsFile(exe.Path.string());
        EXPECT_EQ(location.File, user) << c.Name;
        EXPECT_EQ(ReadAll(user), ReadAll(ShippedFile)) << c.Name;
        std::vector<std::filesystem::path> kept;
        // The end of the name depends on the date, so the file is found by its prefix.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().filename().string().starts_with("Vidmorph.ini.broken-"))
                kept.push_back(entry.path());
        // An assertion that stops the test, because kept[0] is used below.
        ASSERT_EQ(kept.size(), 1u) << c.Name;
        EXPECT_EQ(std::filesystem::file_size(kept[0]), size) << c.Name;
        // The large file is checked by its size alone: its padding is not in Text, and it would
        // have to be read into memory whole.
        if (size < (1 << 20))
            EXPECT_EQ(ReadAll(kept[0].string()), c.Text) << c.Name;
        // Two entries, the new settings file and the one kept aside, mean that no temporary file
        // was left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2) << c.Name;
        EXPECT_EQ(location.Notice, "The settings file " + user + " does not read as settings (" + c.Problem
                + "): it is kept unchanged as " + kept[0].string() + " and the factory settings are used.")
            << c.Name;
        // Told once: the next start finds the factory file.
        EXPECT_EQ(LocateSettingsFile(exe.Path.string()).Notice, "") << c.Name;
    }
}

// A file of nothing but blanks has lost nothing: it gets the shipped
// presets, as a missing one would, and nothing is set aside.
TEST_F(SettingsLocation, ABlankFileIsFilledWithoutANotice)
{
    TempFolder exe;
    exe.Write("Vidmorph.ini", ReadAll(ShippedFile));
    std::filesystem::create_directories(Config.Path / "Vidmorph");
    const std::string user = (Config.Path / "Vidmorph" / "Vidmorph.ini").string();
    std::ofstream(user) << "\n  \n; nothing yet\n";
    const TSettingsLocation location = LocateSettingsFile(exe.Path.string());
    EXPECT_EQ(location.Notice, "");
    EXPECT_EQ(ReadPresetTitles(TIniFile(user)), ReadPresetTitles(TIniFile(ShippedFile)));
    // A single entry shows that no copy was put aside.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Config.Path / "Vidmorph"), {}), 1);
}

} // namespace
} // namespace vidmorph
