// A batch planned into a job manifest and run entry by entry, as machines
// of a cluster would: each entry converts as the batch's own task child
// would, its output is checked, and an entry that is done is never redone.
#include "cli/TaskRequest.h"
#include "component/Manifest.h"
#include "component/ManifestTrust.h"
#include "engine/OutputTarget.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

extern char** environ;

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* AvcPreset = "--preset 'MP4 MPEG-4 AVC Video (*.mp4)' --settings '" VIDMORPH_SHIPPED_SETTINGS "'";

struct TRun {
    int Status = -1;
    std::string Out;
};

// The CLI with args (shell words); env: NAME=VALUE for the run, or empty.
// errors: its error stream in Out too.
TRun Cli(const std::string& args, const std::string& env = {}, bool errors = false)
{
    const std::string command = env + (env.empty() ? "" : " ") + VIDMORPH_CLI_PATH + " " + args
        + (errors ? " 2>&1" : " 2>/dev/null");
    FILE* pipe = ::popen(command.c_str(), "r");
    TRun run;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        run.Out += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

// What identifies a file's bytes on disk: rewritten or replaced, it changes.
struct TFileStamp {
    ino_t Inode = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& file)
{
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return {};
    return {info.st_ino, int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

class CliManifest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("manifest_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        manifest = dir / "m.json";
    }
    void TearDown() override { fs::remove_all(dir); }

    TRun Plan(const std::string& files, const std::string& options = {})
    {
        return Cli("--plan " + Quoted(manifest) + " " + AvcPreset + " --out " + Quoted(dir / "out") + " " + options
            + " " + files);
    }
    TRun RunEntry(int index, const std::string& env = {}, bool errors = false)
    {
        return Cli("--run " + Quoted(manifest) + " --index " + std::to_string(index), env, errors);
    }
    TManifest Read() const { return ReadManifest(manifest.string()); }

    fs::path dir;
    fs::path manifest;
};

// 60 s at 25 fps with a key frame every 2 s, and sound.
constexpr const char* LongFile = "long_gop2s.mp4";

const char* const BatchFiles[] = {kGstSyncX264Aac, kGstSyncMpeg2Mp2Ps, kGstSyncTheoraVorbis, kGstSyncAudioOnly};

std::string Files(std::initializer_list<const char*> names)
{
    std::string files;
    for (const char* name : names)
        files += Quoted(GstMediaPath(name)) + " ";
    return files;
}

TEST_F(CliManifest, EveryEntryRunAloneGivesOutputsThatVerify)
{
    const TRun plan = Plan(Files({BatchFiles[0], BatchFiles[1], BatchFiles[2], BatchFiles[3]}), "--opt t=3");
    ASSERT_EQ(plan.Status, 0) << plan.Out;
    EXPECT_NE(plan.Out.find("planned 4 entries (4 tasks, 0 parts, 0 joins): " + manifest.string()), std::string::npos);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 4u);
    EXPECT_EQ(Cli("--indices " + Quoted(manifest)).Out, "0\n1\n2\n3\n");
    EXPECT_EQ(Cli("--indices " + Quoted(manifest) + " --joins").Out, "");
    for (const TManifestEntry& entry : planned.Entries) {
        EXPECT_TRUE(fs::path(entry.Input).is_absolute());
        EXPECT_EQ(fs::path(entry.Output).parent_path(), dir / "out");
        EXPECT_EQ(RunEntry(entry.Index).Status, 0) << entry.Output;
    }

    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 0) << collect.Out;
    EXPECT_NE(collect.Out.find("4 entries: 4 ok, 0 missing, 0 bad"), std::string::npos) << collect.Out;
    // The time limit holds in what an independent reader sees, as in what
    // the entry expects.
    for (const TManifestEntry& entry : planned.Entries) {
        SCOPED_TRACE(entry.Output);
        const bool video = entry.Expected.Video > 0;
        EXPECT_NEAR(std::stod(MediaInfo(entry.Output, video ? "Video;%Duration%" : "Audio;%Duration%")), 3000, 50);
        EXPECT_NEAR(entry.Expected.DurationMs, 3000, 40);
        if (video) {
            EXPECT_EQ(MediaInfo(entry.Output, "Video;%FrameCount%"), std::to_string(entry.Expected.Frames));
        }
    }

    // Done is done: a second run leaves the output as it was.
    const TFileStamp before = StampOf(planned.Entries[0].Output);
    const TRun again = RunEntry(0);
    EXPECT_EQ(again.Status, 0);
    EXPECT_EQ(again.Out, "skipped: " + planned.Entries[0].Output + " verifies\n");
    EXPECT_EQ(StampOf(planned.Entries[0].Output), before);
}

