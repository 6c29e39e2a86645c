#include "cli/TestFaults.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace vidmorph::cli {

void ActOnTestFault(const char* variable, const std::string& input,
    const std::function<void(const std::string&)>& announce)
{
    const char* fault = std::getenv(variable);
    if (!fault)
        return;
    const std::string text = fault;
    const size_t colon = text.find(':');
    if (colon == std::string::npos || text.substr(colon + 1) != std::filesystem::path(input).filename().string())
        return;
    announce("test fault: " + text.substr(0, colon));
    if (text.substr(0, colon) == "abort")
        std::abort();
    if (text.substr(0, colon) == "hang") {
        for (;;)
            ::pause();
    }
}

} // namespace vidmorph::cli
