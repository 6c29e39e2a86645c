/*
 * Submits a manifest to Slurm as one or two job arrays. SubmitToSlurm finds sbatch, loads the
 * manifest, splits its entries into index ranges, writes one script beside the manifest and runs
 * sbatch once for each range. The manifest is checked before anything is written, and the work
 * array has to be submitted first because its job id becomes the dependency of the join array.
 * Both arrays run the same script and differ in their index range and dependency.
 */
#include "cli/SlurmSubmit.h"

#include "cli/Batch.h"
#include "cli/ManifestGuard.h"
#include "component/ManifestTrust.h"
#include "component/ChildProcess.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace vidmorph::cli {

namespace {

namespace fs = std::filesystem;

// Defined by exclusion: a kind added later would run in the first array unless it is named here.
bool IsWork(const TManifestEntry& entry)
{
    return entry.Kind != TEntryKind::Join;
}

// Both ends are included, as --array reads them: {0, 4} gives "0-4", five tasks, and a single
// entry {3, 3} gives "3-3".
std::string RangeText(TIndexRange range)
{
    return std::to_string(range.First) + "-" + std::to_string(range.Last);
}

// sbatch reads '%' in a log file name as the start of a pattern.
std::string WithoutPatterns(const std::string& text)
{
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        // Doubled, the sign stands for itself: "50%off" becomes "50%%off".
        if (c == '%')
            escaped += '%';
    }
    return escaped;
}

// The job id sbatch printed, or empty when it refused; its own message has
// gone to our standard error.
std::string RunSbatch(const std::string& sbatch, const std::vector<std::string>& args, FILE* err)
{
    std::vector<std::string> argv {sbatch};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string printed;
    TChildEnd end;
    try {
        TChildProcess child(argv);
        // The callback does the work, so the body is empty. Output is read until ReadLines reports
        // its end, and only then is the child waited for.
        while (child.ReadLines([&](const std::string& line) { printed += line; })) {
        }
        end = child.Wait();
    } catch (const std::system_error& e) {
        std::fprintf(err, "vidmorph-cli: cannot run %s: %s\n", sbatch.c_str(), e.what());
        return {};
    }
    if (end.Signalled || end.Code != 0) {
        std::fprintf(err, "vidmorph-cli: sbatch refused the job array (%s %d)\n",
            end.Signalled ? "signal" : "exit status", end.Code);
        return {};
    }
    // --parsable prints "JOB" or "JOB;CLUSTER".
    const std::string job = printed.substr(0, printed.find(';'));
    // Counts as a failure even after exit status 0: callers take an empty id as not submitted, and
    // a join array would have no job to wait for.
    if (job.empty())
        std::fprintf(err, "vidmorph-cli: sbatch printed no job id\n");
    return job;
}

} // namespace

// One pass builds both ranges. Slurm is given just the first and last index, so a gap would start
// a task for an index outside the range's kind. Work at 0, 1 and joins at 2, 3 give 0-1 and 2-3;
// work at 0, 1, 3 throws at 3. Work at 0, a join at 1 and work at 1 again throws because a join
// has been seen, though the number itself would follow.
TArrayRanges ArrayRangesOf(const TManifest& manifest)
{
    std::optional<TIndexRange> work;
    std::optional<TIndexRange> joins;
    for (const TManifestEntry& entry : manifest.Entries) {
        std::optional<TIndexRange>& range = IsWork(entry) ? work : joins;
        if (!range)
            range = TIndexRange {entry.Index, entry.Index};
        else if (entry.Index != range->Last + 1 || (IsWork(entry) && joins))
            throw std::runtime_error("the manifest's entries are not in order at index " + std::to_string(entry.Index));
        range->Last = entry.Index;
    }
    // Holds for an empty manifest and for one with joins alone.
    if (!work)
        throw std::runtime_error("the manifest has no entry to run");
    return {*work, joins};
}

// Bash has no escape inside single quotes, so each quote in the text closes the quoting, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'. Empty text gives '', which is still
// one argument.
std::string ShellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// Program and manifest are fixed when the script is written and so are quoted whole. The task
// index stays in double quotes, because the shell on the node has to expand it; array indices and
// manifest indices are the same numbers.
std::string SbatchScript(const std::string& program, const std::string& manifest)
{
    // exec: Slurm's SIGTERM on scancel reaches the converter itself, which
    // stops cleanly, instead of a shell waiting for it.
    return "#!/bin/bash\n"
           "# One array task of vidmorph-cli --submit slurm: the manifest's entry of this task's index.\n"
           "exec "
        + ShellQuoted(program) + " --run " + ShellQuoted(manifest) + " --index \"$SLURM_ARRAY_TASK_ID\"\n";
}

