// The user's own presets beside the shipped ones: made from the current
// choices, renamed, deleted, carried to another machine in a file, and kept
// apart from the shipped presets when those are reset.
#include "app/presets/PresetStore.h"

#include "tests/app/presets/StoredChoices.h"
#include "tests/app/presets/TempFolder.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vidmorph {
namespace {

using test::ReadAll;
using test::TempFolder;

// Only read from; tests that change settings work on a copy in a temporary folder.
const std::string ShippedFile = VIDMORPH_DATA_DIR "/Vidmorph.ini";

// A preset's keys, whatever order the file holds them in.
std::vector<std::pair<std::string, std::string>> Sorted(std::vector<std::pair<std::string, std::string>> values)
{
    std::sort(values.begin(), values.end());
    return values;
}

// Googletest makes a new fixture for each test, so each starts from an unchanged copy of the
// shipped settings. The members depend on one another in the order declared: Settings needs the
// file written into Folder, and Store needs Settings.
class PresetStore : public testing::Test {
protected:
    PresetStore()
        : Settings(Folder.Write("Vidmorph.ini", ReadAll(ShippedFile)))
        , Store(Settings)
    {
    }

    TConvertChoices ChangedChoices()
    {
        // The choices start from shipped preset 10 whichever preset a test later passes to SaveAs;
        // the values set below are what the tests look for afterwards.
        TConvertChoices choices = test::StoredChoices(ReadVideoFormat(Settings, 10));
        choices.FrameSize = "640 x 360";
        choices.VideoQuality = "26";
        choices.OutPath = "Same as source file";
        return choices;
    }

