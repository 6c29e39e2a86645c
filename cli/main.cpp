// vidmorph-cli: the converter without a window.
#include "cli/Batch.h"
#include "cli/CliOptions.h"
#include "cli/ManifestCommands.h"
#include "component/Json.h"
#include "cli/PresetChoice.h"
#include "cli/ProbeOutput.h"
#include "cli/ProbeServer.h"
#include "cli/SlurmSubmit.h"
#include "cli/TaskRequest.h"
#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "component/FFmpegVCL.h"

#include <malloc.h>
#include <sys/prctl.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

using namespace vidmorph;
using namespace vidmorph::cli;

void OnInterrupt(int)
{
    InterruptRequested = true;
    ++InterruptCount;
}

void InstallInterruptHandler()
{
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // A terminal closed or a system shutting down stops the batch as Ctrl-C
    // does, so every output is either complete or not under its name.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
}

// glibc gives each thread that allocates its own arena; the codecs' many
// threads would keep most of a task's memory twice over for no speed the
// batch could measure. A MALLOC_ARENA_MAX in the environment still counts.
void LimitAllocatorArenas()
{
    constexpr int Arenas = 2;
    if (!std::getenv("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, Arenas);
}

int UsageError(const std::string& message, bool withUsage = true)
{
    std::fprintf(stderr, "vidmorph-cli: %s\n%s", message.c_str(), withUsage ? UsageText().c_str() : "");
    return ExitUsage;
}

// A probe needs neither the filters nor the resampler: their libraries stay unloaded.
int ProbeFiles(const TCliOptions& options)
{
    if (!vidmorph::LoadProbeLibAV(LibraryFolder(), true)) {
        std::fprintf(stderr, "%s\n", vidmorph::LibAVLoadError().c_str());
        return ExitSomeFailed;
    }
    lib::av_log_set_level(vidmorph::LibraryLogLevel(vidmorph::NumericLogLevel(vidmorph::llQuiet)));
    vidmorph::TAVProbe probe;
    int status = ExitAllFinished;
    for (const auto& file : options.Files) {
        bool failed = false;
        std::printf("%s\n", ProbeLine(probe, file, failed).c_str());
        if (failed)
            status = ExitSomeFailed;
    }
    return status;
}

// The settings file to read, or a usage error when --settings names none or
// one that does not read as settings. The user's own file, when found
// broken, was set aside: that is said once, here.
std::optional<vidmorph::TIniFile> OpenSettings(const TCliOptions& options, std::string& error)
{
    const vidmorph::TSettingsLocation location = SettingsPathOf(options, ExeFolder());
    if (!location.Notice.empty())
        std::fprintf(stderr, "vidmorph-cli: %s\n", location.Notice.c_str());
    const std::string& path = location.File;
    std::error_code code;
    if (!options.Settings.empty() && !std::filesystem::is_regular_file(path, code)) {
        error = "cannot read settings file " + path;
        return std::nullopt;
    }
    vidmorph::TIniFile settings(path);
    if (const std::string problem = vidmorph::SettingsProblem(settings); !options.Settings.empty() && !problem.empty()) {
        error = "settings file " + path + " does not read as settings (" + problem + ")";
        return std::nullopt;
    }
    return settings;
}

int ListPresets(const TCliOptions& options, const vidmorph::TIniFile& settings)
{
    const std::vector<std::string> titles = vidmorph::ReadPresetTitles(settings);
    for (size_t i = 0; i < titles.size(); ++i) {
        if (options.Json)
            std::printf("%s\n", TJsonObject().Add("index", static_cast<int>(i)).Add("title", titles[i]).Text().c_str());
        else
            std::printf("%zu\t%s\n", i, titles[i].c_str());
    }
    return ExitAllFinished;
}

// A child with the batch's checked records converts as the batch's own
// single-task child would; only the settings' behaviour is read here.
int RunCheckedTask(const TCliOptions& options)
{
    std::string error;
    const std::optional<vidmorph::TIniFile> settings = OpenSettings(options, error);
    if (!settings)
        return UsageError(error, false);
    return TBatch(options, TPresetRun {}, vidmorph::LoadBehaviourOptions(*settings), stdout, stderr).Run();
}

// A task child started ahead of its task: its libraries load while the
// batch probes its files or runs other tasks. A failed load is not reported
// here: the task loads them again and reports it as a task would.
int RunWaitingTask(const TCliOptions& waitOptions)
{
    // A stop that comes with the task, before its run, is seen by the run.
    InstallInterruptHandler();
    // A batch killed outright (a cluster's job killed after its grace)
    // takes its task children with it: none may go on to put an output
    // under its name after the batch is gone.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    vidmorph::LoadLibAV(LibraryFolder(), true,
        waitOptions.TaskWait == "copy" ? vidmorph::TLibAVSet::Copy : vidmorph::TLibAVSet::All);
    std::optional<TTaskRequest> request;
    try {
        request = ReadTaskRequest(stdin);
    } catch (const std::exception& e) {
        return UsageError(std::string("bad task request: ") + e.what(), false);
    }
    if (!request)
        return ExitAllFinished;
    const TParseResult parsed = ParseCommandLine(request->Args);
    if (!parsed.Options || parsed.Options->TaskOutput.empty())
        return UsageError(parsed.Options ? "a task request needs --task-output" : parsed.Error, false);
    TCliOptions options = *parsed.Options;
    options.CheckedRecords = request->Records;
    return RunCheckedTask(options);
}

} // namespace

int main(int argc, char** argv)
{
    LimitAllocatorArenas();
    const TParseResult parsed = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.Options)
        return UsageError(parsed.Error);
    const TCliOptions& options = *parsed.Options;
    if (options.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return ExitAllFinished;
    }
    if (options.Probe)
        return ProbeFiles(options);
    if (!options.Submit.empty())
        return SubmitToSlurm({AbsoluteFileName(options.Files.front()), options.MaxRunning, options.Partition}, stdout, stderr);
    if (options.ProbeService)
        return ServeProbes(options.LogLevel, stdin, stdout);
    if (!options.TaskWait.empty())
        return RunWaitingTask(options);
    if (!options.Indices.empty())
        return ListManifestIndices(options);
    if (!options.RunManifest.empty() || !options.Collect.empty()) {
        InstallInterruptHandler();
        return options.Collect.empty() ? RunManifestEntry(options) : CollectManifest(options);
    }
    if (!options.TaskRecords.empty()) {
        InstallInterruptHandler();
        return TBatch(options, TPresetRun {}, vidmorph::TBehaviourOptions {}, stdout, stderr).Run();
    }
    std::string error;
    const std::optional<vidmorph::TIniFile> settings = OpenSettings(options, error);
    if (!settings)
        return UsageError(error, false);
    if (options.ListPresets)
        return ListPresets(options, *settings);
    const TPresetResult preset = ResolvePreset(*settings, options);
    if (!preset.Run)
        return UsageError(preset.Error, false);
    InstallInterruptHandler();
    if (!options.Plan.empty())
        return PlanManifest(options, *preset.Run, vidmorph::LoadBehaviourOptions(*settings), settings->FileName());
    return TBatch(options, *preset.Run, vidmorph::LoadBehaviourOptions(*settings), stdout, stderr).Run();
}
