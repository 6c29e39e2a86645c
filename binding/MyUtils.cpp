/*
 * Small helpers for splitting text, file sizes and opening shared libraries.
 */
#include "binding/MyUtils.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

namespace vidmorph {

void SplitToken(std::string& s, const std::string& delimiter, bool remove, std::string& token)
{
    const auto at = s.find(delimiter);
    if (at == std::string::npos) {
        token = s;
        if (remove)
            s.clear();
        return;
    }
    // With "a,b,c" and "," the token is "a" and, with remove, s becomes "b,c".
    token = s.substr(0, at);
    if (remove)
        s.erase(0, at + delimiter.size());
}

int64_t GetFileSizeByName(const std::string& fileName)
{
    struct stat info {};
    if (fileName.empty() || ::stat(fileName.c_str(), &info) != 0)
        return -1;
    return static_cast<int64_t>(info.st_size);
}

void* LoadLibraryFrom(const std::string& folder, const std::string& fileName)
{
    std::error_code ignored;
    // The error_code overload reports failure as false instead of throwing, which leads to the
    // standard search. RTLD_NOW resolves undefined functions at once, so a missing dependency
    // shows up here.
    if (folder.empty() || !std::filesystem::is_directory(folder, ignored))
        return dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::filesystem::path path = std::filesystem::path(folder) / fileName;
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

} // namespace vidmorph
