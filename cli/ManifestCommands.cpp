/*
 * Plans a batch into a manifest and later works from it: runs one entry, verifies them all and
 * retries the failed ones, or lists their indices. PlanManifest puts tasks and parts first and the
 * joins after them, with each entry's Index equal to its position in Entries; the other commands
 * use Index, Join and Parts as positions. No progress is stored in the manifest: an entry is done
 * when its output on disk verifies. A part also counts as done once its join's output verifies,
 * because a successful join deletes the part files. An entry is claimed before it is run, so that
 * two runs do not write the same output.
 */
#include "cli/ManifestCommands.h"

#include "cli/Batch.h"
#include "cli/ManifestGuard.h"
#include "component/EntryClaim.h"
#include "component/Json.h"
#include "component/Manifest.h"
#include "component/ManifestTrust.h"
#include "component/OutputCheck.h"
#include "component/RecordText.h"
#include "component/SegmentedTask.h"
#include "engine/OutputTarget.h"
#include "engine/SegmentJoin.h"
#include "binding/LibAV.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

namespace vidmorph::cli {

namespace {

namespace fs = std::filesystem;

// Returns the status it is given, so that a caller can report and leave in one statement. The
// message goes to standard error, which keeps standard output for results.
int Fail(int status, const std::string& message)
{
    std::fprintf(stderr, "vidmorph-cli: %s\n", message.c_str());
    return status;
}

// Where the plan resolves its paths: the folders of the outputs and the
// inputs as they are on disk, so that --run can see a folder that is no
// longer where it was.
TCliOptions ResolvedPlanOptions(const TCliOptions& options)
{
    // Resolves the folder but keeps the last name as given, so a file that is itself a link keeps
    // its own name. If /data links to /mnt/a, "/data/x.mp4" becomes "/mnt/a/x.mp4". When the
    // folder cannot be resolved, the absolute name is only tidied as text.
    const auto resolved = [](const std::string& name) {
        std::error_code code;
        const fs::path absolute(AbsoluteFileName(name));
        const fs::path folder = fs::weakly_canonical(absolute.parent_path(), code);
        return code ? absolute.lexically_normal().string() : (folder / absolute.filename()).string();
    };
    TCliOptions planned = options;
    // An empty OutDir must stay empty, since it means the source's folder; making it absolute
    // could not express that.
    if (!planned.OutDir.empty()) {
        std::error_code code;
        const fs::path folder = fs::weakly_canonical(AbsoluteFileName(planned.OutDir), code);
        if (!code)
            planned.OutDir = folder.string();
    }
    for (std::string& file : planned.Files)
        file = resolved(file);
    return planned;
}

std::vector<std::string> OutputFolders(const TManifest& manifest)
{
    std::set<std::string> folders;
    for (const TManifestEntry& entry : manifest.Entries)
        folders.insert(fs::path(entry.Output).parent_path().string());
    return {folders.begin(), folders.end()};
}

// A refusal of the manifest's own, before anything is written.
int Refuse(const std::string& manifestPath, const std::string& problem)
{
    // ExitUsage (2) sets a refused manifest apart from a conversion that ran and failed, which
    // gives ExitSomeFailed (1).
    return Fail(ExitUsage, "manifest " + manifestPath + ": " + problem);
}

struct TRecords {
    TInputOptions Input;
    TOutputOptions Output;
};

// Reads the records back from the text that the child will get, so the expected output is worked
// out from the same choices the child converts with. A text that does not read back is an error in
// the program, not in the user's input, hence the exception.
TRecords RecordsOf(const TBatch::TPlannedTask& task)
{
    TRecords records;
    std::string error;
    if (!RecordsFromText(task.Request.Records, records.Input, records.Output, error))
        throw std::logic_error("the batch's own task records do not read back: " + error);
    return records;
}

// index must be the position the entry will take in the manifest. PartEntries passes -1 for a
// join, whose position is not known yet.
TManifestEntry TaskEntry(int index, const TBatch::TPlannedTask& task)
{
    const TRecords records = RecordsOf(task);
    TManifestEntry entry;
    entry.Index = index;
    entry.Kind = TEntryKind::Task;
    entry.Input = task.Input;
    entry.Output = task.Output;
    entry.Args = task.Request.Args;
    entry.Records = task.Request.Records;
    entry.Expected = ExpectedOutputOf(task.Profile, records.Input, records.Output);
    return entry;
}

// The parts' machines are not this one: "auto" cuts by duration alone.
TSegmentChoice SegmentChoiceOf(const TCliOptions& options, const TTaskProfile& profile)
{
    // Segments is 1 unless the user says otherwise, so the number from PartsByDuration counts only
    // after "--segments auto".
    return {options.Segments.value_or(PartsByDuration(profile.DurationMs)), options.Jobs, options.Threads};
}

// A video part holds its frames of the source at the task's rate, with no
// sound; the sound part all of the task's sound and no pictures.
TExpectedOutput PartExpected(const TExpectedOutput& whole, const TBatch::TPlannedTask& task,
    const TSegmentedTask& segmented, int part)
{
    // The sound part uses the whole task's records; only the copy of the profile is changed, so
    // that no video is expected.
    if (segmented.IsAudioPart(part)) {
        TTaskProfile sound = task.Profile;
        sound.NoVideo = true;
        const TRecords records = RecordsOf(task);
        return ExpectedOutputOf(sound, records.Input, records.Output);
    }
    // Video parts are numbered from 0 in the plan's order with the sound part after them, so part
    // is a direct index here.
    const TSegment& segment = segmented.Plan().Video[static_cast<size_t>(part)];
    TExpectedOutput expected;
    expected.Video = whole.Video;
    expected.FrameRate = whole.FrameRate;
    // A FrameCount that is not positive means the part runs to the end of the source: with 1000
    // frames in all and FirstFrame 750, it holds 250.
    expected.Frames = segment.FrameCount > 0 ? segment.FrameCount : whole.Frames - segment.FirstFrame;
    // The part's duration is its share of the frames: 250 of 1000 frames in a task of 40000 ms
    // give 10000 ms. If the whole frame count is not known the duration is 0, which also avoids a
    // division by zero.
    expected.DurationMs = whole.Frames > 0 ? whole.DurationMs * expected.Frames / whole.Frames : 0;
    return expected;
}

// A task cut into parts: its part entries from firstIndex on (the video
// parts, then the sound part), each what the batch hands that part's
// child, and their join, whose index and Join links are set once every
// work entry is numbered.
struct TPartEntries {
    std::vector<TManifestEntry> Parts;
    TManifestEntry Join;
};

// The join starts as the task's own entry, for its input, output and expected result. The parts
// are then numbered upwards: with firstIndex 3, two video parts and a sound part get 3, 4 and 5.
TPartEntries PartEntries(int firstIndex, const TBatch::TPlannedTask& task, const TSegmentedTask& segmented)
{
    TPartEntries entries;
    entries.Join = TaskEntry(-1, task);
    entries.Join.Kind = TEntryKind::Join;
    // A join runs in this process through RunJoin, which uses no child arguments or records.
    entries.Join.Args.clear();
    entries.Join.Records.clear();
    entries.Join.Format = task.Format;
    for (int part = 0; part < segmented.PartCount(); ++part) {
        const TTaskRequest request = PartRequest(task.Request, segmented, part);
        TManifestEntry entry;
        entry.Index = firstIndex + part;
        entry.Kind = TEntryKind::Part;
        entry.Input = task.Input;
        entry.Output = segmented.PartFile(part);
        entry.Args = request.Args;
        entry.Records = request.Records;
        entry.Expected = PartExpected(entries.Join.Expected, task, segmented, part);
        // The index must be read before the next line moves the entry away.
        entries.Join.Parts.push_back(entry.Index);
        entries.Parts.push_back(std::move(entry));
    }
    return entries;
}

// Fills the members in their declared order: input, output, request, profile, format. The last two
// stay empty, so the batch gets the request to run but no profile of the source.
TBatch::TPlannedTask PlannedTaskOf(const TManifestEntry& entry)
{
    return {entry.Input, entry.Output, {entry.Args, entry.Records}, {}, {}};
}

// Verifying reads the outputs with the libraries that copying needs.
bool LoadCheckLibraries()
{
    // Libraries that are loaded already are kept as they are, so calling this again costs nothing.
    if (LibAVLoaded() || LoadLibAV(LibraryFolder(), true, TLibAVSet::Copy))
        return true;
    std::fprintf(stderr, "%s\n", LibAVLoadError().c_str());
    return false;
}

// Judges only the entry's own file. A part whose file was deleted after the join does not pass
// here, which is why Verify and VerifyAll follow up with PartVerdict.
TOutputVerdict VerifyOwn(const TManifestEntry& entry)
{
    return CheckOutput(entry.Output, entry.Expected, entry.Kind != TEntryKind::Task);
}

// A part's file goes once its join's output verifies: the part is done.
TOutputVerdict PartVerdict(const TOutputVerdict& own, const TOutputVerdict& join)
{
    // RunManifestEntry compares the reason with "joined" to choose the file name it prints, so the
    // two texts must stay the same.
    if (own.State != TOutputState::Ok && join.State == TOutputState::Ok)
        return {TOutputState::Ok, "joined"};
    return own;
}

// For one entry: the join's output is read only when a part's own file does not verify. VerifyAll
// avoids reading a join again for each of its parts.
TOutputVerdict Verify(const TManifest& manifest, const TManifestEntry& entry)
{
    const TOutputVerdict own = VerifyOwn(entry);
    if (entry.Kind != TEntryKind::Part || own.State == TOutputState::Ok)
        return own;
    return PartVerdict(own, VerifyOwn(manifest.Entries[static_cast<size_t>(entry.Join)]));
}

TBehaviourOptions BehaviourOf(const TManifest& manifest)
{
    // Reads the settings file named in the manifest at this moment, so changes made to it after
    // the planning take effect.
    return LoadBehaviourOptions(TIniFile(manifest.Settings));
}

// Runs the entries in task children, the batch plan choosing how many at once.
TExitStatus RunEntries(const TCliOptions& options, const TManifest& manifest, const std::vector<int>& indices)
{
    std::vector<TBatch::TPlannedTask> tasks;
    for (const int index : indices)
        tasks.push_back(PlannedTaskOf(manifest.Entries[static_cast<size_t>(index)]));
    // The preset is empty because each planned task brings its own arguments and records. TBatch
    // keeps a reference to the preset, and this temporary lives only until the end of the
    // statement, so RunPlanned has to be called within it.
    return TBatch(options, TPresetRun {}, BehaviourOf(manifest), stdout, stderr).RunPlanned(tasks);
}

// Entry points into the manifest's Entries, so the manifest must outlive the states and its
// entries must not move.
struct TEntryState {
    TOutputVerdict Verdict;
    const TManifestEntry* Entry;
};

// The joins first, each read once for all of its parts.
std::vector<TEntryState> VerifyAll(const TManifest& manifest)
{
    std::vector<TEntryState> states;
    // One state per entry in the same order, so that an entry's Join is also the position of the
    // join's state. Tasks and parts get an empty verdict for now.
    for (const TManifestEntry& entry : manifest.Entries)
        states.push_back({entry.Kind == TEntryKind::Join ? VerifyOwn(entry) : TOutputVerdict {}, &entry});
    // A second pass is needed because joins stand after their parts in the list: a single pass
    // would reach a part before its join's verdict existed.
    for (TEntryState& state : states) {
        const TManifestEntry& entry = *state.Entry;
        if (entry.Kind == TEntryKind::Task)
            state.Verdict = VerifyOwn(entry);
        else if (entry.Kind == TEntryKind::Part)
            state.Verdict = PartVerdict(VerifyOwn(entry), states[static_cast<size_t>(entry.Join)].Verdict);
    }
    return states;
}

// Every part verifies, is joined into the output under its temporary name,
// the output verifies under its own, and only then do the parts go: a
// failed join leaves them for the next.
bool JoinParts(const TManifest& manifest, const TManifestEntry& join, std::string& error)
{
    TJoinRequest request;
    // Follows the order of join.Parts, which PartEntries filled in the order of the cuts, so the
    // video files are handed over in the order they play.
    for (const int index : join.Parts) {
        const TManifestEntry& part = manifest.Entries[static_cast<size_t>(index)];
        const TOutputVerdict verdict = VerifyOwn(part);
        if (verdict.State != TOutputState::Ok) {
            error = "cannot join " + join.Output + ": part " + std::to_string(index) + " is "
                + OutputStateName(verdict.State) + ": " + part.Output + ": " + verdict.Reason;
            return false;
        }
        // The sound part is recognised by its expected output, which has no video. There is at
        // most one, so Audio is a single name.
        if (part.Expected.Video > 0)
            request.Video.push_back(part.Output);
        else
            request.Audio = part.Output;
    }
    request.FinalName = join.Output;
    request.FormatName = join.Format;
    // The join writes under a temporary name, so a join that breaks off never leaves half a file
    // under the output's name.
    request.WrittenName = TemporaryOutputName(join.Output);
    std::error_code code;
    try {
        JoinSegments(request);
    } catch (const std::exception& e) {
        error = "cannot join " + join.Output + ": " + e.what();
        // Only the unfinished file is removed; the parts stay, so the join can be tried again
        // without converting them anew.
        fs::remove(request.WrittenName, code);
        return false;
    }
    // Renaming replaces a file that already has the output's name. Callers have dealt with an
    // unwanted one through ForeignOutputProblem before they get here.
    fs::rename(request.WrittenName, join.Output, code);
    if (code) {
        error = "cannot rename " + request.WrittenName + " to " + join.Output + ": " + code.message();
        fs::remove(request.WrittenName, code);
        return false;
    }
    if (const TOutputVerdict verdict = VerifyOwn(join); verdict.State != TOutputState::Ok) {
        error = join.Output + " does not verify: " + verdict.Reason;
        return false;
    }
    for (const int index : join.Parts) {
        const std::string& part = manifest.Entries[static_cast<size_t>(index)].Output;
        // Removes the part and also what may be left under its temporary name. A name with no file
        // is passed over in silence, and a file that cannot be deleted is only reported, because
        // the joined output has already verified.
        for (const std::string& file : {part, TemporaryOutputName(part)}) {
            if (fs::is_regular_file(file, code) && !fs::remove(file, code))
                std::fprintf(stderr, "***Cannot delete file: %s: %s\n", file.c_str(), code.message().c_str());
        }
    }
    return true;
}

// A join copies packets in this process: no task child, no progress.
TExitStatus RunJoin(const TCliOptions& options, const TManifest& manifest, const TManifestEntry& join)
{
    std::string error;
    // The error is always printed as text on standard error; with --json a terminate event follows
    // on standard output. That event has index 0 whichever entry was joined, and an empty message
    // on success.
    const bool joined = JoinParts(manifest, join, error);
    if (!joined)
        std::fprintf(stderr, "vidmorph-cli: %s\n", error.c_str());
    if (options.Json) {
        std::printf("%s\n", TJsonObject().Add("event", "terminate").Add("index", 0).Add("finished", joined)
                                .Add("error", !joined).Add("message", error).Text().c_str());
        std::fflush(stdout);
    }
    return joined ? ExitAllFinished : ExitSomeFailed;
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
    // Output to a pipe is held back in a buffer, so flushing here lets a reader see the states
    // before a retry starts its work.
    std::fflush(stdout);
}

// The states are in entry order, so the indices come out rising, with work entries before joins.
// RetryFailed and PrintSummary both take this list.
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
    // The state's enum value is the index, so the array needs one place for each state; a fourth
    // state would need a larger one.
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

// An output already there that does not verify is no file of a run's (a
// run's output goes under its name only once it verifies): someone else's,
// written over only when the plan asked to overwrite.
std::string ForeignOutputProblem(const TManifest& manifest, const TManifestEntry& entry)
{
    std::error_code code;
    // Looks at the name itself without following a link, so a link that points nowhere still
    // counts as something there. Call this only after the entry failed to verify, since a finished
    // output would be reported too.
    if (!fs::exists(fs::symlink_status(entry.Output, code)) || PlanOverwrites(manifest, entry))
        return {};
    return "entry " + std::to_string(entry.Index) + ": its output " + entry.Output
        + " is there already and the plan did not ask to overwrite it";
}

// Why the entry is not retried now, or empty; a retried entry is claimed
// in claims for the rest of the retry.
std::string RetryProblem(const TCliOptions& options, const TManifest& manifest, const TManifestEntry& entry,
    std::vector<std::unique_ptr<TEntryClaim>>& claims)
{
    // The claim comes last, so an entry refused for its place or for a file already there is never
    // claimed.
    std::string problem = OutputPlaceProblem(manifest, entry, AbsoluteFileName(options.Collect));
    if (problem.empty())
        problem = ForeignOutputProblem(manifest, entry);
    if (!problem.empty())
        return "manifest " + options.Collect + ": " + problem;
    auto claim = std::make_unique<TEntryClaim>(entry.Output);
    // Without a holder's name the claim failed for some other reason, which Error explains.
    if (!claim->Held())
        return claim->Holder().empty() ? claim->Error()
                                       : "entry " + std::to_string(entry.Index) + " is running on " + claim->Holder();
    claims.push_back(std::move(claim));
    return {};
}

// Work entries first, side by side as the batch plan chooses, then the
// joins, whose parts are done by then if they can be.
void RetryFailed(const TCliOptions& options, const TManifest& manifest, const std::vector<int>& failed)
{
    std::vector<int> work;
    std::vector<int> joins;
    // Lives until the function returns, so the claims last through the children and the joins that
    // follow them.
    std::vector<std::unique_ptr<TEntryClaim>> claims;
    for (const int index : failed) {
        const TManifestEntry& entry = manifest.Entries[static_cast<size_t>(index)];
        // An entry that cannot be retried is reported and left out while the others go on; it
        // still counts as failed when CollectManifest verifies again.
        if (const std::string problem = RetryProblem(options, manifest, entry, claims); !problem.empty()) {
            std::fprintf(stderr, "vidmorph-cli: %s\n", problem.c_str());
            continue;
        }
        (entry.Kind == TEntryKind::Join ? joins : work).push_back(index);
    }
    // The results of the runs are not used here, because CollectManifest verifies every entry
    // afterwards and takes its exit status from that.
    if (!work.empty())
        RunEntries(options, manifest, work);
    for (const int index : joins)
        RunJoin(options, manifest, manifest.Entries[static_cast<size_t>(index)]);
}

} // namespace

int PlanManifest(const TCliOptions& options, const TPresetRun& preset, const TBehaviourOptions& behaviour,
    const std::string& settingsPath)
{
    // TBatch keeps a reference to these options, so they are held in a variable that outlives the
    // batch.
    const TCliOptions planned = ResolvedPlanOptions(options);
    TBatch batch(planned, preset, behaviour, stdout, stderr);
    const std::vector<TBatch::TPlannedTask> tasks = batch.PlanTasks();
    TManifest manifest;
    std::error_code selfError;
    // On Linux this link names the running program's file. If it cannot be read, Program is left
    // empty and the planning goes on.
    manifest.Program = fs::read_symlink("/proc/self/exe", selfError).string();
    manifest.Settings = AbsoluteFileName(settingsPath);
    const TMachine machine = TMachine::Now();
    std::vector<TManifestEntry> joins;
    std::vector<std::string> lines; // by task, "%J" for its join's index
    size_t taskCount = 0;
    for (const TBatch::TPlannedTask& task : tasks) {
        // The next free position. Joins are kept aside in their own list until all the work is
        // numbered, so they do not use up positions here.
        const int index = static_cast<int>(manifest.Entries.size());
        const TSegmentPlan plan =
            PlanSegments(task.Profile, machine, static_cast<int>(tasks.size()), SegmentChoiceOf(options, task.Profile));
        const TSegmentedTask segmented(plan, task.Output, task.Format, task.Profile.DurationMs, !task.Profile.NoAudio);
        // As in a batch, a part's name that is taken leaves the task whole.
        if (!plan.Segmented() || !segmented.PartNamesFree()) {
            manifest.Entries.push_back(TaskEntry(index, task));
            lines.push_back("[" + std::to_string(index) + "] task: " + task.Input + " -> " + task.Output);
            ++taskCount;
            continue;
        }
        TPartEntries parts = PartEntries(index, task, segmented);
        for (TManifestEntry& part : parts.Parts) {
            // For now this is the position within joins; the number of work entries is added once
            // it is known. Take one whole task and then one cut into two video parts and a sound
            // part: the work entries are 0 to 3, the parts hold 0 here, and later 0 + 4 gives
            // their join's index, 4.
            part.Join = static_cast<int>(joins.size());
            manifest.Entries.push_back(std::move(part));
        }
        lines.push_back("[" + std::to_string(index) + "-" + std::to_string(manifest.Entries.size() - 1) + "] "
            + std::to_string(plan.Video.size()) + " video parts" + (task.Profile.NoAudio ? "" : " and the sound")
            + ", joined by [%J]: " + task.Input + " -> " + task.Output);
        joins.push_back(std::move(parts.Join));
    }
    // All work entries are in the list and no join is yet, so this count is also the index of the
    // first join.
    const auto workCount = static_cast<int>(manifest.Entries.size());
    for (TManifestEntry& entry : manifest.Entries) {
        if (entry.Kind == TEntryKind::Part)
            entry.Join += workCount;
    }
    for (size_t i = 0; i < joins.size(); ++i) {
        joins[i].Index = workCount + static_cast<int>(i);
        manifest.Entries.push_back(std::move(joins[i]));
    }
    // The lines and the joins are both in task order, so counting up from the first join gives
    // each marked line its own join's index.
    int join = workCount;
    for (std::string& line : lines) {
        if (const size_t mark = line.find("[%J]"); mark != std::string::npos)
            line.replace(mark, 4, "[" + std::to_string(join++) + "]");
        std::printf("%s\n", line.c_str());
    }
    // Must come after the joins are added, since it reads the output of every entry.
    manifest.Folders = OutputFolders(manifest);
    const std::string path = AbsoluteFileName(options.Plan);
    std::string error;
    // Checked before writing, so a manifest that is refused never reaches the disk.
    if (const std::string problem = ManifestShapeProblem(manifest); !problem.empty())
        return Refuse(path, problem);
    if (!WriteManifest(manifest, path, error))
        return Fail(ExitSomeFailed, error);
    // Work entries that are not whole tasks are parts: 4 work entries with 1 task leave 3 parts.
    std::printf("planned %zu entries (%zu tasks, %zu parts, %zu joins): %s\n", manifest.Entries.size(), taskCount,
        static_cast<size_t>(workCount) - taskCount, joins.size(), path.c_str());
    // A file that was refused has no task, so fewer tasks than files gives ExitSomeFailed although
    // the manifest was written with the rest.
    return tasks.size() == options.Files.size() ? ExitAllFinished : ExitSomeFailed;
}

int RunManifestEntry(const TCliOptions& options)
{
    std::string error;
    const std::optional<TManifest> manifest = LoadTrustedManifest(options.RunManifest, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    // Only the upper end needs a check, as the command line refuses --run without an index of 0 or
    // more.
    if (options.Index >= static_cast<int>(manifest->Entries.size()))
        return Fail(ExitUsage, "no entry " + std::to_string(options.Index) + " in " + options.RunManifest + " ("
                + std::to_string(manifest->Entries.size()) + " entries)");
    const TManifestEntry& entry = manifest->Entries[static_cast<size_t>(options.Index)];
    const std::string manifestPath = AbsoluteFileName(options.RunManifest);
    // The output's place is checked before the claim, which is made from the output's name.
    if (const std::string problem = OutputPlaceProblem(*manifest, entry, manifestPath); !problem.empty())
        return Refuse(options.RunManifest, problem);
    // Claimed before anything is looked at: a run that finds the entry
    // done or not done must not race the run that is doing it.
    const TEntryClaim claim(entry.Output);
    // The claim is a local that lasts until the function returns, so it covers the conversion and
    // the check after it.
    if (!claim.Held()) {
        if (claim.Holder().empty())
            return Fail(ExitSomeFailed, claim.Error());
        return Fail(ExitSomeFailed, "entry " + std::to_string(entry.Index) + " is running on " + claim.Holder());
    }
    if (!LoadCheckLibraries())
        return ExitSomeFailed;
    // An entry that is already done ends with success, so the same index can be run again. For a
    // part that has been joined, the message names the join's output, because the part's own file
    // may be gone.
    if (const TOutputVerdict done = Verify(*manifest, entry); done.State == TOutputState::Ok) {
        const bool joined = entry.Kind == TEntryKind::Part && done.Reason == "joined";
        std::printf("skipped: %s verifies\n",
            (joined ? manifest->Entries[static_cast<size_t>(entry.Join)] : entry).Output.c_str());
        return ExitAllFinished;
    }
    // Comes after the check above, so a file found here is known not to be this entry's finished
    // output.
    if (const std::string problem = ForeignOutputProblem(*manifest, entry); !problem.empty())
        return Refuse(options.RunManifest, problem);
    // JoinParts verifies the joined output itself, so a join needs no second check like the one
    // below.
    if (entry.Kind == TEntryKind::Join)
        return RunJoin(options, *manifest, entry);
    if (RunEntries(options, *manifest, {entry.Index}) != ExitAllFinished)
        return ExitSomeFailed;
    // A child that reports success is not enough: the file is read back and compared with what the
    // plan expected.
    const TOutputVerdict verdict = Verify(*manifest, entry);
    if (verdict.State != TOutputState::Ok)
        return Fail(ExitSomeFailed, entry.Output + " does not verify: " + verdict.Reason);
    return ExitAllFinished;
}

int CollectManifest(const TCliOptions& options)
{
    std::string error;
    const std::optional<TManifest> manifest = LoadTrustedManifest(options.Collect, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    if (!LoadCheckLibraries())
        return ExitSomeFailed;
    // The verdicts come from reading the outputs now, so this command can be given at any time,
    // also while entries are still to be run.
    std::vector<TEntryState> states = VerifyAll(*manifest);
    std::vector<int> failed = Failed(states);
    if (options.Retry && !failed.empty()) {
        // With --retry the states appear twice, before and after the runs, in JSON as well; a
        // reader has to take the later line for an index as the result.
        PrintStates(states, options.Json);
        if (!options.Json)
            PrintSummary(states, failed);
        RetryFailed(options, *manifest, failed);
        // Every entry is verified again, not just the retried ones, because a new join also
        // changes the verdict of its parts.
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
    const std::optional<TManifest> manifest = LoadTrustedManifest(options.Indices, error);
    if (!manifest)
        return Fail(ExitUsage, error);
    for (const TManifestEntry& entry : manifest->Entries) {
        // Compares two bools: with --joins the joins match, without it everything else does. The
        // two lists together therefore name each entry exactly once.
        if ((entry.Kind == TEntryKind::Join) == options.Joins)
            std::printf("%d\n", entry.Index);
    }
    return ExitAllFinished;
}

} // namespace vidmorph::cli
