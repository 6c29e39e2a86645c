#pragma once
// mediainfo, a reader that shares no code with our libraries, asked one
// --Inform template about a file (e.g. "Video;%FrameRate%"); empty when it
// has nothing to say.
#include <cstdio>
#include <memory>
#include <string>

namespace vidmorph::test {

inline std::string MediaInfo(const std::string& path, const std::string& inform)
{
    const std::string command = "mediainfo --Inform='" + inform + "' '" + path + "' 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        text += buffer;
    const size_t end = text.find_last_not_of("\r\n");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

} // namespace vidmorph::test
