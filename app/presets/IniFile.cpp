#include "app/presets/IniFile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vidmorph {

namespace {

constexpr size_t npos = std::string::npos;
constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The name of a "[name]" line, or false for any other line.
bool SectionName(const std::string& line, std::string& name)
{
    const std::string text = Trim(line);
    if (text.size() < 2 || text.front() != '[')
        return false;
    const auto close = text.find(']');
    if (close == npos)
        return false;
    name = Trim(text.substr(1, close - 1));
    return true;
}

std::runtime_error SaveError(const std::string& path, int error)
{
    return std::runtime_error("Cannot write the settings file " + path + ": " + std::strerror(error));
}

bool IsComment(const std::string& line)
{
    const std::string text = Trim(line);
    return !text.empty() && text.front() == ';';
}

} // namespace

bool TryParseInt(const std::string& text, int& value)
{
    const std::string digits = Trim(text);
    if (digits.empty())
        return false;
    const size_t start = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    if (start == digits.size() || !std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
            [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    errno = 0;
    const long long parsed = std::strtoll(digits.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

TIniFile::TIniFile(std::string fileName)
    : Path(std::move(fileName))
{
    std::ifstream in(Path, std::ios::binary);
    if (!in)
        return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string text = buffer.str();
    if (text.rfind(ByteOrderMark, 0) == 0) {
        HasByteOrderMark = true;
        text.erase(0, 3);
    }
    if (text.find("\r\n") != npos)
        LineBreak = "\r\n";
    std::string line;
    std::istringstream lines(text);
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Lines.push_back(line);
    }
}

size_t TIniFile::FindSection(const std::string& section) const
{
    std::string name;
    for (size_t i = 0; i < Lines.size(); ++i)
        if (SectionName(Lines[i], name) && SameText(name, section))
            return i;
    return npos;
}

size_t TIniFile::FindKey(size_t sectionLine, const std::string& key) const
{
    std::string name;
    for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i) {
        const auto equals = Lines[i].find('=');
        if (equals != npos && !IsComment(Lines[i]) && SameText(Trim(Lines[i].substr(0, equals)), key))
            return i;
    }
    return npos;
}

size_t TIniFile::SectionEnd(size_t sectionLine) const
{
    std::string name;
    size_t end = sectionLine + 1;
    for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i)
        if (!Trim(Lines[i]).empty())
            end = i + 1;
    return end;
}

bool TIniFile::SectionExists(const std::string& section) const
{
    return FindSection(section) != npos;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key, const std::string& def) const
{
    const size_t sectionLine = FindSection(section);
    if (sectionLine == npos)
        return def;
    const size_t keyLine = FindKey(sectionLine, key);
    if (keyLine == npos)
        return def;
    const std::string& line = Lines[keyLine];
    return Trim(line.substr(line.find('=') + 1));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int value = def;
    return TryParseInt(ReadString(section, key, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::vector<std::pair<std::string, std::string>> TIniFile::ReadSectionValues(const std::string& section) const
{
    std::vector<std::pair<std::string, std::string>> values;
    const size_t sectionLine = FindSection(section);
    if (sectionLine == npos)
        return values;
    std::string name;
    for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i) {
        const auto equals = Lines[i].find('=');
        if (equals != npos && !IsComment(Lines[i]))
            values.emplace_back(Trim(Lines[i].substr(0, equals)), Trim(Lines[i].substr(equals + 1)));
    }
    return values;
}

void TIniFile::CheckOneLine(const std::string& key, const std::string& value) const
{
    // The rest of the value would be read back as lines of its own.
    if (value.find_first_of("\r\n") != npos)
        throw std::runtime_error("Cannot write the settings file " + Path + ": the value of " + key
            + " holds a line break");
}

void TIniFile::SetLine(const std::string& section, const std::string& key, const std::string& value)
{
    const std::string line = key + "=" + value;
    size_t sectionLine = FindSection(section);
    if (sectionLine == npos) {
        if (!Lines.empty() && !Trim(Lines.back()).empty())
            Lines.emplace_back();
        Lines.push_back("[" + section + "]");
        Lines.push_back(line);
    } else if (const size_t keyLine = FindKey(sectionLine, key); keyLine != npos) {
        Lines[keyLine] = line;
    } else {
        Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(SectionEnd(sectionLine)), line);
    }
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value)
{
    CheckOneLine(key, value);
    SetLine(section, key, value);
    Save();
}

void TIniFile::WriteSectionValues(const std::string& section,
    const std::vector<std::pair<std::string, std::string>>& values)
{
    // All or none: a refused value leaves the file and its copy here as they were.
    for (const auto& [key, value] : values)
        CheckOneLine(key, value);
    for (const auto& [key, value] : values)
        SetLine(section, key, value);
    Save();
}

void TIniFile::EraseSection(const std::string& section)
{
    const size_t sectionLine = FindSection(section);
    if (sectionLine == npos)
        return;
    std::string name;
    size_t end = sectionLine + 1;
    while (end < Lines.size() && !SectionName(Lines[end], name))
        ++end;
    Lines.erase(Lines.begin() + static_cast<std::ptrdiff_t>(sectionLine), Lines.begin() + static_cast<std::ptrdiff_t>(end));
    Save();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value)
{
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value)
{
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::Save() const
{
    // Written whole beside the file, then renamed over it: a crash or a full
    // disk leaves the old settings in place, never a cut-off file.
    std::string text = HasByteOrderMark ? ByteOrderMark : "";
    for (const auto& line : Lines)
        text += line + LineBreak;
    const std::string temporary = Path + ".tmp";
    std::FILE* out = std::fopen(temporary.c_str(), "wb");
    if (out == nullptr)
        throw SaveError(Path, errno);
    int error = 0;
    struct stat original {};
    if (::stat(Path.c_str(), &original) == 0 && ::fchmod(::fileno(out), original.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && std::fwrite(text.data(), 1, text.size(), out) != text.size())
        error = errno;
    if (error == 0 && (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0))
        error = errno;
    if (std::fclose(out) != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), Path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        std::remove(temporary.c_str());
        throw SaveError(Path, error);
    }
}

} // namespace vidmorph