// What the batch handed its task children (VIDMORPH_TEST_TASK_REQUESTS).
std::vector<cli::TTaskRequest> ReadRequests(const fs::path& file)
{
    std::vector<cli::TTaskRequest> requests;
    std::unique_ptr<FILE, int (*)(FILE*)> lines(std::fopen(file.c_str(), "r"), std::fclose);
    while (lines) {
        const auto request = cli::ReadTaskRequest(lines.get());
        if (!request)
            break;
        requests.push_back(*request);
    }
    return requests;
}

// The entry is what the batch itself hands the task child of that file,
// byte for byte, so an entry run anywhere converts as the batch would.
TEST_F(CliManifest, ATaskEntryIsWhatTheBatchHandsItsChild)
{
    const std::string files = Files({kGstSyncX264Aac, kGstSyncAudioOnly, LongFile});
    const std::string options = "--threads 2 --crf 30 --opt g=12 --segments 4";
    ASSERT_EQ(Plan(files, options).Status, 0);
    const fs::path requests = dir / "requests";
    const TRun batch = Cli(std::string(AvcPreset) + " --out " + Quoted(dir / "out") + " " + options + " " + files,
        "VIDMORPH_TEST_TASK_REQUESTS=" + Quoted(requests));
    ASSERT_EQ(batch.Status, 0);

    std::vector<cli::TTaskRequest> handed = ReadRequests(requests);
    TManifest planned = Read();
    // A join is no child's: it copies the parts' packets in --run itself.
    std::erase_if(planned.Entries, [](const TManifestEntry& e) { return e.Kind == TEntryKind::Join; });
    EXPECT_TRUE(std::any_of(planned.Entries.begin(), planned.Entries.end(),
        [](const TManifestEntry& e) { return e.Kind == TEntryKind::Part; }));
    ASSERT_EQ(handed.size(), planned.Entries.size());
    std::sort(handed.begin(), handed.end(), [](const auto& a, const auto& b) { return a.Args[1] < b.Args[1]; });
    // What a stopped child leaves is the run's to say: a run of the manifest
    // leaves nothing, a batch keeps a stopped part for its join.
    const auto withoutStop = [](std::vector<std::string> args) {
        std::erase_if(args, [](const std::string& arg) { return arg.starts_with("--stopped-output="); });
        return args;
    };
    for (size_t i = 0; i < handed.size(); ++i) {
        const auto& entry = *std::find_if(planned.Entries.begin(), planned.Entries.end(),
            [&](const TManifestEntry& e) { return e.Output == handed[i].Args[1]; });
        EXPECT_EQ(withoutStop(entry.Args), withoutStop(handed[i].Args));
        EXPECT_EQ(entry.Records, handed[i].Records);
    }
}

// Outputs are kept apart from files already there and from each other,
// as the batch keeps them.
TEST_F(CliManifest, OutputNamesAvoidExistingFilesAndEachOther)
{
    for (const char* folder : {"a", "b"}) {
        fs::create_directories(dir / folder);
        fs::copy_file(GstMediaPath(kGstSyncX264Aac), dir / folder / "clip.mp4");
    }
    const TRun first = Plan(Quoted(dir / "a" / "clip.mp4") + " " + Quoted(dir / "b" / "clip.mp4"));
    ASSERT_EQ(first.Status, 0);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 2u);
    EXPECT_NE(planned.Entries[0].Output, planned.Entries[1].Output);

    std::ofstream(planned.Entries[0].Output) << "someone else's";
    ASSERT_EQ(Plan(Quoted(dir / "a" / "clip.mp4")).Status, 0);
    const TManifest again = Read();
    ASSERT_EQ(again.Entries.size(), 1u);
    EXPECT_NE(again.Entries[0].Output, planned.Entries[0].Output);
    EXPECT_FALSE(fs::exists(again.Entries[0].Output));
}

