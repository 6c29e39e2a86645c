#include "app/presets/Settings.h"

#include "tests/app/presets/TempFolder.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace vidmorph {
namespace {

using test::ReadAll;
using test::TempFolder;

TEST(Settings, MissingFileGivesTheDefaults)
{
    TempFolder folder;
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
    const TIniFile ini(folder.Write("Vidmorph.ini",
        "[Options]\nOverwriteExistFile=2\nConvertToSamePath=0\nDeleteSourceWhenDone=2\n"));
    EXPECT_FALSE(LoadConvertSettings(ini).OverwriteExistFile);
    EXPECT_FALSE(LoadConvertSettings(ini).ConvertToSamePath);
    EXPECT_TRUE(LoadBehaviourOptions(ini).DeleteSourceWhenDone);
}

TEST(Settings, TaskCountIsAutoUnlessAPositiveNumber)
{
    TempFolder folder;
    const struct {
        const char* Text;
        std::optional<int> Count;
    } cases[] = {{"", std::nullopt}, {"TaskCount=auto\n", std::nullopt}, {"TaskCount=0\n", std::nullopt},
        {"TaskCount=-3\n", std::nullopt}, {"TaskCount=3\n", 3}};
    for (const auto& c : cases) {
        const TIniFile ini(folder.Write("Vidmorph.ini", std::string("[Options]\n") + c.Text));
        EXPECT_EQ(LoadTaskCount(ini), c.Count) << c.Text;
    }
}

TEST(Settings, BehaviourOptionsRoundTripUnderTheirKeys)
{
    TempFolder folder;
    TIniFile ini(folder.File("Vidmorph.ini"));
    SaveBehaviourOptions(ini, TBehaviourOptions { true, false, true, true });
    EXPECT_EQ(ReadAll(ini.FileName()),
        "[Options]\nDelFileWhenCanceled=1\nDeleteSourceWhenDone=0\nOpenFolderWhenDone=1\nShunDownWhenDone=1\n");
    const auto loaded = LoadBehaviourOptions(TIniFile(ini.FileName()));
    EXPECT_TRUE(loaded.DelFileWhenCanceled);
    EXPECT_FALSE(loaded.DeleteSourceWhenDone);
    EXPECT_TRUE(loaded.ShunDownWhenDone);
}

class SettingsLocation : public testing::Test {
protected:
    void SetUp() override
    {
        if (const char* old = std::getenv("XDG_CONFIG_HOME"))
            Saved = old;
        ::setenv("XDG_CONFIG_HOME", Config.Path.c_str(), 1);
    }
    void TearDown() override
    {
        if (Saved.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", Saved.c_str(), 1);
    }

    TempFolder Config;
    std::string Saved;
};

TEST_F(SettingsLocation, WritableExecutableFolderKeepsTheFileBesideIt)
{
    TempFolder exe;
    EXPECT_EQ(SettingsFileLocation(exe.Path.string()), exe.File("Vidmorph.ini"));
}

TEST_F(SettingsLocation, OtherwiseTheUserConfigFolderIsUsed)
{
    const auto location = SettingsFileLocation((Config.Path / "missing-install").string());
    EXPECT_EQ(location, (Config.Path / "Vidmorph" / "Vidmorph.ini").string());
    EXPECT_TRUE(std::filesystem::is_directory(Config.Path / "Vidmorph"));
}

} // namespace
} // namespace vidmorph