    TempFolder Folder;
    TIniFile Settings;
    TPresetStore Store;
};

TEST_F(PresetStore, SavedChoicesBecomeAUserPresetAtTheEnd)
{
    // Indices start at 0, so the count before saving is the index the new preset must get.
    const int shipped = Store.Count();
    const int index = Store.SaveAs(10, ChangedChoices(), "My phone");
    ASSERT_EQ(index, shipped) << Store.LastError();
    // A second reader on the same file, so the checks below see what reached the disk and not what
    // Settings holds in memory.
    TIniFile reread(Settings.FileName());
    EXPECT_EQ(ReadPresetTitles(reread).back(), "My phone");
    const TVideoFormats saved = ReadVideoFormat(reread, index);
    EXPECT_EQ(saved.VideoFormat, "h264");
    EXPECT_EQ(saved.FrameSize, "640 x 360");
    EXPECT_EQ(saved.VideoQuality, "26");
    // Not among the changed choices, so this shows that the rest of the preset is carried over.
    EXPECT_EQ(saved.Profile, "high");
    EXPECT_TRUE(TPresetStore(reread).IsUserPreset(index));
    EXPECT_FALSE(Store.IsUserPreset(10));
    // The shipped preset it came from is untouched, and so are the last choices.
    EXPECT_EQ(ReadVideoFormat(reread, 10).FrameSize, "Same as source file");
    // Saving a preset does not select it. The default of -1 tells a missing key from a stored 0.
    EXPECT_EQ(reread.ReadInteger("Options", "OutputFormat", -1), 0);
}

TEST_F(PresetStore, TitlesMustBeNewAndShippedPresetsStay)
{
    const int index = Store.SaveAs(0, ChangedChoices(), "Mine");
    ASSERT_GE(index, 0);
    struct TCase {
        const char* Name;
        bool Done;
    };
    // The calls run here, in this order, while the table is filled; the loop below only reports on
    // them. SaveAs returns an index, negative when refused, while Rename and Delete return a bool.
    const TCase cases[] = {
        { "save under a shipped title", Store.SaveAs(0, ChangedChoices(), "MP4 MPEG-4 Video (*.mp4)") >= 0 },
        { "save under an empty title", Store.SaveAs(0, ChangedChoices(), "") >= 0 },
        { "rename a shipped preset", Store.Rename(0, "Other") },
        { "delete a shipped preset", Store.Delete(3) },
        { "rename onto another title", Store.Rename(index, "MP4 MPEG-4 Video (*.mp4)") },
    };
    for (const TCase& c : cases) {
        EXPECT_FALSE(c.Done) << c.Name;
    }
    // "Mine" was the last preset, so a refused call that still added or removed one would show in
    // this count.
    EXPECT_EQ(Store.Count(), index + 1);
    EXPECT_TRUE(Store.Rename(index, "Mine, renamed")) << Store.LastError();
    EXPECT_EQ(Store.Find("Mine, renamed"), index);
}

TEST_F(PresetStore, DeletingMovesTheLaterPresetsUpAndKeepsTheSelection)
{
    const int first = Store.SaveAs(0, ChangedChoices(), "First");
    const int second = Store.SaveAs(1, ChangedChoices(), "Second");
    // The later preset is selected, so deleting the earlier one has to move the selection as well.
    Settings.WriteInteger("Options", "OutputFormat", second);
    const auto secondValues = Settings.ReadSectionValues(PresetSection(second));

    ASSERT_TRUE(Store.Delete(first)) << Store.LastError();
    // If first were 40, second would be 41: after the deletion the count is 41, section 40 holds
    // what 41 held, section 41 is gone, and the selection went from 41 to 40.
    const TIniFile reread(Settings.FileName());
    EXPECT_EQ(reread.ReadInteger("Options", "FormatNum", 0), first + 1);
    EXPECT_EQ(reread.ReadSectionValues(PresetSection(first)), secondValues);
    EXPECT_FALSE(reread.SectionExists(PresetSection(second)));
    EXPECT_EQ(reread.ReadInteger("Options", "OutputFormat", -1), first);
}

// Carried to another machine: the preset arrives as it left.
TEST_F(PresetStore, ExportThenImportOnACleanFileGivesTheSamePreset)
{
    const int index = Store.SaveAs(10, ChangedChoices(), "Carried");
    const std::string file = Folder.File("carried.ini");
    ASSERT_TRUE(Store.Export(index, file)) << Store.LastError();

    // Stands for the other machine: it has its own shipped settings and knows nothing of
    // "Carried".
    TempFolder other;
    TIniFile clean(other.Write("Vidmorph.ini", ReadAll(ShippedFile)));
    TPresetStore target(clean);
    ASSERT_EQ(target.Import(file), 1) << target.LastError();
    const int imported = target.Find("Carried");
    ASSERT_GE(imported, 0);
    // Sorted because only the keys and values must match; an import may write them in another
    // order.
    EXPECT_EQ(Sorted(clean.ReadSectionValues(PresetSection(imported))), Sorted(Settings.ReadSectionValues(PresetSection(index))));
    EXPECT_TRUE(target.IsUserPreset(imported));

    // Once is enough: the title is taken now.
    EXPECT_EQ(target.Import(file), -1);
    // The refusal names the title in the way, so the user can tell which preset was meant.
    EXPECT_NE(target.LastError().find("Carried"), std::string::npos);
}

TEST_F(PresetStore, AnImportWithAnUnusablePresetAddsNothing)
{
    // The usable preset comes first on purpose: an import that added presets as it read them would
    // have stored "Good" before reaching "Bad".
    const std::string file = Folder.Write("bad.ini", "[Options]\nFormatNum=2\n"
        "[VideoFormat0]\nTitle=Good\nVideoFormat=h264\nAudioFormat=aac\nFileType=.mp4\n"
        "[VideoFormat1]\nTitle=Bad\nVideoFormat=h266\nAudioFormat=aac\nFileType=.mp4\n");
    const int count = Store.Count();
    EXPECT_EQ(Store.Import(file), -1);
    EXPECT_EQ(Store.LastError(), "Preset \"Bad\": unknown video code \"h266\" in key \"VideoFormat\"");
    // FormatNum is the number of presets in the file, so an unchanged value means "Good" was not
    // added either.
    EXPECT_EQ(TIniFile(Settings.FileName()).ReadInteger("Options", "FormatNum", 0), count);
    EXPECT_EQ(Store.Import(Folder.File("none.ini")), -1);
}

TEST_F(PresetStore, ResetGivesShippedPresetsTheirFactoryValuesAndKeepsTheUsers)
{
    const int mine = Store.SaveAs(0, ChangedChoices(), "Mine");
    // Unlike SaveAs, this writes the choices into shipped preset 10 itself, so that the reset has
    // something to undo there; preset 3 gets a changed video code below.
    SaveSettings(Settings, 10, ChangedChoices());
    Settings.WriteString(PresetSection(3), "VideoFormat", "x264");

    Store.ResetToFactory(TIniFile(ShippedFile));
    const TIniFile shipped(ShippedFile);
    const TIniFile reread(Settings.FileName());
    // The two presets altered above. The values are compared unsorted, so the order of the keys
    // has to match the shipped file too.
    for (int i : { 3, 10 })
        EXPECT_EQ(reread.ReadSectionValues(PresetSection(i)), shipped.ReadSectionValues(PresetSection(i))) << i;
    EXPECT_EQ(ReadPresetTitles(reread)[static_cast<size_t>(mine)], "Mine");
    EXPECT_EQ(ReadVideoFormat(reread, mine).FrameSize, "640 x 360");
}

// A newer shipped file never takes a user preset's place, even under its title.
TEST_F(PresetStore, MergingLeavesUserPresetsAlone)
{
    const int mine = Store.SaveAs(0, ChangedChoices(), "Mine");
    // An empty value is still the user's own, and a merge that fills gaps could take it for a
    // missing one.
    Settings.WriteString(PresetSection(mine), "Profile", "");
    TempFolder newer;
    TIniFile next(newer.Write("Vidmorph.ini", ReadAll(ShippedFile)));
    // Presets are numbered from 0, so a count of 37 takes in sections 35 and 36 written below.
    next.WriteInteger("Options", "FormatNum", 37);
    next.WriteSectionValues(PresetSection(35), { { "Title", "Mine" }, { "VideoFormat", "h264" }, { "Profile", "main" } });
    next.WriteSectionValues(PresetSection(36), { { "Title", "Brand new" }, { "VideoFormat", "vp9" } });

    // Two sections were added to the newer file but only one is merged: the title "Mine" is
    // already taken by the user's preset.
    EXPECT_EQ(Store.MergeShipped(next), 1);
    const TIniFile reread(Settings.FileName());
    EXPECT_EQ(ReadPresetTitles(reread).back(), "Brand new");
    // The default "?" would show a lost key; the empty text proves the key is still there and was
    // not filled with "main".
    EXPECT_EQ(reread.ReadString(PresetSection(mine), "Profile", "?"), "");
    EXPECT_EQ(reread.ReadString(PresetSection(mine), "VideoFormat", ""), "mp4");
}

} // namespace
} // namespace vidmorph
