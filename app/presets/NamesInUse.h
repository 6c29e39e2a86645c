#pragma once
// The files a batch reads or writes, for output naming: a candidate name is
// taken when it leads to one of them, by the same path once links and dots
// are resolved, or by the same inode. Each name is resolved once, when it
// is added, so a batch of thousands of files names its outputs without
// comparing every pair again.
#include <sys/types.h>

#include <set>
#include <string>
#include <utility>

namespace vidmorph {

class TNamesInUse {
public:
    TNamesInUse() = default;
    // For callers that keep a plain set of names; each lookup then costs
    // as much as the set is long.
    TNamesInUse(const std::set<std::string>& names); // NOLINT(google-explicit-constructor)

    void Add(const std::string& name);
    bool Contains(const std::string& name) const;

private:
    std::set<std::string> paths_; // as given and resolved
    std::set<std::pair<dev_t, ino_t>> files_; // of the names that exist
};

} // namespace vidmorph