// errors: where its error stream goes.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
    const std::string& errors = "/dev/null")
{
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText(extraEnv);
    for (char** e = environ; *e; ++e)
        envText.push_back(*e);
    std::vector<char*> envp;
    for (std::string& var : envText)
        envp.push_back(var.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// The processes that hold file open.
std::vector<pid_t> HoldersOf(const fs::path& file)
{
    std::vector<pid_t> holders;
    std::error_code error;
    const fs::path target = fs::weakly_canonical(file, error);
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code unreadable;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", unreadable)) {
            std::error_code gone;
            if (fs::read_symlink(fd.path(), gone) == target) {
                holders.push_back(static_cast<pid_t>(std::stoi(name)));
                break;
            }
        }
    }
    return holders;
}

// The temporary file a task child writes for output (".NAME.PID.part").
fs::path TemporaryFileOf(const std::string& output)
{
    const std::string prefix = "." + fs::path(output).filename().string() + ".";
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".part"))
            return entry.path();
    }
    return {};
}

// Up to two minutes: a limit for a hang, never for a busy machine.
bool WaitFor(const std::function<bool()>& condition)
{
    for (int i = 0; i < 2400; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A run killed outright (a cluster job past its time) leaves no output
// under its name, and only that entry is run again.
TEST_F(CliManifest, AKilledRunLeavesNothingAndOnlyItIsRetried)
{
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac, kGstSyncMpeg2Mp2Ps, kGstSyncTheoraVorbis})).Status, 0);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 3u);
    for (const int index : {0, 2})
        ASSERT_EQ(RunEntry(index).Status, 0);
    const TFileStamp first = StampOf(planned.Entries[0].Output);
    const TFileStamp last = StampOf(planned.Entries[2].Output);

    const std::string& killed = planned.Entries[1].Output;
    const fs::path log = dir / "run.log";
    const pid_t run = Spawn({VIDMORPH_CLI_PATH, "--run", manifest.string(), "--index", "1"},
        {std::string("VIDMORPH_TEST_TASK_FAULT=hang:") + kGstSyncMpeg2Mp2Ps}, log.string());
    ASSERT_GT(run, 0);
    // The task hangs at its first progress, its output begun. Killed any
    // sooner, its child would die of its next line to the gone run (SIGPIPE)
    // whether or not it goes with its run.
    EXPECT_TRUE(WaitFor([&] {
        std::ifstream text(log);
        return std::string(std::istreambuf_iterator<char>(text), {}).find("test fault: hang") != std::string::npos;
    }));
    const fs::path partial = TemporaryFileOf(killed);
    EXPECT_TRUE(fs::exists(partial));
    ::kill(run, SIGKILL);
    int status = 0;
    ::waitpid(run, &status, 0);
    // Its task child goes with it: nothing is left to put the output
    // under its name later.
    EXPECT_TRUE(WaitFor([&] { return HoldersOf(partial).empty(); })) << "the task child outlived its run";
    for (const pid_t orphan : HoldersOf(partial))
        ::kill(orphan, SIGKILL);
    EXPECT_FALSE(fs::exists(killed));

    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 1);
    EXPECT_NE(collect.Out.find("3 entries: 2 ok, 1 missing, 0 bad\nfailed: 1\n"), std::string::npos) << collect.Out;

    const TRun retry = Cli("--collect " + Quoted(manifest) + " --retry --json");
    EXPECT_EQ(retry.Status, 0) << retry.Out;
    EXPECT_NE(retry.Out.find(R"({"index":1,"kind":"task","state":"ok")"), std::string::npos) << retry.Out;
    EXPECT_EQ(Cli("--collect " + Quoted(manifest)).Status, 0);
    EXPECT_EQ(StampOf(planned.Entries[0].Output), first);
    EXPECT_EQ(StampOf(planned.Entries[2].Output), last);
}

