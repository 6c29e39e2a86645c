#include "cli/ManifestCommands.h"

#include "cli/Batch.h"
#include "component/Json.h"
#include "component/Manifest.h"
#include "component/OutputCheck.h"
#include "component/RecordText.h"
#include "binding/LibAV.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace vidmorph::cli {

namespace {

namespace fs = std::filesystem;

int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "vidmorph-cli: %s\n", message.c_str());
    return status;
}

std::optional<TManifest> LoadManifest(const std::string& path, std::string& error)
{
    try {
        return ReadManifest(path);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
}

TManifestEntry TaskEntry(int index, const TBatch::TPlannedTask& task)
{
    TInputOptions input;
    TOutputOptions output;
    std::string error;
    if (!RecordsFromText(task.Request.Records, input, output, error))
        throw std::logic_error("the batch's own task records do not read back: " + error);
    TManifestEntry entry;
    entry.Index = index;
    entry.Kind = TEntryKind::Task;
    entry.Input = task.Input;
    entry.Output = task.Output;
    entry.Args = task.Request.Args;
    entry.Records = task.Request.Records;
    entry.Expected = ExpectedOutputOf(task.Profile, input, output);
    return entry;
}

TBatch::TPlannedTask PlannedTaskOf(const TManifestEntry& entry)
{
    return {entry.Input, entry.Output, {entry.Args, entry.Records}, {}, {}};
}

// Verifying reads the outputs with the libraries that copying needs.
bool LoadCheckLibraries()
{
    if (LibAVLoaded() || LoadLibAV(LibraryFolder(), true, TLibAVSet::Copy))
        return true;
    std::fprintf(stderr, "%s\n", LibAVLoadError().c_str());
    return false;
}

TOutputVerdict Verify(const TManifest& manifest, const TManifestEntry& entry)
{
    return CheckOutput(entry.Output, entry.Expected, entry.Kind != TEntryKind::Task);
}

TBehaviourOptions BehaviourOf(const TManifest& manifest)
{
    return LoadBehaviourOptions(TIniFile(manifest.Settings));
}

// Runs the entries in task children, the batch plan choosing how many at once.
TExitStatus RunEntries(const TCliOptions& options, const TManifest& manifest, const std::vector<int>& indices)
{
    std::vector<TBatch::TPlannedTask> tasks;
    for (const int index : indices)
        tasks.push_back(PlannedTaskOf(manifest.Entries[static_cast<size_t>(index)]));
    return TBatch(options, TPresetRun {}, BehaviourOf(manifest), stdout, stderr).RunPlanned(tasks);
}

struct TEntryState {
    TOutputVerdict Verdict;
    const TManifestEntry* Entry;
};

std::vector<TEntryState> VerifyAll(const TManifest& manifest)
{
    std::vector<TEntryState> states;
    for (const TManifestEntry& entry : manifest.Entries)
        states.push_back({Verify(manifest, entry), &entry});
    return states;
}

void PrintStates(const std::vector<TEntryState>& states, bool json)
{
    if (!json)
        std::printf("INDEX  KIND  STATE    OUTPUT  REASON\n");
    for (const TEntryState& state : states) {
        const TManifestEntry& entry = *state.Entry;
        const char* stateName = OutputStateName(state.Verdict.State);
        if (json) {
            std::printf("%s\n", TJsonObject().Add("index", entry.Index).Add("kind", EntryKindName(entry.Kind))
                                    .Add("state", stateName).Add("output", entry.Output)
                                    .Add("reason", state.Verdict.Reason).Text().c_str());
        } else {
            std::printf("%-5d  %-4s  %-7s  %s  %s\n", entry.Index, EntryKindName(entry.Kind), stateName,
                entry.Output.c_str(), state.Verdict.Reason.c_str());
        }
    }
    std::fflush(stdout);
}

std::vector<int> Failed(const std::vector<TEntryState>& states)
{
    std::vector<int> failed;
    for (const TEntryState& state : states) {
        if (state.Verdict.State != TOutputState::Ok)
            failed.push_back(state.Entry->Index);
    }
    return failed;
}

void PrintSummary(const std::vector<TEntryState>& states, const std::vector<int>& failed)
{
    int counts[3] = {0, 0, 0};
    for (const TEntryState& state : states)
        ++counts[static_cast<int>(state.Verdict.State)];
    std::printf("%zu entries: %d ok, %d missing, %d bad\n", states.size(), counts[int(TOutputState::Ok)],
        counts[int(TOutputState::Missing)], counts[int(TOutputState::Bad)]);
    if (!failed.empty()) {
        std::string line = "failed:";
        for (const int index : failed)
            line += " " + std::to_string(index);
        std::printf("%s\n", line.c_str());
    }
    std::fflush(stdout);
}

} // namespace

