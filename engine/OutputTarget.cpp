/*
 * Decides under which name an output is written and what becomes of it at the end. A regular local
 * file is written under a hidden temporary name in the same folder, and takes its final name only
 * when it is committed, so an older file stays intact until then; other outputs are written
 * directly. PlanOutputTarget comes first, then one of commit, stop or discard. These share the
 * target's Created and Committed flags, and touch files only when the first is set and the second
 * is not.
 */
#include "engine/OutputTarget.h"

#include "binding/AVFormatHlpr.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vidmorph {

namespace {

// A file name holds at most 255 bytes.
constexpr size_t MaxNameBytes = 255;
// Further temporary or partial names tried before giving up.
constexpr int MaxNumbers = 1000;
// The Chinese characters take three bytes each in UTF-8, so the mark uses 12 of the 255 bytes.
constexpr const char* PartialMark = "_(未完成)";

// A plain path of the local file system: no other protocol and no explicit
// "file:" prefix, whose name a temporary file could not mirror.
bool IsLocalPath(const std::string& name)
{
    const char* protocol = lib::avio_find_protocol_name(name.c_str());
    return protocol && std::strcmp(protocol, "file") == 0 && !name.starts_with("file:");
}

// Follows symbolic links, so a link to a regular file counts as one. The size is written only when
// the result is true.
bool IsRegularFile(const std::string& name, off_t* size = nullptr)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (size)
        *size = status.st_size;
    return true;
}

// Does not follow links, unlike IsRegularFile: a link whose target is gone exists but is not
// regular, and PlanOutputTarget then leaves it alone.
bool Exists(const std::string& name)
{
    struct stat status {};
    return ::lstat(name.c_str(), &status) == 0;
}

struct TSplitName {
    std::string Folder; // with its slash, or empty
    std::string Name;
};

// Folder and Name joined give the path again: "/v/a.mp4" splits into "/v/" and "a.mp4", and a bare
// name has an empty folder.
TSplitName Split(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    return {path.substr(0, start), path.substr(start)};
}

// The first bytes of name that leave room for marks, on a character boundary.
std::string Shortened(const std::string& name, size_t marks)
{
    // The inner minimum keeps the subtraction from wrapping below 0. The loop steps back while the
    // first byte cut off continues a UTF-8 character: 300 bytes of three-byte characters with 11
    // for marks give 244, then 243, which is 81 whole characters.
    size_t keep = std::min(name.size(), MaxNameBytes - std::min(marks, MaxNameBytes));
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return name.substr(0, keep);
}

std::string ErrorText(const std::string& operation, int error)
{
    return operation + ": " + std::strerror(error);
}

// Having nothing to remove counts as success; after a failure errno holds the reason.
bool RemoveIfRegular(const std::string& name)
{
    return !IsRegularFile(name) || std::remove(name.c_str()) == 0;
}

} // namespace

// For "/v/a.mp4" and process 1234 this gives "/v/.a.mp4.1234.part", and with number 1
// "/v/.a.mp4.1234-1.part". Staying in the same folder lets the final rename work without copying.
// RemoveTemporaryOutputs relies on this form.
std::string TemporaryOutputName(const std::string& finalName, pid_t pid, int number)
{
    const TSplitName split = Split(finalName);
    const std::string tag = "." + std::to_string(pid) + (number > 0 ? "-" + std::to_string(number) : "") + ".part";
    return split.Folder + "." + Shortened(split.Name, 1 + tag.size()) + tag;
}

std::string TemporaryOutputName(const std::string& finalName)
{
    return TemporaryOutputName(finalName, ::getpid());
}

// Clears what the given process left for this output, under whatever number. A folder that cannot
// be opened counts as nothing to remove. A failed removal does not stop the search, and error
// keeps the last one.
bool RemoveTemporaryOutputs(const std::string& finalName, pid_t pid, std::string& error)
{
    const std::string first = TemporaryOutputName(finalName, pid);
    const TSplitName split = Split(first);
    const std::string stem = split.Name.substr(0, split.Name.size() - std::strlen(".part"));
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(split.Folder.empty() ? "." : split.Folder.c_str()),
        ::closedir);
    if (!folder)
        return true;
    bool removed = true;
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string name = entry->d_name;
        if (!name.starts_with(stem) || !name.ends_with(".part"))
            continue;
        const std::string number = name.substr(stem.size(), name.size() - stem.size() - std::strlen(".part"));
        // Only an empty rest or one starting with "-" belongs to this process: for 1234 the name
        // ".a.mp4.12345.part" leaves "5" and is skipped, as it is another process's file.
        if (!number.empty() && (number[0] != '-' || number.find_first_not_of("0123456789", 1) != std::string::npos))
            continue;
        if (!RemoveIfRegular(split.Folder + name)) {
            error = ErrorText(split.Folder + name, errno);
            removed = false;
        }
    }
    return removed;
}

