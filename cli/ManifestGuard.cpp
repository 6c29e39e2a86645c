/*
 * Decides whether a job manifest may be used at all. LoadTrustedManifest reads the file, then
 * checks its program, its shape and each entry's arguments, and stops at the first problem, so a
 * caller gets either a manifest that passed everything or one error text. ArgsProblem parses an
 * entry's arguments with the command line's own parser and compares the result with what the entry
 * declares.
 */
#include "cli/ManifestGuard.h"

#include "cli/CliOptions.h"
#include "component/ManifestTrust.h"

#include <algorithm>
#include <filesystem>

namespace vidmorph::cli {

namespace {

namespace fs = std::filesystem;

// A manifest planned by another program, or naming one, is refused: what
// runs an entry is always this program.
std::string ProgramProblem(const TManifest& manifest)
{
    std::error_code code;
    // Compares the files themselves, not their paths, so a link to this executable passes. With an
    // error code given, a missing program yields false instead of throwing, and is refused.
    if (fs::equivalent(manifest.Program, "/proc/self/exe", code))
        return {};
    const fs::path self = fs::read_symlink("/proc/self/exe", code);
    return "it names the program " + manifest.Program + ", not this one (" + self.string()
        + "): plan it again with this program";
}

bool HoldsCommand(const TCliOptions& o)
{
    return !o.Plan.empty() || !o.RunManifest.empty() || !o.Collect.empty() || !o.Indices.empty()
        || !o.Submit.empty() || !o.TaskWait.empty() || !o.TaskRecords.empty() || o.Probe || o.ProbeService
        || o.ListPresets || o.Help;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

std::string ArgsProblem(const TManifestEntry& entry)
{
    if (entry.Kind == TEntryKind::Join)
        return entry.Args.empty() ? std::string() : "a join has no arguments";
    const std::vector<std::string>& args = entry.Args;
    const auto files = std::find(args.begin(), args.end(), "--");
    // The order matters: files - 1 may be read only once files is known not to be the first
    // argument. "--threads=4 -- in.avi" passes, "-- in.avi" does not.
    if (files == args.begin() || files == args.end() || !(files - 1)->starts_with("--threads="))
        return "its arguments end with no --threads before its file";
    const TParseResult parsed = ParseCommandLine(args);
    if (!parsed.Options)
        return "its arguments do not read: " + parsed.Error;
    const TCliOptions& options = *parsed.Options;
    if (options.TaskOutput != entry.Output)
        return "its arguments write " + options.TaskOutput + ", not its output " + entry.Output;
    // Comparing whole lists also refuses an entry with no file or with a second one.
    if (options.Files != std::vector<std::string> {entry.Input})
        return "its arguments convert something other than its input " + entry.Input;
    if (HoldsCommand(options))
        return "its arguments hold a command of their own";
    return EngineOptionsProblem("its arguments'", Lines(options.ExtraOptions));
}

bool PlanOverwrites(const TManifest& manifest, const TManifestEntry& entry)
{
    // A join has no arguments of its own, so its first part answers for it; Parts holds indices
    // into Entries.
    const TManifestEntry& asked = entry.Kind == TEntryKind::Join && !entry.Parts.empty()
        ? manifest.Entries[size_t(entry.Parts.front())] : entry;
    const auto files = std::find(asked.Args.begin(), asked.Args.end(), "--");
    // The search ends at "--", since an "--overwrite" after it is a file name.
    return std::find(asked.Args.begin(), files, "--overwrite") != files;
}

std::optional<TManifest> LoadTrustedManifest(const std::string& path, std::string& error)
{
    std::optional<TManifest> manifest;
    try {
        manifest = ReadManifest(path);
    } catch (const std::exception& e) {
        error = e.what();
        return std::nullopt;
    }
    std::string problem = ProgramProblem(*manifest);
    if (problem.empty())
        problem = ManifestShapeProblem(*manifest);
    // An earlier problem skips the loop, and the first bad entry ends it, so the error names the
    // lowest failing index.
    for (size_t i = 0; problem.empty() && i < manifest->Entries.size(); ++i) {
        if (const std::string args = ArgsProblem(manifest->Entries[i]); !args.empty())
            problem = "entry " + std::to_string(i) + ": " + args;
    }
    if (problem.empty())
        return manifest;
    error = "manifest " + path + ": " + problem;
    return std::nullopt;
}

} // namespace vidmorph::cli
