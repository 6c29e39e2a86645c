#include "app/presets/IniFile.h"

#include "tests/app/presets/TempFolder.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <random>

namespace vidmorph {
namespace {

using test::ReadAll;
using test::TempFolder;

TEST(IniFile, ReadsRawValuesWithCommasAndIgnoresCaseOfNames)
{
    TempFolder folder;
    const auto file = folder.Write("a.ini",
        "; presets\n[VideoFormat1]\nTitle = iPod MPEG-4 Video (320x240, 4:3) - High Quanlity \n"
        "Quoted=\"x\"\n[Options]\nformatnum=18\n");
    TIniFile ini(file);
    EXPECT_EQ(ini.ReadString("VideoFormat1", "Title", ""), "iPod MPEG-4 Video (320x240, 4:3) - High Quanlity");
    EXPECT_EQ(ini.ReadString("videoformat1", "QUOTED", ""), "\"x\"");
    EXPECT_EQ(ini.ReadInteger("OPTIONS", "FormatNum", 0), 18);
    EXPECT_EQ(ini.ReadString("Options", "Title", "none"), "none"); // keys belong to their own section
}

TEST(IniFile, MissingFileKeyOrBadNumberReadsTheDefault)
{
    TempFolder folder;
    TIniFile missing(folder.File("none.ini"));
    EXPECT_EQ(missing.ReadString("Options", "RecentOutputFolder", "dflt"), "dflt");
    EXPECT_EQ(missing.ReadInteger("Options", "FormatNum", 7), 7);

    TIniFile ini(folder.Write("b.ini", "[S]\nA=12x\nB=\nC=-3\nD= 0 \nE=99999999999\n"));
    EXPECT_EQ(ini.ReadInteger("S", "A", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "B", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "C", 5), -3);
    EXPECT_EQ(ini.ReadInteger("S", "E", 5), 5);
    EXPECT_FALSE(ini.ReadBool("S", "D", true));
    EXPECT_TRUE(ini.ReadBool("S", "C", false)); // any integer but 0
    EXPECT_EQ(ini.ReadString("S", "B", "dflt"), ""); // present but empty is not missing
}

TEST(IniFile, WriteUpdatesOneKeyInPlaceAndKeepsTheRest)
{
    TempFolder folder;
    const auto file = folder.Write("c.ini",
        "\xEF\xBB\xBF; comment\r\n[Options]\r\nFormatNum=18\r\nOutputFormat=3\r\n\r\n[VideoFormat0]\r\n"
        "Title=MP4 MPEG-4 Video (*.mp4)\r\n");
    TIniFile ini(file);
    ini.WriteInteger("options", "OutputFormat", 5);
    ini.WriteString("Options", "RecentOutputFolder", "/tmp/out, new/");
    ini.WriteString("Extra", "Key", "v");
    EXPECT_EQ(ReadAll(file),
        "\xEF\xBB\xBF; comment\r\n[Options]\r\nFormatNum=18\r\nOutputFormat=5\r\n"
        "RecentOutputFolder=/tmp/out, new/\r\n\r\n[VideoFormat0]\r\nTitle=MP4 MPEG-4 Video (*.mp4)\r\n"
        "\r\n[Extra]\r\nKey=v\r\n");
    EXPECT_EQ(TIniFile(file).ReadString("Options", "RecentOutputFolder", ""), "/tmp/out, new/");
}

TEST(IniFile, WriteCreatesAMissingFileAndReportsAFailure)
{
    TempFolder folder;
    TIniFile created(folder.File("new.ini"));
    created.WriteBool("Options", "ShunDownWhenDone", true);
    EXPECT_EQ(ReadAll(folder.File("new.ini")), "[Options]\nShunDownWhenDone=1\n");

    TIniFile unwritable(folder.File("no/such/folder.ini"));
    EXPECT_THROW(unwritable.WriteString("Options", "A", "1"), std::runtime_error);
}

TEST(IniFile, SaveReplacesTheFileWholeOrNotAtAll)
{
    TempFolder folder;
    const auto file = folder.Write("f.ini", "[Options]\nFormatNum=18\n");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TIniFile ini(file);
    ini.WriteInteger("Options", "FormatNum", 3);
    EXPECT_EQ(ReadAll(file), "[Options]\nFormatNum=3\n");
    EXPECT_EQ(std::filesystem::status(file).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), {}), 1);

    // The new text cannot be written (no name beside this one is short
    // enough for the file system): the old one stays as it was.
    const auto longest = folder.Write(std::string(250, 'n') + ".ini", "[Options]\nFormatNum=3\n");
    TIniFile cramped(longest);
    try {
        cramped.WriteInteger("Options", "FormatNum", 4);
        ADD_FAILURE() << "no error reported";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(longest + ": "), std::string::npos) << error.what();
    }
    EXPECT_EQ(ReadAll(longest), "[Options]\nFormatNum=3\n");
}

