#pragma once
// The preset list of the user's settings file as a whole: the presets the
// user makes (save as new, rename, delete, import, export), the shipped
// presets a newer version brings, and the factory values. Shipped presets
// are known by their title; the user's carry the key "User=1", and only
// those may be renamed or deleted.
#include "app/presets/IniFile.h"
#include "app/presets/VideoFormats.h"

#include <string>

namespace vidmorph {

class TPresetStore {
public:
    explicit TPresetStore(TIniFile& settings);

    int Count() const;
    bool IsUserPreset(int index) const;
    // The index of the preset with this title, or -1.
    int Find(const std::string& title) const;

    // Each returns false (or -1) with the reason in LastError; nothing is
    // written then.

    // A new user preset: the preset at baseIndex with the choices' parameters,
    // under a title no other preset has. Returns its index.
    int SaveAs(int baseIndex, const TConvertChoices& choices, const std::string& title);
    bool Rename(int index, const std::string& title);
    // The presets after it move up one place; the selected one stays selected.
    bool Delete(int index);
    // The preset alone in a settings file of its own, without the user mark.
    bool Export(int index, const std::string& fileName);
    // Every preset of such a file, as user presets; none when one of them is
    // unusable or has a title already in the list. Returns how many.
    int Import(const std::string& fileName);

    // Shipped presets get every value of the shipped file back; the user's stay.
    void ResetToFactory(const TIniFile& shipped);
    // Appends the shipped presets whose title the list lacks, and gives a known
    // one the keys it lacks (those a newer version introduced), never changing
    // a value the user has. Returns how many presets were appended.
    int MergeShipped(const TIniFile& shipped);

    const std::string& LastError() const { return Error; }

private:
    using TValues = std::vector<std::pair<std::string, std::string>>;

    bool Fail(const std::string& message);
    bool TitleUsable(const std::string& title, int ignoredIndex);
    void Append(TValues values);
    TValues Values(int index) const { return Settings.ReadSectionValues(PresetSection(index)); }

    TIniFile& Settings;
    std::string Error;
};

} // namespace vidmorph
