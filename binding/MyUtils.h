#pragma once
#include <cstdint>
#include <string>

namespace vidmorph {

// Token is the text of s before the first delimiter; with remove, s keeps
// what follows it. Without a delimiter the token is all of s.
void SplitToken(std::string& s, const std::string& delimiter, bool remove, std::string& token);

// Size in bytes, or -1 when the file does not exist. 64 bits: media files
// pass 2 GiB easily.
int64_t GetFileSizeByName(const std::string& fileName);

// Loads fileName from folder by full path, or through the system's standard
// search when folder is empty or does not exist. Returns the handle or null
// (dlerror() tells why).
void* LoadLibraryFrom(const std::string& folder, const std::string& fileName);

} // namespace vidmorph
