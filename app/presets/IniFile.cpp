/*
 * Keeps the settings file in memory as a list of its lines. The constructor loads them, the find
 * helpers scan them for a header or a key, and a write edits the list and then has Save put the
 * whole of it back on disk. Values are not kept in parsed form, so each read scans afresh, and
 * comments, blank lines and order survive a write. A problem met while loading leaves the list
 * empty and is remembered, and Save refuses to write because of it. Positions from the find
 * helpers hold only until the list next changes.
 */
#include "app/presets/IniFile.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace vidmorph {

namespace {

constexpr size_t npos = std::string::npos;
// Taken off by the constructor, so that a header on the first line still starts with '[', and put
// back by Save.
constexpr const char* ByteOrderMark = "\xEF\xBB\xBF";

std::string Trim(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The sizes are compared first because std::equal gets only the start of b and would read past the
// end of a shorter one.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        // tolower is undefined for negative values, which UTF-8 bytes are where char is signed;
        // hence the casts.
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
    // Only the text up to the first ']' counts: "[ Options ] x" gives "Options".
    name = Trim(text.substr(1, close - 1));
    return true;
}

// Takes the error number as an argument because clean-up calls made before the throw may change
// errno.
std::runtime_error SaveError(const std::string& path, int error)
{
    return std::runtime_error("Cannot write the settings file " + path + ": " + std::strerror(error));
}

// A ';' counts only as the first non-blank character; further along the line it is part of the
// value.
bool IsComment(const std::string& line)
{
    const std::string text = Trim(line);
    return !text.empty() && text.front() == ';';
}

// Owns one file descriptor and closes it on every way out of a scope; a negative one, from a
// failed open, is left alone. It cannot be copied, since two owners would close the same number
// twice.
class TDescriptor {
public:
    explicit TDescriptor(int fd) : Fd(fd) { }
    ~TDescriptor()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TDescriptor(const TDescriptor&) = delete;
    TDescriptor& operator=(const TDescriptor&) = delete;
    int Get() const { return Fd; }
    // Closes now, for the error a late write-back reports.
    int Close()
    {
        const int result = ::close(Fd);
        // Cleared even when close failed, so that the destructor does not close a number the
        // system may have handed out again.
        Fd = -1;
        return result;
    }

private:
    int Fd;
};

std::string SizeProblem(std::uintmax_t size)
{
    return "it is " + std::to_string(size) + " bytes, more than the " + std::to_string(IniFileSizeLimit)
        + " a settings file may hold";
}

// Text has no control characters but the line breaks and tabs.
std::string BinaryProblem(const std::string& text)
{
    const auto binary = std::find_if(text.begin(), text.end(), [](char c) {
        // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed,
        // fall below 0x20 and get the file refused.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7f;
    });
    if (binary == text.end())
        return {};
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", static_cast<unsigned char>(*binary));
    // The position counts from 0: a zero byte in third place reads "0x00 at byte 2".
    return std::string("it holds binary bytes (") + hex + " at byte " + std::to_string(binary - text.begin()) + ")";
}

// A file of this save's own beside the target: another program saving the
// same file at the same moment writes to its own, never into this one.
int CreateTemporary(const std::string& path, std::string& name)
{
    static std::atomic<unsigned> serial {0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process number tells programs apart and the serial number the saves within one, as
        // in "a.ini.4711-0.tmp". Staying in the target's folder keeps both names on one file
        // system, which rename needs.
        name = path + "." + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".tmp";
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL makes open fail with EEXIST rather than reuse a file already there. Only that
        // failure tries the next number; others go back at once with errno set for the caller.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& text)
{
    // write may take fewer bytes than offered: if 4096 of 10000 are taken, the next round offers
    // the other 5904. A result of 0 counts as failure, so the loop cannot spin.
    for (size_t done = 0; done < text.size();) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// Leaves value untouched when it returns false.
bool TryParseInt(const std::string& text, int& value)
{
    const std::string digits = Trim(text);
    if (digits.empty())
        return false;
    const size_t start = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
    // The digits are checked by hand because strtoll stops at the first other character and would
    // take "12abc" as 12. A sign alone is refused too.
    if (start == digits.size() || !std::all_of(digits.begin() + static_cast<std::ptrdiff_t>(start), digits.end(),
            [](unsigned char c) { return std::isdigit(c) != 0; }))
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would be
    // mistaken for its own. 3000000000 fits long long and is refused by the range test instead.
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
    std::string text = ReadText();
    if (text.rfind(ByteOrderMark, 0) == 0) {
        HasByteOrderMark = true;
        text.erase(0, 3);
    }
    // One CRLF anywhere makes the next save write every line with CRLF.
    if (text.find("\r\n") != npos)
        LineBreak = "\r\n";
    std::string line;
    std::istringstream lines(text);
    // A final line break yields no extra empty line here, and Save ends each line with a break, so
    // saving does not add blank lines.
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        Lines.push_back(line);
    }
}

std::string TIniFile::ReadText()
{
    // Not blocking: a named pipe in the file's place is refused, not waited on.
    TDescriptor file(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        // A file that does not exist is no problem: Unreadable stays empty, which lets the first
        // save create it.
        if (errno != ENOENT && errno != ENOTDIR)
            Unreadable = std::string("it cannot be read: ") + std::strerror(errno);
        return {};
    }
    struct stat status {};
    // Asks the open descriptor, not the path, so the check and the reading concern the same file.
    // A directory can be opened for reading and is turned away here.
    if (::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        Unreadable = "it is not a regular file";
        return {};
    }
    // By its size first: a huge file is never taken in.
    if (static_cast<std::uintmax_t>(status.st_size) > IniFileSizeLimit) {
        Unreadable = SizeProblem(static_cast<std::uintmax_t>(status.st_size));
        return {};
    }
    std::string text;
    text.reserve(static_cast<size_t>(status.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(file.Get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            Unreadable = std::string("it cannot be read: ") + std::strerror(errno);
            return {};
        }
        if (got == 0)
            break;
        text.append(chunk, static_cast<size_t>(got));
        // Grown past the limit since its size was asked.
        if (text.size() > IniFileSizeLimit) {
            Unreadable = SizeProblem(text.size());
            return {};
        }
    }
    Unreadable = BinaryProblem(text);
    return Unreadable.empty() ? text : std::string();
}

// The first of several sections with the same name wins; the later ones are not reached by reads
// or writes.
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
    // The next header line ends the search, so a key of a later section is not taken for this
    // one's. Of duplicate keys the first wins.
    for (size_t i = sectionLine + 1; i < Lines.size() && !SectionName(Lines[i], name); ++i) {
        const auto equals = Lines[i].find('=');
        if (equals != npos && !IsComment(Lines[i]) && SameText(Trim(Lines[i].substr(0, equals)), key))
            return i;
    }
    return npos;
}

// With "[A]", "a=1", a blank line and "[B]" at 0 to 3, the end of A is 2, so a new key lands under
// "a=1" and the blank line still parts the sections. Comments count as content.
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

std::vector<std::string> TIniFile::SectionNames() const
{
    std::vector<std::string> names;
    std::string name;
    for (const auto& line : Lines)
        if (SectionName(line, name))
            names.push_back(name);
    return names;
}

// Also true for an empty list, so a missing or refused file is blank; Problem() tells the refused
// one apart.
bool TIniFile::Blank() const
{
    return std::all_of(Lines.begin(), Lines.end(), [](const std::string& line) {
        return Trim(line).empty() || IsComment(line);
    });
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
    // FindKey returns only lines with a '=', so find succeeds here. The first one splits the line:
    // "a=b=c" reads as "b=c", and "a=" reads as empty, not as def.
    return Trim(line.substr(line.find('=') + 1));
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const
{
    int value = def;
    // A missing key comes back as empty text, which TryParseInt refuses, so it ends in def like
    // any malformed number.
    return TryParseInt(ReadString(section, key, ""), value) ? value : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const
{
    // Words such as "true" are not integers and give def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

// Unlike ReadString, this returns duplicate keys too, each with its own value.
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
        // A blank line sets the new section off from what precedes it, unless the file is empty or
        // already ends in one.
        if (!Lines.empty() && !Trim(Lines.back()).empty())
            Lines.emplace_back();
        Lines.push_back("[" + section + "]");
        Lines.push_back(line);
    } else if (const size_t keyLine = FindKey(sectionLine, key); keyLine != npos) {
        // The whole line is replaced, so the key takes the caller's spelling and blanks around '='
        // go.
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
    // SetLine finds lines added by earlier rounds, so a key given twice ends up once, with its
    // last value.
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
    // Comments and blank lines up to the next header go with the section.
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
    // What is not a settings file stays as it is, whatever is asked.
    if (!Unreadable.empty())
        throw std::runtime_error("Cannot write the settings file " + Path + ": " + Unreadable);
    // Written whole beside the file, then renamed over it: a crash or a full
    // disk leaves the old settings in place, never a cut-off file.
    std::string text = HasByteOrderMark ? ByteOrderMark : "";
    for (const auto& line : Lines)
        text += line + LineBreak;
    std::string temporary;
    TDescriptor out(CreateTemporary(Path, temporary));
    if (out.Get() < 0)
        throw SaveError(Path, errno);
    int error = 0;
    struct stat original {};
    // The rename puts a new file in the old one's place, so the old permission bits are copied
    // first. With no old file, the mode from creation stays.
    if (::stat(Path.c_str(), &original) == 0 && ::fchmod(out.Get(), original.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && !WriteAll(out.Get(), text))
        error = errno != 0 ? errno : EIO;
    // Forced to disk before the rename; otherwise a crash could leave the final name on contents
    // not yet written.
    if (error == 0 && ::fsync(out.Get()) != 0)
        error = errno;
    // Closed even after a failure, but the first error is the one reported.
    if (out.Close() != 0 && error == 0)
        error = errno;
    if (error == 0 && std::rename(temporary.c_str(), Path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        std::remove(temporary.c_str());
        throw SaveError(Path, error);
    }
}

} // namespace vidmorph
