/*
 * Tells whether a candidate name leads to a file of the batch, using two sets that Add fills and
 * Contains asks. Paths cover names whose file does not exist yet; device and inode pairs cover
 * hard links, whose paths differ.
 */
#include "app/presets/NamesInUse.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

namespace vidmorph {

namespace {

// stat follows symbolic links, so a link shares its target's identity. The device belongs to the
// pair because inode numbers repeat across file systems.
std::optional<std::pair<dev_t, ino_t>> FileIdentity(const std::string& name)
{
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0)
        return std::nullopt;
    return std::make_pair(status.st_dev, status.st_ino);
}

// The path with links and dots resolved as far as it exists; empty when it
// cannot be read.
std::string ResolvedPath(const std::string& name)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(name, error);
    return error ? std::string() : resolved.string();
}

} // namespace

TNamesInUse::TNamesInUse(const std::set<std::string>& names)
{
    for (const std::string& name : names)
        Add(name);
}

void TNamesInUse::Add(const std::string& name)
{
    paths_.insert(name);
    if (const std::string resolved = ResolvedPath(name); !resolved.empty())
        paths_.insert(resolved);
    if (const auto identity = FileIdentity(name))
        files_.insert(*identity);
}

bool TNamesInUse::Contains(const std::string& name) const
{
    // The name as given is tried first, as it needs no file system access.
    if (paths_.count(name))
        return true;
    if (const std::string resolved = ResolvedPath(name); !resolved.empty() && paths_.count(resolved))
        return true;
    const auto identity = FileIdentity(name);
    return identity && files_.count(*identity);
}

} // namespace vidmorph