// A run stopped mid-task (scancel sends SIGTERM to the step) leaves no file
// of its entry at all: the entry is simply not done.
TEST_F(CliManifest, AStoppedRunLeavesNothing)
{
    ASSERT_EQ(Plan(Quoted(GstMediaPath(LongFile))).Status, 0);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 1u);
    const fs::path log = dir / "run.log";
    const pid_t run = Spawn({VIDMORPH_CLI_PATH, "--run", manifest.string(), "--index", "0"}, {}, log.string());
    ASSERT_GT(run, 0);
    const auto written = [&] {
        for (const auto& entry : fs::directory_iterator(dir / "out")) {
            std::error_code error;
            if (fs::file_size(entry.path(), error) > 100000)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(WaitFor(written));
    ::kill(run, SIGTERM);
    int status = 0;
    ::waitpid(run, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    for (const auto& entry : fs::directory_iterator(dir / "out"))
        ADD_FAILURE() << "left behind: " << entry.path();
    EXPECT_NE(Cli("--collect " + Quoted(manifest)).Out.find("1 entries: 0 ok, 1 missing, 0 bad"), std::string::npos);
}

// Outputs that open but are not what the entry asked for.
TEST_F(CliManifest, ABadOutputIsBadWithItsReason)
{
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac, kGstSyncTheoraVorbis})).Status, 0);
    const TManifest planned = Read();
    for (const TManifestEntry& entry : planned.Entries)
        ASSERT_EQ(RunEntry(entry.Index).Status, 0);
    fs::resize_file(planned.Entries[0].Output, fs::file_size(planned.Entries[0].Output) / 2);
    fs::copy_file(GstMediaPath(kGstSyncVideoOnly), planned.Entries[1].Output, fs::copy_options::overwrite_existing);

    const TRun collect = Cli("--collect " + Quoted(manifest) + " --json");
    EXPECT_EQ(collect.Status, 1);
    EXPECT_NE(collect.Out.find(R"({"index":0,"kind":"task","state":"bad")"), std::string::npos) << collect.Out;
    EXPECT_NE(collect.Out.find("holds 1 video, 0 audio, 0 subtitle streams instead of 1 video, 1 audio, 0 subtitle"),
        std::string::npos) << collect.Out;
    // A bad output is no run's (a run's output is under its name only once
    // it verifies): it is left alone unless the plan asked to overwrite.
    const TFileStamp foreign = StampOf(planned.Entries[1].Output);
    const TRun refused = RunEntry(1, {}, true);
    EXPECT_EQ(refused.Status, 2);
    EXPECT_NE(refused.Out.find("is there already and the plan did not ask to overwrite it"), std::string::npos)
        << refused.Out;
    EXPECT_EQ(StampOf(planned.Entries[1].Output), foreign);
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac, kGstSyncTheoraVorbis}), "--overwrite").Status, 0);
    const TManifest overwriting = Read();
    ASSERT_EQ(overwriting.Entries[1].Output, planned.Entries[1].Output);
    EXPECT_EQ(RunEntry(1).Status, 0);
    EXPECT_NE(Cli("--collect " + Quoted(manifest)).Out.find("1 ok, 0 missing, 1 bad"), std::string::npos);
}

// A preset that keeps every sound and subtitle of the source: the output
// holds as many as the source and the container give, and verifies with
// them.
TEST_F(CliManifest, AnOutputWithEverySourceStreamVerifies)
{
    const TRun plan = Cli("--plan " + Quoted(manifest) + " --preset 'MKV H.264 Video (*.mkv)' --settings '"
        VIDMORPH_SHIPPED_SETTINGS "' --out " + Quoted(dir / "out") + " " + Files({kGstSyncTwoAudioSrt}));
    ASSERT_EQ(plan.Status, 0) << plan.Out;
    ASSERT_EQ(RunEntry(0).Status, 0);
    EXPECT_EQ(MediaInfo(Read().Entries[0].Output, "General;%AudioCount%"), "2");
    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 0) << collect.Out;
}

