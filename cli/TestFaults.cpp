/*
 * Lets a test steer the program through environment variables: one function aborts or hangs the
 * process on a chosen file, the other logs request lines. With its variable unset, each returns at
 * once.
 */
#include "cli/TestFaults.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vidmorph::cli {

void ActOnTestFault(const char* variable, const std::string& input,
    const std::function<void(const std::string&)>& announce)
{
    const char* fault = std::getenv(variable);
    if (!fault)
        return;
    const std::string text = fault;
    const size_t colon = text.find(':');
    // Splits at the first colon, so the name may hold others; folders are ignored: abort:a.mp4
    // matches /in/a.mp4.
    if (colon == std::string::npos || text.substr(colon + 1) != std::filesystem::path(input).filename().string())
        return;
    announce("test fault: " + text.substr(0, colon));
    if (text.substr(0, colon) == "abort")
        std::abort();
    if (text.substr(0, colon) == "hang") {
        // pause returns after a handled signal, so the loop is what keeps the hang.
        for (;;)
            ::pause();
    }
}

void RecordTestRequest(const std::string& requestLine)
{
    const char* file = std::getenv("VIDMORPH_TEST_TASK_REQUESTS");
    if (!file)
        return;
    std::ofstream(file, std::ios::app) << requestLine << '\n';
}

} // namespace vidmorph::cli
