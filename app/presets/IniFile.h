#pragma once
// A Windows-style INI file: "[Section]" lines and raw "key=value" lines.
// Values are taken as written (commas and quotes are ordinary characters,
// only the blanks around them are dropped); section and key names compare
// without regard to ASCII case. A write updates the one key in place and
// rewrites the file at once, keeping every other line as it was. UTF-8.
// A file that is not such text (binary bytes, too large, not a regular
// file) is neither read nor ever written: it reads as empty, says why in
// Problem(), and each write throws.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vidmorph {

// The most a settings file may hold; a larger one is refused by its size, unread.
inline constexpr std::uintmax_t IniFileSizeLimit = 4 << 20;

class TIniFile {
public:
    // Reads the file; a missing file reads as empty.
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return Path; }
    // Why the file is not INI text ("it holds binary bytes", …); empty when
    // it is, or when it is missing.
    const std::string& Problem() const { return Unreadable; }

    bool SectionExists(const std::string& section) const;
    // Every section's name in file order.
    std::vector<std::string> SectionNames() const;
    // Nothing but blank lines and comments.
    bool Blank() const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // A value that is not a decimal integer reads as def.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // True for any integer other than 0.
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    // Every key=value of the section in file order; empty for a missing section.
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    // Each write saves the file; a failure throws std::runtime_error naming the file.
    // A value holding a line break (CR or LF) is refused the same way, and
    // so is every write to a file with a problem.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // Many keys of one section with a single save, as each WriteString would leave them.
    void WriteSectionValues(const std::string& section, const std::vector<std::pair<std::string, std::string>>& values);
    // Removes the section with its keys; a missing section is no change.
    void EraseSection(const std::string& section);

private:
    // Position of the section's header line, or npos.
    size_t FindSection(const std::string& section) const;
    // Position of the key's line inside the section starting at sectionLine, or npos.
    size_t FindKey(size_t sectionLine, const std::string& key) const;
    // One past the section's last non-blank line: where a new key goes.
    size_t SectionEnd(size_t sectionLine) const;
    // Throws for a value that would not stay one line.
    void CheckOneLine(const std::string& key, const std::string& value) const;
    // Sets one key without saving.
    void SetLine(const std::string& section, const std::string& key, const std::string& value);
    // The file's text, or empty with Unreadable set.
    std::string ReadText();
    void Save() const;

    std::string Path;
    std::string Unreadable;
    std::vector<std::string> Lines;
    std::string LineBreak = "\n";
    bool HasByteOrderMark = false;
};

// Strict decimal integer (optional sign, digits, surrounding blanks allowed);
// false when text is not one or does not fit.
bool TryParseInt(const std::string& text, int& value);

} // namespace vidmorph