// A long file planned in parts runs part by part, wherever each runs, and
// its join makes the whole of them; a part lost before the join is named,
// and a retry makes only it again before joining.
TEST_F(CliManifest, ALongFileRunsAsPartsAndTheirJoin)
{
    const TRun plan = Plan(Files({LongFile}), "--segments 4");
    ASSERT_EQ(plan.Status, 0) << plan.Out;
    EXPECT_NE(plan.Out.find("planned 6 entries (0 tasks, 5 parts, 1 joins): " + manifest.string()), std::string::npos)
        << plan.Out;
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 6u);
    const TManifestEntry& join = planned.Entries.back();
    ASSERT_EQ(join.Kind, TEntryKind::Join);
    EXPECT_EQ(join.Parts, (std::vector<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(join.Expected.Frames, 1500);
    EXPECT_EQ(join.Expected.DurationMs, 60000);
    const std::string stem = fs::path(join.Output).stem().string();
    int64_t frames = 0;
    for (int part = 0; part < 5; ++part) {
        const TManifestEntry& entry = planned.Entries[size_t(part)];
        SCOPED_TRACE(entry.Output);
        EXPECT_EQ(entry.Kind, TEntryKind::Part);
        EXPECT_EQ(entry.Join, join.Index);
        const std::string kind = part < 4 ? "seg" + std::to_string(part) : "audio";
        EXPECT_EQ(fs::path(entry.Output), dir / "out" / ("." + stem + "." + kind + ".mp4"));
        EXPECT_EQ(entry.Args[1], entry.Output);
        EXPECT_EQ(entry.Expected.Video, part < 4 ? 1 : 0);
        EXPECT_EQ(entry.Expected.Audio, part < 4 ? 0 : 1);
        frames += entry.Expected.Frames;
    }
    EXPECT_EQ(frames, 1500) << "the video parts hold every picture once";
    EXPECT_EQ(Cli("--indices " + Quoted(manifest)).Out, "0\n1\n2\n3\n4\n");
    EXPECT_EQ(Cli("--indices " + Quoted(manifest) + " --joins").Out, "5\n");

    for (int part = 0; part < 5; ++part)
        ASSERT_EQ(RunEntry(part).Status, 0) << part;
    const std::string lost = planned.Entries[2].Output;
    ASSERT_TRUE(fs::remove(lost));
    const TRun early = RunEntry(join.Index, {}, true);
    EXPECT_EQ(early.Status, 1);
    EXPECT_NE(early.Out.find("part 2 is missing: " + lost), std::string::npos) << early.Out;
    EXPECT_FALSE(fs::exists(join.Output));
    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 1);
    EXPECT_NE(collect.Out.find("6 entries: 4 ok, 2 missing, 0 bad\nfailed: 2 5\n"), std::string::npos) << collect.Out;

    const fs::path requests = dir / "requests";
    const TRun retry = Cli("--collect " + Quoted(manifest) + " --retry", "VIDMORPH_TEST_TASK_REQUESTS=" + Quoted(requests));
    EXPECT_EQ(retry.Status, 0) << retry.Out;
    const std::vector<cli::TTaskRequest> handed = ReadRequests(requests);
    ASSERT_EQ(handed.size(), 1u) << "only the lost part is made again";
    EXPECT_EQ(handed[0].Args[1], lost);

    const TRun done = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(done.Status, 0) << done.Out;
    EXPECT_NE(done.Out.find("6 entries: 6 ok, 0 missing, 0 bad"), std::string::npos) << done.Out;
    EXPECT_NE(done.Out.find("joined"), std::string::npos) << done.Out;
    EXPECT_EQ(RunEntry(0).Out, "skipped: " + join.Output + " verifies\n");
    EXPECT_EQ(MediaInfo(join.Output, "Video;%FrameCount%"), "1500");
    EXPECT_NEAR(std::stod(MediaInfo(join.Output, "Video;%Duration%")), 60000, 40);
    EXPECT_NEAR(std::stod(MediaInfo(join.Output, "Audio;%Duration%")), 60000, 50);
    for (const auto& file : fs::directory_iterator(dir / "out"))
        EXPECT_EQ(file.path(), join.Output) << "left over";
}

// A name that is not UTF-8 reaches every process as its bytes, beside a
// neighbour whose name is what a lossy writer would have made of it.
TEST_F(CliManifest, ANameThatIsNotUtf8ConvertsItsOwnFile)
{
    const fs::path own = dir / "clip\xff.avi";
    fs::copy_file(MediaPath(kAviMpeg4Mp3), own); // 3 s
    fs::copy_file(GstMediaPath(kGstSyncMpeg4Mp3Avi), dir / "clip\xef\xbf\xbd.avi"); // 4 s
    const auto convertedLength = [&](const fs::path& folder) {
        std::vector<fs::path> outputs;
        for (const auto& file : fs::directory_iterator(folder))
            outputs.push_back(file.path());
        EXPECT_EQ(outputs.size(), 1u);
        if (outputs.size() != 1)
            return std::string();
        EXPECT_TRUE(outputs[0].filename().string().starts_with("clip\xff")) << outputs[0];
        const fs::path plain = dir / "converted.mp4";
        fs::rename(outputs[0], plain);
        const std::string length = MediaInfo(plain.string(), "General;%Duration%");
        fs::remove(plain);
        return length;
    };

    fs::create_directories(dir / "batch");
    const TRun batch = Cli(std::string(AvcPreset) + " --out " + Quoted(dir / "batch") + " " + Quoted(own), {}, true);
    ASSERT_EQ(batch.Status, 0) << batch.Out;
    EXPECT_NEAR(std::stod("0" + convertedLength(dir / "batch")), 3000, 100);

    ASSERT_EQ(Plan(Quoted(own)).Status, 0);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 1u);
    EXPECT_EQ(planned.Entries[0].Input, own.string());
    EXPECT_NE(planned.Entries[0].Records.find("in.FileName=" + own.string() + "\n"), std::string::npos);
    const TRun run = RunEntry(0, {}, true);
    ASSERT_EQ(run.Status, 0) << run.Out;
    EXPECT_NEAR(std::stod("0" + convertedLength(dir / "out")), 3000, 100);
}

