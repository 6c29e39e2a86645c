// vidmorph-cli: the converter without a window.
#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "cli/ProbeOutput.h"
#include "component/FFmpegVCL.h"

#include <csignal>
#include <cstdio>

namespace {

using namespace vidmorph::cli;

void OnInterrupt(int)
{
    InterruptRequested = true;
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

int UsageError(const std::string& message)
{
    std::fprintf(stderr, "vidmorph-cli: %s\n%s", message.c_str(), UsageText().c_str());
    return ExitUsage;
}

int ProbeFiles(const TCliOptions& options)
{
    vidmorph::TFFmpegVCL component;
    component.ApplyLogLevel(vidmorph::llQuiet);
    if (!component.LoadLibraries(LibraryFolder(), true)) {
        std::fprintf(stderr, "%s\n", component.LastErrMsg().c_str());
        return ExitSomeFailed;
    }
    int status = ExitAllFinished;
    for (const auto& file : options.Files) {
        bool failed = false;
        std::printf("%s\n", ProbeLine(component.Probe, file, failed).c_str());
        if (failed)
            status = ExitSomeFailed;
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const TParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Options)
        return UsageError(parsed.Error);
    const TCliOptions& options = *parsed.Options;
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return ExitAllFinished;
    }
    if (options.ListPresets || !options.Preset.empty() || !options.Settings.empty())
        return UsageError("presets are not available in this build yet; use --size, --vbitrate, --rate, "
                          "--abitrate, --samplerate, --channels and --opt");
    if (options.Probe)
        return ProbeFiles(options);
    InstallInterruptHandler();
    return TBatch(options, stdout, stderr).Run();
}
