// Handing a manifest to Slurm, with a stand-in sbatch that records what it
// was asked: the arrays, their options, and a script no file name can steer.
#include "cli/Batch.h"
#include "cli/SlurmSubmit.h"
#include "component/Manifest.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;
using namespace vidmorph::cli;

// Makes text one word for sh. Inside single quotes the shell reads nothing but the closing quote,
// so a quote in the text closes the word, adds an escaped quote and opens it again: it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// A file that cannot be opened gives no lines, so comparing with the expected list fails the test
// instead of throwing. The newline that ends the file adds no empty line.
std::vector<std::string> LinesOf(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

void WriteExecutable(const fs::path& file, const std::string& text)
{
    // The unnamed stream is closed at the end of this statement. The text is then on file before
    // anything runs it, and Linux refuses to execute a file still open for writing.
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all);
}

struct TRun {
    // Stays -1 when the shell could not be started or was ended by a signal; otherwise it is the
    // exit status.
    int Status = -1;
    std::string Output; // standard output and error together
};

// Runs command with sh in folder, with PATH set to path.
TRun RunIn(const fs::path& folder, const std::string& path, const std::string& command)
{
    // The && keeps the command from running elsewhere if cd fails. PATH is set for this one
    // command, and the command may itself begin with further NAME=VALUE words, as the refusal test
    // does.
    const std::string line = "cd " + Quoted(folder.string()) + " && PATH=" + Quoted(path) + " " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    TRun run;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        run.Output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    // pclose gives a wait status, not an exit status. A -1 from it does not count as a normal exit
    // either, so it too ends up as -1.
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Builds an entry whose paths lie in folder; neither file is created here. A join gets no
// arguments and no records of its own, as it is described by its parts.
TManifestEntry Entry(int index, TEntryKind kind, const fs::path& folder)
{
    TManifestEntry entry;
    entry.Index = index;
    entry.Kind = kind;
    entry.Input = (folder / ("in" + std::to_string(index) + ".mp4")).string();
    entry.Output = (folder / ("out" + std::to_string(index) + ".mp4")).string();
    if (kind != TEntryKind::Join)
        entry.Args = {"--task-output", entry.Output, "--threads=auto", "--", entry.Input};
    // The expected values agree with each other: 4000 ms at 25 pictures a second are 100 frames.
    entry.Expected.DurationMs = 4000;
    entry.Expected.Frames = 100;
    entry.Expected.FrameRate = "25/1";
    entry.Expected.Video = 1;
    entry.Expected.Audio = 1;
    if (kind != TEntryKind::Join) {
        entry.Args = {"--task-output", entry.Output, "--threads=auto", "--", entry.Input};
        entry.Records = "in.FileName=" + entry.Input + "\n";
    }
    return entry;
}

class SlurmSubmit : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folders.
        dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("submit_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // A folder name that would run a command, end a quoted word or start
        // an sbatch file name pattern if any of it were read as more than text.
        odd = dir / "it's $(touch pwned) `touch pwned` 100%";
        // Creates dir as well, being its parent, so this must come before anything is written
        // below dir.
        fs::create_directories(odd);
        fs::create_directories(dir / "bin");
        // Serves as a PATH on which no sbatch can be found.
        fs::create_directories(dir / "empty");
        // Each call leaves its arguments in sbatch.N and prints job 100+N,
        // the first as sbatch prints it on a cluster of several names.
        WriteExecutable(dir / "bin" / "sbatch",
            "#!/bin/bash\n"
            "if [ -n \"${SBATCH_REFUSES:-}\" ]; then echo 'sbatch: error: invalid partition name specified' >&2; exit 1; fi\n"
            "n=1; while [ -e " + Quoted((dir / "sbatch.").string()) + "$n ]; do n=$((n + 1)); done\n"
            "printf '%s\\n' \"$@\" > " + Quoted((dir / "sbatch.").string()) + "$n\n"
            "if [ $n = 1 ]; then echo \"101;vidmorph\"; else echo $((100 + n)); fi\n");
        // The manifest's own name holds a quote and a command substitution too, and the name of
        // the generated script is made from it.
        manifest = (odd / "batch's $(manifest).json").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Tasks 0 and 1, parts 2 and 3 of the join 4.
    void WriteManifestWithJoin()
    {
        TManifest planned;
        planned.Program = VIDMORPH_CLI_PATH;
        planned.Settings = (odd / "Vidmorph.ini").string();
        planned.Folders = {odd.string()};
        for (int i = 0; i < 2; ++i)
            planned.Entries.push_back(Entry(i, TEntryKind::Task, odd));
        for (int i = 2; i < 4; ++i) {
            planned.Entries.push_back(Entry(i, TEntryKind::Part, odd));
            // The link is kept on both sides: each part names its join by index, and the join
            // lists its parts below.
            planned.Entries.back().Join = 4;
        }
        planned.Entries.push_back(Entry(4, TEntryKind::Join, odd));
        planned.Entries.back().Parts = {2, 3};
        std::string error;
        // ASSERT_TRUE returns from the function it stands in, which therefore has to be void.
        ASSERT_TRUE(WriteManifest(planned, manifest, error)) << error;
    }

    TRun Submit(const std::string& args, const std::string& path = {})
    {
        return RunIn(dir, path.empty() ? (dir / "bin").string() : path, Quoted(VIDMORPH_CLI_PATH) + " " + args);
    }

    fs::path dir;
    fs::path odd;
    std::string manifest;
};

TEST_F(SlurmSubmit, WorkAndJoinsGoAsTwoArraysTheSecondAfterTheFirst)
{
    WriteManifestWithJoin();
    const TRun run = Submit("--submit slurm " + Quoted(manifest) + " --max-running 3 --partition main");
    ASSERT_EQ(run.Status, ExitAllFinished) << run.Output;
    EXPECT_EQ(run.Output, "submitted job 101 (entries 0-3)\nsubmitted job 102 (entries 4-4, after job 101)\n");
    // sbatch replaces %A by the array's job id and %a by the task index. The percent sign of the
    // folder name must therefore arrive doubled, while the two patterns stay single.
    const std::string log = "--output=" + (dir / "it's $(touch pwned) `touch pwned` 100%%").string() + "/vidmorph-%A_%a.log";
    const std::string script = manifest + ".sbatch";
    // The whole list is compared, so an extra, split or reordered argument fails. In 0-3%3 the
    // number after the percent sign is the limit on tasks running at once.
    EXPECT_EQ(LinesOf(dir / "sbatch.1"),
        (std::vector<std::string> {"--parsable", "--job-name=vidmorph", "--array=0-3%3", "--partition=main", log, script}));
    // With afterany the join's array starts once job 101 has ended, whatever the result of its
    // tasks.
    EXPECT_EQ(LinesOf(dir / "sbatch.2"),
        (std::vector<std::string> {"--parsable", "--job-name=vidmorph", "--array=4-4%3", "--partition=main",
            "--dependency=afterany:101", log, script}));

    // The array task runs this program on its own entry, whatever the names
    // hold: the entry's input is missing, and the run says so of that entry.
    EXPECT_EQ(LinesOf(script).back(), "exec " + ShellQuoted(VIDMORPH_CLI_PATH) + " --run " + ShellQuoted(manifest)
            + " --index \"$SLURM_ARRAY_TASK_ID\"");
    // Runs the generated script directly as array task 3 would, with an ordinary PATH. Entry 3 is
    // a part whose input was not created, so status 1 and that path in the output show that the
    // right entry was reached.
    const TRun task = RunIn(dir, "/usr/bin:/bin", "env SLURM_ARRAY_TASK_ID=3 " + Quoted(script));
    EXPECT_EQ(task.Status, 1) << task.Output;
    EXPECT_NE(task.Output.find((odd / "in3.mp4").string()), std::string::npos) << task.Output;
    // A name read as shell code would have run touch in the current folder, so both folders it
    // could have been are checked.
    EXPECT_FALSE(fs::exists(dir / "pwned"));
    EXPECT_FALSE(fs::exists(odd / "pwned"));
}

TEST_F(SlurmSubmit, AManifestWithoutJoinsIsOneArrayWithoutThrottle)
{
    TManifest planned;
    planned.Program = VIDMORPH_CLI_PATH;
    planned.Folders = {odd.string()};
    for (int i = 0; i < 6; ++i)
        planned.Entries.push_back(Entry(i, TEntryKind::Task, odd));
    std::string error;
    ASSERT_TRUE(WriteManifest(planned, manifest, error)) << error;
    const TRun run = Submit("--submit=slurm " + Quoted(manifest));
    ASSERT_EQ(run.Status, ExitAllFinished) << run.Output;
    EXPECT_EQ(run.Output, "submitted job 101 (entries 0-5)\n");
    const std::vector<std::string> args = LinesOf(dir / "sbatch.1");
    // The five are --parsable, the job name, the array, the log and the script; there is no
    // partition and no dependency.
    ASSERT_EQ(args.size(), 5u);
    // Without --max-running the range has no percent suffix.
    EXPECT_EQ(args[2], "--array=0-5");
    EXPECT_FALSE(fs::exists(dir / "sbatch.2"));
}

// Whoever can write the manifest must not choose what every node runs.
TEST_F(SlurmSubmit, AManifestNamingAnotherProgramIsRefused)
{
    const fs::path other = dir / "bin" / "not-vidmorph";
    // A real, runnable file, so the refusal has to come from its being another program and not
    // from its absence.
    WriteExecutable(other, "#!/bin/bash\ntouch " + Quoted((dir / "pwned").string()) + "\n");
    TManifest planned;
    planned.Program = other.string();
    planned.Folders = {odd.string()};
    planned.Entries.push_back(Entry(0, TEntryKind::Task, odd));
    std::string error;
    ASSERT_TRUE(WriteManifest(planned, manifest, error)) << error;
    const TRun run = Submit("--submit slurm " + Quoted(manifest));
    EXPECT_EQ(run.Status, ExitUsage) << run.Output;
    EXPECT_EQ(run.Output, "vidmorph-cli: manifest " + manifest + ": it names the program " + other.string()
            + ", not this one (" + fs::canonical(VIDMORPH_CLI_PATH).string() + "): plan it again with this program\n");
    // The refusal has to come first: sbatch was not called, and no script was written that could
    // be submitted later by hand.
    EXPECT_FALSE(fs::exists(dir / "sbatch.1"));
    EXPECT_FALSE(fs::exists(manifest + ".sbatch"));
}

TEST_F(SlurmSubmit, RefusalsSayWhy)
{
    WriteManifestWithJoin();
    const std::string m = Quoted(manifest);
    struct TCase {
        std::string Args;
        std::string Path; // empty: the stand-in sbatch
        int Status;
        std::string Says;
    } cases[] = {
        {"--submit pbs " + m, {}, ExitUsage, "invalid value for --submit: pbs"},
        {"--submit slurm", {}, ExitUsage, "--submit takes exactly one manifest"},
        {"--submit slurm " + m + " " + m, {}, ExitUsage, "--submit takes exactly one manifest"},
        {"--submit slurm " + m + " --max-running 0", {}, ExitUsage, "invalid value for --max-running: 0"},
        {"--max-running 2 " + m, {}, ExitUsage, "--max-running and --partition belong to --submit"},
        {"--submit slurm " + m, (dir / "empty").string(), ExitUsage, "no sbatch on the PATH"},
        {"--submit slurm nothing.json", {}, ExitUsage, "nothing.json"},
        {"--submit slurm " + m + " --partition nowhere", {}, ExitSomeFailed, "invalid partition name specified"},
    };
    for (const TCase& c : cases) {
        const TRun run = c.Args.find("nowhere") == std::string::npos
            ? Submit(c.Args, c.Path)
            : RunIn(dir, (dir / "bin").string(), "SBATCH_REFUSES=1 " + Quoted(VIDMORPH_CLI_PATH) + " " + c.Args);
        EXPECT_EQ(run.Status, c.Status) << c.Args << "\n" << run.Output;
        // sbatch's own message must reach the user, as must the program's.
        EXPECT_NE(run.Output.find(c.Says), std::string::npos) << c.Args << "\n" << run.Output;
        EXPECT_EQ(run.Output.find("submitted job"), std::string::npos) << c.Args;
    }
    EXPECT_FALSE(fs::exists(dir / "sbatch.1"));
}

} // namespace
} // namespace vidmorph::test