int PlanManifest(const TCliOptions& options, const TPresetRun& preset, const TBehaviourOptions& behaviour,
    const std::string& settingsPath)
{
    TBatch batch(options, preset, behaviour, stdout, stderr);
    const std::vector<TBatch::TPlannedTask> tasks = batch.PlanTasks();
    TManifest manifest;
    manifest.Program = (fs::path(ExeFolder()) / "vidmorph-cli").string();
    manifest.Settings = AbsoluteFileName(settingsPath);
    for (const TBatch::TPlannedTask& task : tasks) {
        manifest.Entries.push_back(TaskEntry(static_cast<int>(manifest.Entries.size()), task));
        std::printf("[%d] task: %s -> %s\n", manifest.Entries.back().Index, task.Input.c_str(), task.Output.c_str());
    }
    const std::string path = AbsoluteFileName(options.Plan);
    std::string error;
    if (!WriteManifest(manifest, path, error))
        return Fail(ExitSomeFailed, error);
    std::printf("planned %zu entries (%zu tasks, 0 parts, 0 joins): %s\n", manifest.Entries.size(), tasks.size(),
        path.c_str());
    return tasks.size() == options.Files.size() ? ExitAllFinished : ExitSomeFailed;
}

int RunManifestEntry(const TCliOptions& options)
{
    std::string error;
    const std::optional<TManifest> manifest = LoadManifest(options.RunManifest, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    if (options.Index >= static_cast<int>(manifest->Entries.size()))
        return Fail(ExitUsage, "no entry " + std::to_string(options.Index) + " in " + options.RunManifest + " ("
                + std::to_string(manifest->Entries.size()) + " entries)");
    const TManifestEntry& entry = manifest->Entries[static_cast<size_t>(options.Index)];
    if (!LoadCheckLibraries())
        return ExitSomeFailed;
    if (Verify(*manifest, entry).State == TOutputState::Ok) {
        std::printf("skipped: %s verifies\n", entry.Output.c_str());
        return ExitAllFinished;
    }
    if (RunEntries(options, *manifest, {entry.Index}) != ExitAllFinished)
        return ExitSomeFailed;
    const TOutputVerdict verdict = Verify(*manifest, entry);
    if (verdict.State != TOutputState::Ok)
        return Fail(ExitSomeFailed, entry.Output + " does not verify: " + verdict.Reason);
    return ExitAllFinished;
}

int CollectManifest(const TCliOptions& options)
{
    std::string error;
    const std::optional<TManifest> manifest = LoadManifest(options.Collect, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    if (!LoadCheckLibraries())
        return ExitSomeFailed;
    std::vector<TEntryState> states = VerifyAll(*manifest);
    std::vector<int> failed = Failed(states);
    if (options.Retry && !failed.empty()) {
        PrintStates(states, options.Json);
        if (!options.Json)
            PrintSummary(states, failed);
        RunEntries(options, *manifest, failed);
        states = VerifyAll(*manifest);
        failed = Failed(states);
    }
    PrintStates(states, options.Json);
    if (!options.Json)
        PrintSummary(states, failed);
    return failed.empty() ? ExitAllFinished : ExitSomeFailed;
}

int ListManifestIndices(const TCliOptions& options)
{
    std::string error;
    const std::optional<TManifest> manifest = LoadManifest(options.Indices, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    for (const TManifestEntry& entry : manifest->Entries) {
        if ((entry.Kind == TEntryKind::Join) == options.Joins)
            std::printf("%d\n", entry.Index);
    }
    return ExitAllFinished;
}

} // namespace vidmorph::cli