// A manifest is read as a stranger's file: whatever it holds, each command
// that reads it refuses it with one message and a usage status, and at once.
TEST_F(CliManifest, AHostileManifestIsRefused)
{
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac})).Status, 0);
    std::ifstream planned(manifest, std::ios::binary);
    const std::string good = UnsealedManifestText(std::string(std::istreambuf_iterator<char>(planned), {}));
    const auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = good;
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"nested 100000 deep", "{\"entries\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
        {"no threads before the file", replaced("\"--threads=auto\",", "")},
        {"an index past 2^32", replaced("\"index\":0", "\"index\":4294967296")},
        {"a part number past any int", replaced("\"kind\":\"task\"", "\"kind\":\"join\",\"parts\":[1e300],\"format\":\"\"")},
        {"a length past any int", replaced("\"duration_ms\":", "\"duration_ms\":1e300,\"x\":")},
        {"a negative count", replaced("\"video\":1", "\"video\":-1")},
        {"a name cut short by a NUL", replaced("\"output\":\"", "\"output\":\"/etc/passwd\\u0000")},
        {"a 50 MB text", replaced("\"records\":\"", "\"records\":\"" + std::string(50'000'000, 'a'))},
        {"cut short", good.substr(0, good.size() / 2)},
        {"no JSON at all", std::string("\x7f" "ELF\x02\x01\x01\0\0\xff\xfe", 12)},
        {"an empty file", ""},
    };
    const fs::path hostile = dir / "hostile.json";
    // --submit reads the manifest once it has found sbatch, which must never run.
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "bin" / "sbatch") << "#!/bin/sh\ntouch " << Quoted(dir / "sbatch-ran") << "\n";
    fs::permissions(dir / "bin" / "sbatch", fs::perms::owner_all);
    const std::string withSbatch = "PATH=" + Quoted(dir / "bin") + ":\"$PATH\"";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Sealed where it can be, so that the reader is what meets it.
        std::ofstream(hostile, std::ios::binary | std::ios::trunc)
            << (c.Text.starts_with("{") ? SealedManifestText(c.Text) : c.Text);
        for (const std::string command : {"--indices " + Quoted(hostile), "--collect " + Quoted(hostile),
                 "--run " + Quoted(hostile) + " --index 0", "--submit slurm " + Quoted(hostile)}) {
            const TRun run = Cli(command, withSbatch, true);
            EXPECT_EQ(run.Status, 2) << command << "\n" << run.Out.substr(0, 500);
            EXPECT_TRUE(run.Out.starts_with("vidmorph-cli: manifest " + hostile.string() + ": "))
                << command << "\n" << run.Out.substr(0, 500);
            EXPECT_LT(run.Out.size(), 500u);
        }
    }
    EXPECT_FALSE(fs::exists(dir / "sbatch-ran"));
}

