/*
 * Gives tests a scratch folder, helpers that name and write files in it, and a reader that returns
 * a file byte for byte.
 */
#pragma once
// A fresh folder under the system's temporary folder, removed with its contents.
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace vidmorph::test {

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vidmorph-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable
        // string.
        Path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(Path); }
    // A copy would remove the folder while the other object still uses it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string File(const std::string& name) const { return (Path / name).string(); }
    std::string Write(const std::string& name, const std::string& text) const
    {
        // The unnamed stream closes at the end of the statement, so the content is written before
        // the path is returned.
        std::ofstream(File(name), std::ios::binary) << text;
        return File(name);
    }

    std::filesystem::path Path;
};

inline std::string ReadAll(const std::string& fileName)
{
    std::ifstream in(fileName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace vidmorph::test