std::vector<std::string> SbatchArgs(const TSubmitRequest& request, const std::string& script, TIndexRange range,
    const std::string& afterJob)
{
    std::string array = "--array=" + RangeText(range);
    // The number after '%' limits how many tasks run at once: range 0-9 with a limit of 4 gives
    // --array=0-9%4.
    if (request.MaxRunning > 0)
        array += "%" + std::to_string(request.MaxRunning);
    std::vector<std::string> args {"--parsable", "--job-name=vidmorph", array};
    if (!request.Partition.empty())
        args.push_back("--partition=" + request.Partition);
    // afterany waits for the job to end in whatever way. With afterok, one failed task would keep
    // the joins from starting.
    if (!afterJob.empty())
        args.push_back("--dependency=afterany:" + afterJob);
    const std::string folder = fs::path(request.Manifest).parent_path().string();
    // Only the folder is escaped. %A and %a have to reach sbatch as patterns, the array's job id
    // and the task's index, which give each task its own log.
    args.push_back("--output=" + WithoutPatterns(folder) + "/vidmorph-%A_%a.log");
    // The script goes last, since sbatch passes whatever follows it to the script as arguments.
    args.push_back(script);
    return args;
}

// The first match in PATH order wins. The test for a regular file is needed because a folder that
// may be entered also passes access with X_OK. An unset PATH is handled like an empty one.
std::string FindOnPath(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // Less or equal, so that the empty entry after a trailing ':' is seen: in "/a:" the second
    // entry starts at 3, the size of the text. After the last entry start is the size plus one,
    // which ends the loop.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        // An empty entry is the current folder, as the shell reads it.
        const std::string folder = end == start ? "." : folders.substr(start, end - start);
        const std::string candidate = folder + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0 && fs::is_regular_file(candidate))
            return fs::absolute(candidate).string();
        start = end + 1;
    }
    return {};
}

// ExitUsage stands for what is refused before the script is written, ExitSomeFailed for a script
// that could not be written or an array that was not submitted.
int SubmitToSlurm(const TSubmitRequest& request, FILE* out, FILE* err)
{
    const std::string sbatch = FindOnPath("sbatch");
    if (sbatch.empty()) {
        std::fprintf(err, "vidmorph-cli: no sbatch on the PATH: --submit slurm needs Slurm's client commands\n");
        return ExitUsage;
    }
    std::string error;
    const std::optional<TManifest> manifest = LoadTrustedManifest(request.Manifest, error);
    if (!manifest) {
        std::fprintf(err, "vidmorph-cli: %s\n", error.c_str());
        return ExitUsage;
    }
    TArrayRanges ranges;
    try {
        ranges = ArrayRangesOf(*manifest);
    } catch (const std::exception& e) {
        std::fprintf(err, "vidmorph-cli: manifest %s: %s\n", request.Manifest.c_str(), e.what());
        return ExitUsage;
    }
    // Every node runs this program, the one that checked the manifest: never
    // a program the manifest names.
    std::error_code selfError;
    const std::string program = fs::read_symlink("/proc/self/exe", selfError).string();
    const std::string script = request.Manifest + ".sbatch";
    // Under a temporary name first: a node never starts a half-written script.
    if (!WriteOwnFile(script, SbatchScript(program, request.Manifest), 0755, error)) {
        std::fprintf(err, "vidmorph-cli: %s\n", error.c_str());
        return ExitSomeFailed;
    }
    const std::string workJob = RunSbatch(sbatch, SbatchArgs(request, script, ranges.Work, {}), err);
    if (workJob.empty())
        return ExitSomeFailed;
    std::fprintf(out, "submitted job %s (entries %s)\n", workJob.c_str(), RangeText(ranges.Work).c_str());
    if (!ranges.Joins)
        return ExitAllFinished;
    // The work job is already queued here. If this submission fails it stays queued, under the id
    // printed above.
    const std::string joinJob = RunSbatch(sbatch, SbatchArgs(request, script, *ranges.Joins, workJob), err);
    if (joinJob.empty())
        return ExitSomeFailed;
    std::fprintf(out, "submitted job %s (entries %s, after job %s)\n", joinJob.c_str(),
        RangeText(*ranges.Joins).c_str(), workJob.c_str());
    return ExitAllFinished;
}

} // namespace vidmorph::cli
