/*
 * Seals a manifest's text with a SHA-256, reads and writes the files that hold it, and looks for
 * entries that would load a module or write where the plan did not resolve. ManifestShapeProblem
 * works on the parsed manifest alone and runs RecordsProblem for its entries, while
 * OutputPlaceProblem asks the file system and so answers only for the moment of the call. The
 * Problem functions return the first problem they find, or an empty string. The functions that
 * read or unseal throw instead, and the writers return false with a reason.
 */
#include "component/ManifestTrust.h"

#include "component/RecordText.h"
#include "component/Sha256.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>
#include <stdexcept>

namespace vidmorph {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view SealStart = "{\"sha256\": \"";
constexpr std::string_view SealEnd = "\", ";
// SHA-256 gives 32 bytes, written as two hex digits each.
constexpr size_t DigestSize = 64;
// As the reader's own limit: a file this large is no manifest of ours, and
// is refused before it is read.
constexpr off_t MaxManifestBytes = off_t(64) << 20;

// Reads errno, so it must be called before anything else that may set errno, such as a clean-up
// call.
std::string SystemReason()
{
    return std::strerror(errno);
}

// Owns one descriptor and closes it on every way out, a throw included. Copying is deleted because
// two copies would close the same number twice, and by then it could belong to another file.
struct TFd {
    int Fd = -1;
    explicit TFd(int fd) : Fd(fd) {}
    ~TFd()
    {
        if (Fd >= 0)
            ::close(Fd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
};

// The mask keeps the permission, set-id and sticky bits and drops the file type: st_mode 0100664
// gives "0664".
std::string ModeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// Takes the result of fstat on the open descriptor, not of a path. The owner is compared with the
// effective user, and one write bit for group or others is enough to refuse: 0644 passes, 0664
// does not.
void CheckOwnFile(const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        throw std::runtime_error("it is no regular file");
    if (info.st_uid != ::geteuid())
        throw std::runtime_error("it belongs to another user (uid " + std::to_string(info.st_uid)
            + "): only a manifest of your own is run");
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        throw std::runtime_error("others than its owner can write it (mode " + ModeText(info.st_mode)
            + "): make it writable by its owner only (chmod go-w)");
}

// What an engine option does that a manifest may not ask for, or empty.
std::string RefusedOptionEffect(const std::string& key)
{
    if (key == "vhook")
        return "loads a module";
    static const std::set<std::string> writers = {"passlogfile", "pass", "vstats", "vstats_file", "stats",
        "x264opts", "x264-params", "x265-params"};
    return writers.contains(key) ? "writes a file of its own naming" : "";
}

// Filters that load a module named in their arguments. A filter name may
// be quoted or escaped in a graph, so quotes, backslashes and blanks are
// dropped before looking.
bool GraphLoadsModule(const std::string& graph)
{
    // A graph with fr\ei0r or 'ladspa' is reduced to the plain name first. The search is for a
    // substring, so a graph that merely mentions a name, as in drawtext=text=ladspa, is refused
    // too.
    std::string plain;
    for (const char c : graph) {
        if (c != '\'' && c != '"' && c != '\\' && !std::isspace(static_cast<unsigned char>(c)))
            plain += c;
    }
    for (const char* filter : {"frei0r", "ladspa", "lv2"}) {
        if (plain.find(filter) != std::string::npos)
            return true;
    }
    return false;
}

// Containers that write files beside the one named, or name others.
bool IsMultiFileFormat(const std::string& format)
{
    static const std::set<std::string> formats = {"tee", "segment", "ssegment", "stream_segment", "hls", "dash",
        "fifo", "smoothstreaming", "webm_chunk", "webm_dash_manifest", "image2", "rtp", "rtsp"};
    return formats.contains(format);
}

} // namespace

std::string EngineOptionsProblem(const std::string& where, const std::string& text)
{
    // The callback has no way to end the walk over the options, so it returns early once a problem
    // is set. That keeps the first problem in the message. Most refusals go by the key alone;
    // vfilters is judged by its value.
    std::string problem;
    ForEachExtOption(text, [&](const std::string& key, const std::string& value) {
        if (!problem.empty())
            return;
        if (const std::string effect = RefusedOptionEffect(key); !effect.empty())
            problem = where + " option " + key + " " + effect;
        else if (key == "vfilters" && GraphLoadsModule(value))
            problem = where + " filters load a module: " + value;
    });
    return problem;
}

namespace {

bool IsPlainPath(const fs::path& path)
{
    // A path with steps such as /out/../a.mp4 normalizes to /a.mp4, differs from itself and is
    // refused. /out/ has no file name and is refused as well.
    return path.is_absolute() && path.lexically_normal() == path && path.has_filename()
        && path.filename() != "." && path.filename() != "..";
}

// The output's own problem, where with the entry's name.
std::string PlaceProblem(const std::vector<std::string>& inputs, const std::string& output, const std::string& where)
{
    // canonical follows links, so a folder that was replaced by a link since the plan resolves
    // elsewhere and no longer equals its own name.
    const fs::path folder = fs::path(output).parent_path();
    std::error_code code;
    const fs::path resolved = fs::canonical(folder, code);
    if (code)
        return where + "its output folder " + folder.string() + " cannot be resolved: " + code.message();
    if (resolved != folder)
        return where + "its output folder " + folder.string() + " now resolves to " + resolved.string()
            + ", outside the folders the plan resolved";
    // symlink_status does not follow a link at the output itself, so such a link counts as no
    // regular file. An output that does not exist yet passes here, since there is nothing to write
    // over.
    const fs::file_status status = fs::symlink_status(output, code);
    if (!fs::exists(status))
        return {};
    if (!fs::is_regular_file(status))
        return where + "its output " + output + " is no regular file";
    // equivalent compares the files and not their names, so an output that is a hard link to an
    // input is found although the paths differ. A comparison that fails, for example because an
    // input is missing, gives false and the loop goes on.
    for (const std::string& input : inputs) {
        if (fs::equivalent(output, input, code))
            return where + "its output " + output + " is " + input + ", an input of the manifest";
    }
    return {};
}

} // namespace

// SealStart brings its own opening brace, so the text's first character is dropped: {"a": 1}
// becomes an object with the sha256 field first and then "a": 1. The digest is taken over the text
// with its brace, which UnsealedManifestText must restore before it compares.
std::string SealedManifestText(const std::string& text)
{
    if (text.empty() || text.front() != '{')
        throw std::logic_error("a manifest's text is one object");
    return std::string(SealStart) + Sha256Hex(text) + std::string(SealEnd) + text.substr(1);
}

std::string UnsealedManifestText(const std::string& sealed)
{
    const std::string_view view(sealed);
    // The seal has a fixed length: 12 characters, 64 digits and 3 characters, so the body starts
    // at 79. The fields are found by position, which means that a file with the same JSON but
    // other spacing is refused. The size is tested before substr, which throws its own exception
    // when it starts past the end.
    const size_t bodyStart = SealStart.size() + DigestSize + SealEnd.size();
    if (!view.starts_with(SealStart) || view.size() < bodyStart
        || view.substr(SealStart.size() + DigestSize, SealEnd.size()) != SealEnd)
        throw std::runtime_error("it carries no integrity check: plan it again with --plan");
    const std::string digest(view.substr(SealStart.size(), DigestSize));
    // Puts back the brace that sealing dropped, so that the hash covers the same bytes as before.
    std::string text = "{" + sealed.substr(bodyStart);
    if (Sha256Hex(text) != digest)
        throw std::runtime_error("it was changed after it was planned (its sha256 does not match): "
                                 "plan it again with --plan instead of editing it");
    return text;
}

// O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; CheckOwnFile then
// refuses it as no regular file.
std::string ReadOwnManifestFile(const std::string& path)
{
    // The checks and the read are of one open file: a file put in its
    // place between them is never read.
    const TFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (file.Fd < 0)
        throw std::runtime_error("cannot open it: " + SystemReason());
    struct stat info {};
    if (::fstat(file.Fd, &info) != 0)
        throw std::runtime_error("cannot read it: " + SystemReason());
    CheckOwnFile(info);
    if (info.st_size > MaxManifestBytes)
        throw std::runtime_error("it is " + std::to_string(info.st_size) + " bytes, too large for a manifest");
    std::string text;
    std::array<char, 65536> buffer {};
    for (;;) {
        const ssize_t got = ::read(file.Fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw std::runtime_error("cannot read it: " + SystemReason());
        if (got == 0)
            break;
        text.append(buffer.data(), size_t(got));
        // The file may grow after fstat gave its size, so the limit is held during the read too.
        // The text passes it by at most one buffer before the throw.
        if (text.size() > size_t(MaxManifestBytes))
            throw std::runtime_error("it is too large for a manifest");
    }
    return text;
}

// For /out/plan.json the first temporary name is /out/.plan.json.PID-0.tmp. It lies in the
// target's folder so that the rename stays within one file system and replaces path in one step: a
// reader finds the old file or the whole new one.
bool WriteOwnFile(const std::string& path, const std::string& text, unsigned mode, std::string& error)
{
    const fs::path target(path);
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = (target.parent_path() / ("." + target.filename().string() + "." + std::to_string(::getpid())
            + "-" + std::to_string(attempt) + ".tmp")).string();
        // O_EXCL fails when the name exists in any form, a link included. The file stays 0600
        // until its content is complete.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name already taken is worth another attempt; other errors would come back with
        // the next number too.
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + SystemReason();
        return false;
    }
    const TFd file(fd);
    size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        written += size_t(put);
    }
    // The order matters: the mode is set and the bytes are flushed before the rename makes the
    // file visible under path. fchmod is not subject to the umask, and the group and other write
    // bits are masked out, so a mode of 0666 ends as 0644.
    if (written != text.size() || ::fchmod(fd, mode & ~mode_t(S_IWGRP | S_IWOTH)) != 0 || ::fsync(fd) != 0
        || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // The reason is taken before unlink, which may set errno itself. A failure here leaves
        // whatever was at path as it was.
        error = "cannot write " + path + ": " + SystemReason();
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteOwnManifestFile(const std::string& path, const std::string& text, std::string& error)
{
    return WriteOwnFile(path, text, 0644, error);
}

std::string RecordsProblem(const TManifestEntry& entry)
{
    if (entry.Kind == TEntryKind::Join)
        return {};
    TInputOptions input;
    TOutputOptions output;
    std::string error;
    if (!RecordsFromText(entry.Records, input, output, error))
        return "its records do not read: " + error;
    // The overwrite checks collect entry.Input, not the name inside the records. If the two could
    // differ, the file really read would be missing from those checks.
    if (input.FileName != entry.Input)
        return "its records read " + input.FileName + ", not its input " + entry.Input;
    if (IsMultiFileFormat(output.FileFormat))
        return "its output format " + output.FileFormat + " writes files of its own naming";
    if (GraphLoadsModule(output.VideoFilters))
        return "its video filters load a module: " + output.VideoFilters;
    if (std::string problem = EngineOptionsProblem("its input", input.ExtOptions); !problem.empty())
        return problem;
    return EngineOptionsProblem("its output", output.ExtOptions);
}

std::string ManifestShapeProblem(const TManifest& manifest)
{
    if (manifest.Folders.empty())
        return "it names no output folder";
    for (const std::string& folder : manifest.Folders) {
        if (!fs::path(folder).is_absolute() || fs::path(folder).lexically_normal() != fs::path(folder))
            return "its output folder " + folder + " is no plain absolute path";
    }
    // Collected from all entries before any output is looked at, because an output may be the
    // input of a later entry.
    std::set<std::string> inputs;
    for (const TManifestEntry& entry : manifest.Entries) {
        if (entry.Kind != TEntryKind::Join)
            inputs.insert(fs::path(entry.Input).lexically_normal().string());
    }
    std::set<std::string> outputs;
    for (const TManifestEntry& entry : manifest.Entries) {
        const std::string where = "entry " + std::to_string(entry.Index) + ": ";
        const fs::path output(entry.Output);
        if (!IsPlainPath(output))
            return where + "its output " + entry.Output + " is no plain absolute file name";
        // The folder must be one of the resolved ones itself, not merely below one: with /out
        // listed, /out/a.mp4 passes and /out/sub/a.mp4 does not.
        const std::string folder = output.parent_path().string();
        if (std::find(manifest.Folders.begin(), manifest.Folders.end(), folder) == manifest.Folders.end())
            return where + "its output " + entry.Output + " is outside the folders the plan resolved";
        if (inputs.contains(entry.Output) || entry.Output == manifest.Settings)
            return where + "its output " + entry.Output + " is an input of the manifest";
        // insert reports false for a name already in the set; two entries with one output would
        // write over each other.
        if (!outputs.insert(entry.Output).second)
            return where + "its output " + entry.Output + " is another entry's output too";
        if (std::string problem = RecordsProblem(entry); !problem.empty())
            return where + problem;
    }
    return {};
}

std::string OutputPlaceProblem(const TManifest& manifest, const TManifestEntry& entry, const std::string& manifestPath)
{
    // The inputs of the whole batch count, not just this entry's, since writing over another
    // entry's source would spoil that entry.
    std::vector<std::string> inputs {manifestPath, manifest.Settings};
    for (const TManifestEntry& other : manifest.Entries) {
        if (other.Kind != TEntryKind::Join)
            inputs.push_back(other.Input);
    }
    const std::string where = "entry " + std::to_string(entry.Index) + ": ";
    if (std::string problem = PlaceProblem(inputs, entry.Output, where); !problem.empty())
        return problem;
    // The numbers in Parts are positions in manifest.Entries and must be in range before this is
    // called. A problem with a part is reported under the join's own entry number.
    for (const int part : entry.Parts) {
        if (std::string problem = PlaceProblem(inputs, manifest.Entries[size_t(part)].Output, where); !problem.empty())
            return problem;
    }
    return {};
}

} // namespace vidmorph
