/*
 * Edits the presets that the settings file keeps as indexed sections, with "FormatNum" as their
 * count. The code relies on the indexes running from 0 without gaps: a new preset goes in at the
 * count, and a deletion moves the later ones down. A user mark in a section decides whether it may
 * be renamed or deleted, or is instead restored and completed from a shipped file. The editing
 * methods report failure through their result and Error, while resetting and merging let a failed
 * write's exception through.
 */
#include "app/presets/PresetStore.h"

#include "app/presets/Settings.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace vidmorph {

namespace {

constexpr const char* UserKey = "User";

using TValues = std::vector<std::pair<std::string, std::string>>;

void SetValue(TValues& values, const std::string& key, const std::string& value)
{
    const auto found = std::find_if(values.begin(), values.end(), [&](const auto& v) { return v.first == key; });
    if (found == values.end())
        values.emplace_back(key, value);
    else
        found->second = value;
}

void RemoveValue(TValues& values, const std::string& key)
{
    std::erase_if(values, [&](const auto& v) { return v.first == key; });
}

} // namespace

TPresetStore::TPresetStore(TIniFile& settings)
    : Settings(settings)
{
}

int TPresetStore::Count() const
{
    return Settings.ReadInteger(OptionsSection, "FormatNum", 0);
}

bool TPresetStore::IsUserPreset(int index) const
{
    // A section without the mark reads as 0 and so counts as a shipped preset.
    return Settings.ReadInteger(PresetSection(index), UserKey, 0) == 1;
}

int TPresetStore::Find(const std::string& title) const
{
    const std::vector<std::string> titles = ReadPresetTitles(Settings);
    const auto found = std::find(titles.begin(), titles.end(), title);
    return found == titles.end() ? -1 : static_cast<int>(found - titles.begin());
}

// Returns false so that a caller can record the message and leave in one statement.
bool TPresetStore::Fail(const std::string& message)
{
    Error = message;
    return false;
}

bool TPresetStore::TitleUsable(const std::string& title, int ignoredIndex)
{
    if (title.empty() || title.find_first_of("\r\n") != std::string::npos)
        return Fail("A preset title must be one line of text");
    const int other = Find(title);
    // Rename passes the preset's own index, so keeping its title is no clash; -1 exempts no
    // preset.
    if (other >= 0 && other != ignoredIndex)
        return Fail("There is already a preset named \"" + title + "\"");
    return true;
}

// The section is written before the count is raised, so the count does not cover a section that is
// not there yet. With 5 presets, section 5 is written and "FormatNum" becomes 6.
void TPresetStore::Append(TValues values)
{
    const int index = Count();
    Settings.WriteSectionValues(PresetSection(index), values);
    Settings.WriteInteger(OptionsSection, "FormatNum", index + 1);
}

int TPresetStore::SaveAs(int baseIndex, const TConvertChoices& choices, const std::string& title)
{
    Error.clear();
    if (baseIndex < 0 || baseIndex >= Count()) {
        Fail("No preset is selected to save from");
        return -1;
    }
    if (!TitleUsable(title, -1))
        return -1;
    // Starts from a copy of the base preset's keys; the title and user mark change in the copy,
    // not in the base.
    TValues values = Values(baseIndex);
    SetValue(values, "Title", title);
    SetValue(values, UserKey, "1");
    // Taken before Append raises the count, so it is the index the new section gets.
    const int index = Count();
    try {
        Append(values);
        SavePresetParameters(Settings, index, choices);
    } catch (const std::runtime_error& e) {
        Fail(e.what());
        return -1;
    }
    return index;
}

bool TPresetStore::Rename(int index, const std::string& title)
{
    Error.clear();
    if (!IsUserPreset(index))
        return Fail("Only presets you made can be renamed");
    if (!TitleUsable(title, index))
        return false;
    try {
        Settings.WriteString(PresetSection(index), "Title", title);
    } catch (const std::runtime_error& e) {
        return Fail(e.what());
    }
    return true;
}

bool TPresetStore::Delete(int index)
{
    Error.clear();
    const int count = Count();
    if (index < 0 || index >= count || !IsUserPreset(index))
        return Fail("Only presets you made can be deleted");
    try {
        // Closes the gap by moving each later preset down one: deleting 2 of 5 copies 3 to 2 and 4
        // to 3, and then the leftover section 4 is erased.
        for (int i = index; i + 1 < count; ++i) {
            const TValues next = Values(i + 1);
            // Writing only sets the keys it is given, so without the erase, keys that only the old
            // preset had would stay in the section.
            Settings.EraseSection(PresetSection(i));
            Settings.WriteSectionValues(PresetSection(i), next);
        }
        Settings.EraseSection(PresetSection(count - 1));
        const int selected = Settings.ReadInteger(OptionsSection, "OutputFormat", 0);
        // The selection follows its preset: after deleting 2, a selected 4 becomes 3, 1 stays, and
        // 2 itself falls back to 0. One save changes it together with the count.
        Settings.WriteSectionValues(OptionsSection, {
            { "FormatNum", std::to_string(count - 1) },
            { "OutputFormat", std::to_string(selected == index ? 0 : selected > index ? selected - 1 : selected) } });
    } catch (const std::runtime_error& e) {
        return Fail(e.what());
    }
    return true;
}