// "a.mp4" becomes "a_(未完成).mp4", and with number 2 "a_(未完成)(2).mp4". Only the stem is shortened,
// so the extension still tells the file type.
std::string PartialOutputName(const std::string& finalName, int number)
{
    const TSplitName split = Split(finalName);
    const size_t dot = split.Name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".clip" is all stem.
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string extension = hasExtension ? split.Name.substr(dot) : std::string();
    const std::string marks = PartialMark + (number > 0 ? "(" + std::to_string(number) + ")" : std::string());
    const std::string stem = hasExtension ? split.Name.substr(0, dot) : split.Name;
    return split.Folder + Shortened(stem, marks.size() + extension.size()) + marks + extension;
}

// Fails with EEXIST in errno when the target name is taken; callers read errno to tell this from
// other failures.
bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // These three codes mean the system or file system lacks this kind of rename; any other error
    // is the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
        return false;
    // A hard link also refuses an existing name, so the promise holds; the old name goes only
    // after the new one exists.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

TOutputTarget PlanOutputTarget(const std::string& finalName, bool ownsFile, bool create)
{
    TOutputTarget target {finalName, finalName};
    if (!ownsFile || !IsLocalPath(finalName))
        return target;
    // Devices, pipes and the like have to be written in place, as a rename would put a plain file
    // where they were.
    if (Exists(finalName) && !IsRegularFile(finalName))
        return target;
    // Remembered now, so that a file appearing during the run is not overwritten at the end.
    target.ReplacesFinal = Exists(finalName);
    target.WrittenName = TemporaryOutputName(finalName);
    if (!create)
        return target;
    // Another run, or a file left by a process that had this one's number,
    // may hold the name: the next number is this run's.
    for (int number = 0; number < MaxNumbers; ++number) {
        const std::string name = TemporaryOutputName(finalName, ::getpid(), number);
        // Creating exclusively claims the name in one step, so two runs cannot both get it. The
        // empty file is opened again by name for the actual writing.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        target.WrittenName = name;
        // Any other failure is the opening's to report.
        target.Created = fd >= 0;
        if (fd >= 0)
            ::close(fd);
        break;
    }
    return target;
}

// True also when there is nothing to do, as for an output written in place. After a failed rename
// the temporary file stays, and the target can still be discarded.
bool CommitOutputTarget(TOutputTarget& target, std::string& error)
{
    if (target.Committed || !target.Created)
        return true;
    off_t size = 0;
    // An empty result must not replace an older file, so it is removed and reported as a failure.
    if (IsRegularFile(target.WrittenName, &size) && size == 0) {
        std::remove(target.WrittenName.c_str());
        target.Created = false;
        error = "Nothing was written to '" + target.FinalName + "'";
        return false;
    }
    const bool renamed = target.ReplacesFinal ? std::rename(target.WrittenName.c_str(), target.FinalName.c_str()) == 0
                                              : RenameWithoutReplacing(target.WrittenName, target.FinalName);
    if (!renamed) {
        // Saved at once, because building the message can change errno.
        const int reason = errno;
        error = ErrorText("Could not rename '" + target.WrittenName + "' to '" + target.FinalName + "'", reason);
        if (reason == EEXIST)
            error += " (it appeared while the task ran)";
        return false;
    }
    target.Committed = true;
    return true;
}

// Ends an interrupted output: it is removed when asked or when empty, committed under the final
// name, or else kept under a partial name. An empty keptAs with a true result means that no file
// was renamed.
bool EndStoppedTarget(TOutputTarget& target, TStoppedOutput stopped, std::string& keptAs, std::string& error)
{
    keptAs.clear();
    if (target.Committed || !target.Created)
        return true;
    off_t size = 0;
    if (stopped == TStoppedOutput::Remove || (IsRegularFile(target.WrittenName, &size) && size == 0)) {
        DiscardOutputTarget(target);
        return true;
    }
    if (stopped == TStoppedOutput::Final) {
        if (!CommitOutputTarget(target, error))
            return false;
        keptAs = target.FinalName;
        return true;
    }
    for (int number = 0; number < MaxNumbers; ++number) {
        const std::string name = PartialOutputName(target.FinalName, number);
        if (RenameWithoutReplacing(target.WrittenName, name)) {
            // Marks the target as finished although FinalName was not used, so a later commit or
            // discard leaves the kept file alone.
            target.Committed = true;
            keptAs = name;
            return true;
        }
        // Only a taken name is worth trying with the next number.
        if (errno != EEXIST)
            break;
    }
    error = ErrorText("Could not rename '" + target.WrittenName + "' to '" + PartialOutputName(target.FinalName) + "'",
        errno);
    return false;
}

void DiscardOutputTarget(TOutputTarget& target)
{
    if (target.Created && !target.Committed && IsRegularFile(target.WrittenName))
        std::remove(target.WrittenName.c_str());
    // Clears the names as well, so callers must take what they need for messages beforehand.
    target = {};
}

} // namespace vidmorph