// A manifest made to do what its plan did not: each is refused before
// anything is written, and says why.
TEST_F(CliManifest, AHostileManifestIsRefusedAndWritesNothing)
{
    const fs::path input = dir / "out" / "clip.mp4";
    const fs::path notes = dir / "out" / "notes.mp4";
    // Each case starts from the same files, whatever the one before did.
    const auto lay = [&] {
        fs::remove_all(dir / "out");
        fs::remove_all(dir / "elsewhere");
        fs::create_directories(dir / "out");
        fs::create_directories(dir / "elsewhere");
        fs::copy_file(GstMediaPath(kGstSyncX264Aac), input);
        std::ofstream(notes) << "someone else's";
    };
    lay();
    ASSERT_EQ(Plan(Quoted(input)).Status, 0);
    const TManifest planned = Read();
    ASSERT_EQ(planned.Entries.size(), 1u);
    const auto writeTo = [](TManifestEntry& e, const fs::path& file) {
        e.Output = file.string();
        e.Args[1] = file.string();
    };
    const struct {
        const char* Fault;
        std::function<void(TManifest&, TManifestEntry&)> Change;
        std::string Says;
    } cases[] = {
        {"program swapped", [](TManifest& m, TManifestEntry&) { m.Program = "/bin/sh"; },
            "it names the program /bin/sh, not this one"},
        {"frame hook", [](TManifest&, TManifestEntry& e) { e.Records += "out.ExtOptions=vhook=/nowhere/x.so\n"; },
            "its output option vhook loads a module"},
        {"filter module", [](TManifest&, TManifestEntry& e) { e.Records += "out.VideoFilters='lad'spa=file=/x.so\n"; },
            "its video filters load a module"},
        {"output = own input", [&](TManifest&, TManifestEntry& e) { writeTo(e, input); },
            "its output " + input.string() + " is an input of the manifest"},
        {"output = an unrelated file", [&](TManifest&, TManifestEntry& e) { writeTo(e, notes); },
            "its output " + notes.string()
                + " is there already and the plan did not ask to overwrite it"},
        {"output outside the plan's folders", [&](TManifest&, TManifestEntry& e) { writeTo(e, dir / "elsewhere" / "x.mp4"); },
            "is outside the folders the plan resolved"},
        {"child writes elsewhere", [&](TManifest&, TManifestEntry& e) { e.Args[1] = (dir / "elsewhere" / "x.mp4").string(); },
            "args do not start with --task-output and the entry's output"},
        {"child given a command", [](TManifest&, TManifestEntry& e) { e.Args.insert(e.Args.begin() + 2, "--plan=/tmp/x"); },
            "its arguments hold a command of their own"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Fault);
        lay();
        const TFileStamp inputStamp = StampOf(input);
        const TFileStamp notesStamp = StampOf(notes);
        TManifest hostile = planned;
        c.Change(hostile, hostile.Entries[0]);
        std::string error;
        ASSERT_TRUE(WriteManifest(hostile, manifest.string(), error)) << error;
        const TRun run = RunEntry(0, {}, true);
        EXPECT_EQ(run.Status, 2) << run.Out;
        EXPECT_NE(run.Out.find("vidmorph-cli: manifest " + manifest.string() + ": "), std::string::npos) << run.Out;
        EXPECT_NE(run.Out.find(c.Says), std::string::npos) << run.Out;
        EXPECT_EQ(StampOf(input), inputStamp);
        EXPECT_EQ(StampOf(notes), notesStamp);
        EXPECT_FALSE(fs::exists(planned.Entries[0].Output));
        EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
    }

    // The plan's folder put elsewhere since: the output would land there.
    lay();
    std::string error;
    ASSERT_TRUE(WriteManifest(planned, manifest.string(), error)) << error;
    fs::rename(dir / "out", dir / "moved");
    fs::create_directory_symlink(dir / "elsewhere", dir / "out");
    const TRun moved = RunEntry(0, {}, true);
    EXPECT_EQ(moved.Status, 2) << moved.Out;
    EXPECT_NE(moved.Out.find("now resolves to " + (dir / "elsewhere").string() + ", outside the folders the plan resolved"),
        std::string::npos) << moved.Out;
    EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

std::string TextOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Only its owner may write a manifest, and an edit is seen: whoever could
// change it otherwise would choose what every node runs and writes.
TEST_F(CliManifest, AManifestOthersCanWriteOrThatWasEditedIsRefused)
{
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac})).Status, 0);
    const TManifest planned = Read();
    const std::string sealed = TextOf(manifest);
    const std::string m = Quoted(manifest);
    const auto refused = [&](const std::string& args, const std::string& says) {
        const TRun run = Cli(args, {}, true);
        EXPECT_EQ(run.Status, 2) << args << "\n" << run.Out;
        EXPECT_NE(run.Out.find("vidmorph-cli: manifest " + manifest.string() + ": " + says), std::string::npos)
            << args << "\n" << run.Out;
    };

    fs::permissions(manifest, fs::perms::group_write, fs::perm_options::add);
    refused("--run " + m + " --index 0", "others than its owner can write it (mode 0664)");
    fs::permissions(manifest, fs::perms::group_write, fs::perm_options::remove);
    fs::permissions(manifest, fs::perms::others_write, fs::perm_options::add);
    refused("--collect " + m, "others than its owner can write it (mode 0646)");
    fs::permissions(manifest, fs::perms::others_write, fs::perm_options::remove);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(manifest.c_str(), 65534, 65534), 0);
        refused("--run " + m + " --index 0", "it belongs to another user (uid 65534)");
        ASSERT_EQ(::chown(manifest.c_str(), 0, 0), 0);
    }

    // A hand edit: the output goes somewhere else.
    std::string edited = sealed;
    const std::string& output = planned.Entries[0].Output;
    for (size_t at = edited.find(output); at != std::string::npos; at = edited.find(output, at + 1))
        edited.insert(at + output.size() - 4, "x");
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << edited;
    const std::string again = "it was changed after it was planned (its sha256 does not match): "
                              "plan it again with --plan instead of editing it";
    refused("--run " + m + " --index 0", again);
    refused("--collect " + m + " --retry", again);
    refused("--indices " + m, again);
    // Written by hand, or by a version that did not seal it.
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << ManifestText(planned);
    refused("--run " + m + " --index 0", "it carries no integrity check");
    for (const auto& file : fs::directory_iterator(dir / "out"))
        ADD_FAILURE() << "written: " << file.path();

    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << sealed;
    EXPECT_EQ(RunEntry(0).Status, 0);
}

