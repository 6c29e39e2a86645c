/*
 * Runs an external program on noisy copies of media files and sorts how it fares. Undamaged files
 * go through the same steps first, and those that fail drop out of the mutant loop. A mutant is
 * written to a work folder, planned, converted and then checked against the plan, with the first
 * result other than Converted ending the sequence. The runs of one mutant share a log, from which
 * Judge reads more than the exit status tells. Findings are copied out before the next mutant
 * wipes the folder.
 */
#include "tests/fuzz/OutsideMode.h"

#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "component/Manifest.h"
#include "component/OutputCheck.h"
#include "tests/fuzz/Mutator.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace vidmorph::fuzz {

namespace {

namespace fs = std::filesystem;

// The values index OutcomeNames and the counts in RunOutside, so the order here, the names and the
// summary line must change together.
enum class TOutcome { Converted, Refused, Crashed, Hung, Reported, FalseSuccess };

constexpr const char* OutcomeNames[] = {
    "converted", "refused", "crashed", "hung", "sanitizer report or abnormal exit", "false success"};

struct TProgramEnd {
    bool TimedOut = false;
    bool Signalled = false;
    int Code = 0; // the exit status, or the signal
};

// Reason is filled for findings and stays empty for Converted and for a plain refusal.
struct TVerdict {
    TOutcome Outcome = TOutcome::Refused;
    std::string Reason;
};

// A file that cannot be opened comes back as empty data, not as an error.
TBytes ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs argv with its output appended to log, in a process group of its own:
// a time-out ends its task children with it.
TProgramEnd RunProgram(const std::vector<std::string>& argv, const fs::path& log, const fs::path& config,
    unsigned timeLimit)
{
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    // Both sides of the fork set the process group, so it exists whichever runs first: the parent
    // can kill it, and the program starts inside it.
    if (child == 0) {
        ::setpgid(0, 0);
        // Appending lets planning and conversion share one log, and keeps the writes of several
        // processes from overwriting one another.
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // A program that reads its input sees end of file at once instead of waiting on the
        // terminal.
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        // Whatever the program looks for in the user's settings, it finds here.
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The pointers refer to argv's own strings, which outlive the call. If execv fails, the
        // child leaves with 127, which Judge reports as an abnormal exit.
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::setpgid(child, child);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeLimit);
    TProgramEnd end;
    int status = 0;
    // Polling with WNOHANG leaves room for the deadline. The child is asked before the clock, so a
    // program that has already ended is judged by its status even if the limit has just passed.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        // The negative number kills the whole group; the wait after it reaps the direct child so
        // that no zombie is left.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, &status, 0);
            end.TimedOut = true;
            return end;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    end.Signalled = WIFSIGNALED(status);
    end.Code = end.Signalled ? WTERMSIG(status) : WEXITSTATUS(status);
    return end;
}

// A finding in how a run ended or in what it printed; Refused for a run
// that failed as the program says a failure should, Converted for exit 0.
TVerdict Judge(const TProgramEnd& end, const fs::path& log)
{
    // The order matters: a timed-out run carries no meaningful Code, so it has to be sorted out
    // before the other fields are read.
    if (end.TimedOut)
        return {TOutcome::Hung, "no end within the time limit"};
    if (end.Signalled)
        return {TOutcome::Crashed, "killed by signal " + std::to_string(end.Code)};
    // The text is searched before the exit status counts, so a run that exits 0 after printing a
    // sanitizer report is still a finding.
    const std::string text = ReadText(log);
    // A task child's report reaches the program's error output; the
    // program itself sees only a failed task.
    if (text.find("Sanitizer") != std::string::npos || text.find("runtime error:") != std::string::npos)
        return {TOutcome::Reported, "a sanitizer report in " + log.filename().string()};
    // These phrases have to match the program's own messages; if its wording changes, such runs
    // fall through to the exit status and may pass as refusals.
    if (text.find("ended unexpectedly (signal") != std::string::npos)
        return {TOutcome::Crashed, "a task's process was killed by a signal"};
    if (text.find("no progress for") != std::string::npos)
        return {TOutcome::Hung, "a task's process stopped making progress"};
    // Statuses 0, 1 and 2 are the program's regular endings; 127 from a failed exec, for example,
    // lands here.
    if (end.Code != 0 && end.Code != 1 && end.Code != 2)
        return {TOutcome::Reported, "exit status " + std::to_string(end.Code)};
    return {end.Code == 0 ? TOutcome::Converted : TOutcome::Refused, {}};
}

// The output the plan named against what the plan promised, in a process
// of its own: the check opens a file made from damaged input.
TVerdict VerifyOutput(const fs::path& manifest)
{
    // Carries the reason text from the child to the parent, since the exit status has room for no
    // more than a small number.
    int channel[2];
    if (::pipe(channel) != 0)
        throw std::runtime_error("pipe failed");
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        std::string reason;
        int status = 0;
        try {
            const TManifest plan = ReadManifest(manifest.string());
            // A plan without entries makes at() throw, which the handler below turns into a
            // finding as well.
            const TManifestEntry& entry = plan.Entries.at(0);
            const TOutputVerdict verdict = CheckOutput(entry.Output, entry.Expected, entry.Kind != TEntryKind::Task);
            if (verdict.State != TOutputState::Ok) {
                reason = std::string(OutputStateName(verdict.State)) + ": " + verdict.Reason;
                status = 4;
            }
        } catch (const std::exception& e) {
            reason = std::string("the plan does not read: ") + e.what();
            status = 4;
        }
        [[maybe_unused]] const ssize_t written = ::write(channel[1], reason.data(), reason.size());
        ::_exit(status);
    }
    ::close(channel[1]);
    // The parent had to close its own write end first, or the reads would never reach end of file.
    // Draining the pipe before waiting also keeps a child with a long reason from blocking on a
    // full pipe.
    std::string reason;
    char buffer[512];
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        reason.append(buffer, static_cast<size_t>(got));
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFSIGNALED(status))
        return {TOutcome::Crashed, "the output check was killed by signal " + std::to_string(WTERMSIG(status))};
    // The child's 4 marks a broken promise, and any other nonzero status is treated the same way.
    if (WEXITSTATUS(status) != 0)
        return {TOutcome::FalseSuccess, reason};
    return {TOutcome::Converted, {}};
}