// Another program saving the same file at the same moment has its own
// temporary file beside it: a save here neither cuts it off nor renames it.
TEST(IniFile, AnotherSavesTemporaryFileIsLeftAlone)
{
    TempFolder folder;
    const auto file = folder.Write("Vidmorph.ini", "[Options]\nFormatNum=1\n");
    folder.Write("Vidmorph.ini.tmp", "[Options]\nFormatNum=2\nhalf");
    TIniFile(file).WriteInteger("Options", "OutputFormat", 1);
    EXPECT_EQ(ReadAll(file), "[Options]\nFormatNum=1\nOutputFormat=1\n");
    EXPECT_EQ(ReadAll(folder.File("Vidmorph.ini.tmp")), "[Options]\nFormatNum=2\nhalf");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), {}), 2);
}

// Bytes that are not text, or far more of them than a settings file holds:
// nothing is read from them and nothing is ever written over them.
TEST(IniFile, AFileThatIsNotTextIsNeitherReadNorWritten)
{
    TempFolder folder;
    std::string noise(64 * 1024, '\0');
    std::mt19937 random(8);
    for (char& byte : noise)
        byte = static_cast<char>(random());
    noise.replace(100, 22, "\n[Options]\nFormatNum=1\n");
    const auto noisy = folder.Write("noise.ini", noise);
    // 100 MB, most of it a hole: a reader that took it all in would need that much memory.
    const auto huge = folder.Write("huge.ini", "[Options]\nFormatNum=1\n");
    std::filesystem::resize_file(huge, 100 << 20);

    // Text, but one byte more than the limit: refused by its size alone.
    const auto large = folder.Write("large.ini", "[Options]\nFormatNum=1\n");
    std::ofstream(large, std::ios::app) << std::string(IniFileSizeLimit + 1 - std::filesystem::file_size(large), ';');

    const struct {
        std::string File;
        std::string Problem;
    } cases[] = {
        {noisy, "it holds binary bytes (0x12 at byte 26)"},
        {huge, "it is 104857600 bytes, more than the 4194304 a settings file may hold"},
        {large, "it is 4194305 bytes, more than the 4194304 a settings file may hold"},
    };
    for (const auto& c : cases) {
        const auto size = std::filesystem::file_size(c.File);
        TIniFile ini(c.File);
        EXPECT_EQ(ini.Problem(), c.Problem);
        EXPECT_FALSE(ini.SectionExists("Options")) << c.File;
        EXPECT_THROW(ini.WriteInteger("Options", "OutputFormat", 1), std::runtime_error) << c.File;
        EXPECT_EQ(std::filesystem::file_size(c.File), size) << c.File;
    }
    EXPECT_EQ(ReadAll(noisy), noise);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), {}), 3);
}

// A whole preset is read, written and removed at once, leaving the rest of
// the file, comments included, as it was.
TEST(IniFile, SectionsAreReadWrittenAndErasedWhole)
{
    TempFolder folder;
    const std::string path = folder.Write("a.ini", "[A]\nx=1\n; note\ny = two, 2\n\n[B]\nz=3\n");
    TIniFile ini(path);
    using TValues = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ini.ReadSectionValues("a"), (TValues { { "x", "1" }, { "y", "two, 2" } }));
    EXPECT_TRUE(ini.ReadSectionValues("C").empty());
    ini.WriteSectionValues("A", { { "x", "9" }, { "w", "new" } });
    EXPECT_EQ(ReadAll(path), "[A]\nx=9\n; note\ny = two, 2\nw=new\n\n[B]\nz=3\n");
    ini.EraseSection("A");
    ini.EraseSection("Missing");
    EXPECT_EQ(ReadAll(path), "[B]\nz=3\n");
    EXPECT_THROW(ini.WriteSectionValues("B", { { "z", "4" }, { "k", "a\nb" } }), std::runtime_error);
    EXPECT_EQ(ini.ReadString("B", "z", ""), "3");
}

TEST(IniFile, RefusesAValueWithALineBreak)
{
    TempFolder folder;
    const auto file = folder.Write("e.ini", "[Options]\nRecentOutputFolder=/srv/out/\n");
    TIniFile ini(file);
    for (const std::string value : { "/srv/a\nFormatNum=3/", "/srv/a\r/", "/srv/a\r\n" }) {
        try {
            ini.WriteString("Options", "RecentOutputFolder", value);
            ADD_FAILURE() << "accepted " << value;
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("line break"), std::string::npos) << error.what();
        }
    }
    ini.WriteInteger("Options", "FormatNum", 1); // nothing of the refused values was kept
    EXPECT_EQ(ReadAll(file), "[Options]\nRecentOutputFolder=/srv/out/\nFormatNum=1\n");
}

} // namespace
} // namespace vidmorph