// A second run of an entry that is running (a requeued cluster task while
// the first still runs, a duplicate submit) leaves it to the first; the
// claim goes with its holder, however it ends.
TEST_F(CliManifest, ASecondRunOfARunningEntryLeavesItToTheFirst)
{
    ASSERT_EQ(Plan(Files({kGstSyncMpeg2Mp2Ps})).Status, 0);
    const std::string output = Read().Entries[0].Output;
    const fs::path log = dir / "run.log";
    const pid_t first = Spawn({VIDMORPH_CLI_PATH, "--run", manifest.string(), "--index", "0"},
        {std::string("VIDMORPH_TEST_TASK_FAULT=hang:") + kGstSyncMpeg2Mp2Ps}, log.string());
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return TextOf(log).find("test fault: hang") != std::string::npos; })) << TextOf(log);

    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const TRun second = RunEntry(0, {}, true);
    EXPECT_EQ(second.Status, 1);
    EXPECT_EQ(second.Out, "vidmorph-cli: entry 0 is running on " + std::string(host) + " (pid "
        + std::to_string(first) + ")\n");
    EXPECT_FALSE(fs::exists(output));
    // A retry on another machine leaves it to its run too.
    const TRun retry = Cli("--collect " + Quoted(manifest) + " --retry", {}, true);
    EXPECT_EQ(retry.Status, 1);
    EXPECT_NE(retry.Out.find("vidmorph-cli: entry 0 is running on " + std::string(host) + " (pid "
        + std::to_string(first) + ")\n"), std::string::npos) << retry.Out;
    EXPECT_FALSE(fs::exists(output));

    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WaitFor([&] { return HoldersOf(TemporaryOutputName(output)).empty(); }));
    const TRun after = RunEntry(0, {}, true);
    EXPECT_EQ(after.Status, 0) << after.Out;
    EXPECT_TRUE(fs::exists(output));
    EXPECT_FALSE(fs::exists(dir / "out" / ("." + fs::path(output).filename().string() + ".claim")));
}

TEST_F(CliManifest, UsageErrors)
{
    ASSERT_EQ(Plan(Files({kGstSyncX264Aac})).Status, 0);
    std::ofstream(dir / "bad.json") << "{\"vidmorph_manifest\": 1, \"entries\": [";
    const struct {
        std::string Args;
        const char* Why;
    } cases[] = {
        {"--run " + Quoted(dir / "none.json") + " --index 0", "no such manifest"},
        {"--run " + Quoted(dir / "bad.json") + " --index 0", "not JSON"},
        {"--run " + Quoted(manifest) + " --index 1", "index out of range"},
        {"--run " + Quoted(manifest) + " --index x", "no index"},
        {"--run " + Quoted(manifest), "--run without --index"},
        {"--collect " + Quoted(dir / "none.json"), "collect without a manifest"},
        {"--indices " + Quoted(manifest) + " --retry", "--retry without --collect"},
        {"--run " + Quoted(manifest) + " --index 0 extra.mp4", "a file besides the manifest"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cli(c.Args).Status, 2) << c.Why;
}

} // namespace
} // namespace vidmorph::test