// Planned, then converted as a user would; the plan's promise is what a
// finished conversion must keep.
TVerdict RunMutant(const TOutsideRun& run, const fs::path& work, const fs::path& input)
{
    const fs::path log = work / "log.txt";
    const fs::path plan = work / "plan.json";
    // Both runs get the same options, so the plan describes the very conversion that follows.
    const std::vector<std::string> common = {run.Cli.string(), "--settings", run.Settings.string(), "--preset",
        run.Preset, "--segments", "1", "--out", (work / "out").string()};
    std::vector<std::string> planning = common;
    planning.insert(planning.end(), {"--plan", plan.string(), input.string()});
    TVerdict verdict = Judge(RunProgram(planning, log, work / "config", run.TimeLimit), log);
    // A mutant refused in planning ends here as Refused, without a conversion.
    if (verdict.Outcome != TOutcome::Converted)
        return verdict;
    std::vector<std::string> converting = common;
    converting.push_back(input.string());
    verdict = Judge(RunProgram(converting, log, work / "config", run.TimeLimit), log);
    if (verdict.Outcome != TOutcome::Converted)
        return verdict;
    return VerifyOutput(plan);
}

void WriteBytes(const fs::path& path, const TBytes& data)
{
    // The temporary stream closes at the end of the statement, so the data is on its way to the
    // file before the program opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A fresh work folder holding data as the input; returns the input's name.
fs::path PrepareWork(const fs::path& work, const fs::path& source, const TBytes& data)
{
    // Leftovers would mislead the next verdict: the log is only appended to, so an old report in
    // it would be blamed on the new mutant.
    fs::remove_all(work);
    fs::create_directories(work / "out");
    // The extension is kept, so clip.mkv becomes mutant.mkv.
    const fs::path input = work / ("mutant" + source.extension().string());
    WriteBytes(input, data);
    return input;
}

// A file whose undamaged copy does not convert to an output that verifies
// would make every mutant of it a finding of its own: such a file is
// reported once, as a finding, and its mutants are left out.
std::vector<bool> UsableFiles(const TOutsideRun& run, const std::vector<TBytes>& corpus, const fs::path& work)
{
    // Runs parallel to run.Files; a refusal of the undamaged file also makes it unusable.
    std::vector<bool> usable;
    for (size_t i = 0; i < corpus.size(); ++i) {
        const TVerdict verdict = RunMutant(run, work, PrepareWork(work, run.Files[i], corpus[i]));
        usable.push_back(verdict.Outcome == TOutcome::Converted);
        if (!usable.back())
            std::cout << run.Files[i].filename().string() << " left out: undamaged, it is "
                      << OutcomeNames[static_cast<int>(verdict.Outcome)] << ": " << verdict.Reason << '\n';
    }
    return usable;
}

} // namespace