bool TPresetStore::Export(int index, const std::string& fileName)
{
    Error.clear();
    if (index < 0 || index >= Count())
        return Fail("No preset is selected to export");
    TValues values = Values(index);
    RemoveValue(values, UserKey);
    try {
        // TIniFile would load an existing file and keep its other sections in the export. Removing
        // a file that is not there is no error.
        std::filesystem::remove(fileName);
        TIniFile file(fileName);
        file.WriteInteger(OptionsSection, "FormatNum", 1);
        // Whatever its index here, the preset becomes number 0 of a file with a count of 1, the
        // layout Import reads.
        file.WriteSectionValues(PresetSection(0), values);
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
    return true;
}

int TPresetStore::Import(const std::string& fileName)
{
    Error.clear();
    std::error_code error;
    // Checked first because TIniFile takes a missing file as empty without reporting a problem.
    if (!std::filesystem::is_regular_file(fileName, error)) {
        Fail("Cannot read the preset file " + fileName);
        return -1;
    }
    const TIniFile file(fileName);
    if (!file.Problem().empty()) {
        Fail("Cannot read the preset file " + fileName + ": " + file.Problem());
        return -1;
    }
    const std::vector<std::string> titles = ReadPresetTitles(file);
    if (titles.empty()) {
        Fail("The file " + fileName + " holds no preset");
        return -1;
    }
    // Every preset is checked before the first is appended, so a refused one leaves the settings
    // unchanged.
    for (size_t i = 0; i < titles.size(); ++i) {
        const int index = static_cast<int>(i);
        if (!TitleUsable(titles[i], -1))
            return -1;
        // TitleUsable compares only with the presets already in the settings, so doubles within
        // the file are looked for here.
        if (std::count(titles.begin(), titles.end(), titles[i]) > 1) {
            Fail("The file " + fileName + " holds two presets named \"" + titles[i] + "\"");
            return -1;
        }
        if (const std::string problem = PresetProblem(ReadVideoFormat(file, index), titles[i]); !problem.empty()) {
            Fail(problem);
            return -1;
        }
    }
    try {
        for (size_t i = 0; i < titles.size(); ++i) {
            TValues values = file.ReadSectionValues(PresetSection(static_cast<int>(i)));
            // Marked as the user's whatever the file says, so imported presets can be renamed and
            // deleted.
            SetValue(values, UserKey, "1");
            Append(values);
        }
    } catch (const std::runtime_error& e) {
        Fail(e.what());
        return -1;
    }
    return static_cast<int>(titles.size());
}

void TPresetStore::ResetToFactory(const TIniFile& shipped)
{
    const std::vector<std::string> titles = ReadPresetTitles(shipped);
    for (size_t i = 0; i < titles.size(); ++i) {
        // Matched by title, since a preset's index in the settings may differ from its index in
        // the shipped file. A user preset with the same title is left alone.
        const int index = Find(titles[i]);
        if (index >= 0 && !IsUserPreset(index)) {
            // Keys the factory does not have (a quality the user added) go too.
            Settings.EraseSection(PresetSection(index));
            Settings.WriteSectionValues(PresetSection(index), shipped.ReadSectionValues(PresetSection(static_cast<int>(i))));
        }
    }
    // Brings back the shipped presets that are no longer in the settings.
    MergeShipped(shipped);
}

int TPresetStore::MergeShipped(const TIniFile& shipped)
{
    const std::vector<std::string> titles = ReadPresetTitles(shipped);
    int appended = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        const TValues values = shipped.ReadSectionValues(PresetSection(static_cast<int>(i)));
        const int index = Find(titles[i]);
        if (index < 0) {
            Append(values);
            ++appended;
            continue;
        }
        if (IsUserPreset(index))
            continue;
        const TValues current = Values(index);
        TValues missing;
        // Only absent keys are collected, so changed values survive: with a=1 and b=2 shipped and
        // a=5 here, just b=2 is added.
        for (const auto& [key, value] : values)
            if (std::none_of(current.begin(), current.end(), [&](const auto& v) { return v.first == key; }))
                missing.emplace_back(key, value);
        // Even an empty list would rewrite the file, so the call is skipped.
        if (!missing.empty())
            Settings.WriteSectionValues(PresetSection(index), missing);
    }
    // Presets that merely gained keys are not counted.
    return appended;
}

} // namespace vidmorph
