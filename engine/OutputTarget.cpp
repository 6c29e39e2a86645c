#include "engine/OutputTarget.h"

#include "binding/AVFormatHlpr.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace vidmorph {

namespace {

// A plain path of the local file system: no other protocol and no explicit
// "file:" prefix, whose name a temporary file could not mirror.
bool IsLocalPath(const std::string& name)
{
    const char* protocol = lib::avio_find_protocol_name(name.c_str());
    return protocol && std::strcmp(protocol, "file") == 0 && !name.starts_with("file:");
}

bool IsRegularFile(const std::string& name, off_t* size = nullptr)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (size)
        *size = status.st_size;
    return true;
}

bool Exists(const std::string& name)
{
    struct stat status {};
    return ::stat(name.c_str(), &status) == 0;
}

} // namespace

std::string TemporaryOutputName(const std::string& finalName)
{
    // A file name holds at most 255 bytes: a final name near that gives up
    // its tail (on a character boundary) to the temporary name's marks.
    constexpr size_t MaxNameBytes = 255;
    const std::string marks[] = {".", ".part"};
    const size_t slash = finalName.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string name = finalName.substr(start);
    size_t keep = std::min(name.size(), MaxNameBytes - marks[0].size() - marks[1].size());
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return finalName.substr(0, start) + marks[0] + name.substr(0, keep) + marks[1];
}

TOutputTarget PlanOutputTarget(const std::string& finalName, bool ownsFile)
{
    TOutputTarget target {finalName, finalName, false, false};
    if (!ownsFile || !IsLocalPath(finalName))
        return target;
    if (Exists(finalName) && !IsRegularFile(finalName))
        return target;
    target.WrittenName = TemporaryOutputName(finalName);
    target.Created = true;
    return target;
}

bool CommitOutputTarget(TOutputTarget& target, std::string& error)
{
    if (target.Committed || !target.Created)
        return true;
    off_t size = 0;
    if (IsRegularFile(target.WrittenName, &size) && size == 0) {
        std::remove(target.WrittenName.c_str());
        target.Created = false;
        return true;
    }
    if (target.WrittenName != target.FinalName
        && std::rename(target.WrittenName.c_str(), target.FinalName.c_str()) != 0) {
        error = "Could not rename '" + target.WrittenName + "' to '" + target.FinalName + "': " + std::strerror(errno);
        return false;
    }
    target.Committed = true;
    return true;
}

void DiscardOutputTarget(TOutputTarget& target)
{
    if (target.Created && !target.Committed && IsRegularFile(target.WrittenName))
        std::remove(target.WrittenName.c_str());
    target = {};
}

} // namespace vidmorph