int RunOutside(const TOutsideRun& run)
{
    std::vector<TBytes> corpus;
    // The corpus keeps the order of run.Files, so one source number selects the data, the name and
    // the usable flag.
    for (const fs::path& file : run.Files)
        corpus.push_back(ReadBytes(file));
    const TMutator mutator(corpus);
    fs::create_directories(run.Out);
    // Only the output check runs here, and it needs no encoder.
    if (!LoadLibAV("", true, TLibAVSet::Copy)) {
        std::cerr << LibAVLoadError() << '\n';
        return 2;
    }
    lib::av_log_set_level(AV_LOG_QUIET);
    const fs::path work = run.Out / "work";
    const std::vector<bool> usable = UsableFiles(run, corpus, work);
    int counts[std::size(OutcomeNames)] = {};
    uint64_t skipped = 0;
    for (uint64_t index = 0; index < run.Count; ++index) {
        const size_t source = index % run.Files.size();
        if (!usable[source]) {
            // A skipped index is still used up, so the other mutants keep their numbers whichever
            // files drop out.
            ++skipped;
            continue;
        }
        // The ratio moves on after a full round of the files. With three files, index 7 takes file
        // 1 and ratio number 2, wrapped to the length of the table.
        const double ratio = NoiseRatios[(index / run.Files.size()) % std::size(NoiseRatios)];
        std::string description;
        const TBytes mutant = mutator.MakeNoise(run.Seed, index, source, ratio, description);
        const std::string extension = run.Files[source].extension().string();
        const fs::path input = PrepareWork(work, run.Files[source], mutant);

        const TVerdict verdict = RunMutant(run, work, input);
        ++counts[static_cast<int>(verdict.Outcome)];
        if (verdict.Outcome == TOutcome::Converted || verdict.Outcome == TOutcome::Refused)
            continue;
        const std::string name = "bad-" + std::to_string(run.Seed) + "-" + std::to_string(index);
        // Copied now, because the next PrepareWork deletes the input and its log.
        fs::copy_file(input, run.Out / (name + extension), fs::copy_options::overwrite_existing);
        fs::copy_file(work / "log.txt", run.Out / (name + ".log"), fs::copy_options::overwrite_existing);
        std::cout << name << ": " << OutcomeNames[static_cast<int>(verdict.Outcome)] << " ("
                  << run.Files[source].filename().string() << ", " << description << "): " << verdict.Reason << '\n';
    }
    fs::remove_all(work);
    std::cout << "mutants " << run.Count - skipped << " (" << skipped << " of left-out files skipped): converted "
              << counts[0] << ", refused " << counts[1] << ", crashed "
              << counts[2] << ", hung " << counts[3] << ", sanitizer reports " << counts[4] << ", false successes "
              << counts[5] << '\n';
    const auto leftOut = std::count(usable.begin(), usable.end(), false);
    if (leftOut > 0)
        std::cout << leftOut << " of " << usable.size() << " files left out: their undamaged copies fail\n";
    // Refusals do not count against the run, but a left-out file does, even if the remaining
    // mutants ended well.
    return counts[2] + counts[3] + counts[4] + counts[5] + leftOut == 0 ? 0 : 1;
}

} // namespace vidmorph::fuzz
