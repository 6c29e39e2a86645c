// Manifests run on a real one-node Slurm cluster (slurm-node.sh) and through
// GNU Parallel: planned here, converted by array tasks, verified by --collect
// and read back by mediainfo.
#include "component/Manifest.h"
#include "tests/support/MediaInfo.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Shell text, not a plain value: the quotes inside are read by sh, and it is put into a command as
// it stands, without Quoted.
constexpr const char* Preset = "--preset 'MP4 MPEG-4 AVC Video (*.mp4)' --settings '" VIDMORPH_SHIPPED_SETTINGS
                               "' --size 160x120";
// Short GStreamer fixtures, 4 s each, of six containers; the two sync_x264_aac
// files share an output name, which the plan numbers.
const char* const BatchFiles[] = {"sync_x264_aac.mp4", "sync_x264_vorbis.mkv", "sync_vp8_vorbis.webm",
    "sync_mjpeg_pcm.avi", "sync_x264_aac.ts", "sync_x264_mp3.flv"};
// 60 s, 160x120, 25 fps, a key frame every 2 s, AAC.
constexpr const char* LongFile = "long_gop2s.mp4";

// Makes text one word for sh: a single quote inside closes the word, is added escaped and opens
// the word again, so a'b becomes 'a'\''b'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string GstMedia(const char* name)
{
    return std::string(VIDMORPH_TEST_MEDIA_DIR "/gst/") + name;
}

// A status of -1 means that the command did not exit by itself or could not be started.
struct TRun {
    int Status = -1;
    std::string Output; // standard output and error together
};

// Runs a whole shell line, so pipes, && and leading NAME=VALUE words work; callers have to quote
// each path themselves. It returns when the command has ended and its output is read.
TRun Shell(const std::string& command)
{
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    TRun run;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        run.Output += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TRun Cli(const std::string& args)
{
    return Shell(Quoted(VIDMORPH_CLI_PATH) + " " + args);
}

// The job ids of "submitted job N" lines.
std::vector<std::string> SubmittedJobs(const std::string& output)
{
    // Matches the words right before the number, so "submitted job 102 (entries 4-4, after job
    // 101)" gives 102 alone.
    static const std::regex line("submitted job ([0-9]+)");
    std::vector<std::string> jobs;
    // Group 1 holds the digits; a default-made iterator marks the end of the matches.
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        jobs.push_back((*it)[1].str());
    return jobs;
}

// Whether every array task of the jobs has left the queue within the time.
bool WaitForJobs(const std::vector<std::string>& jobs, std::chrono::seconds limit)
{
    std::string list;
    // squeue takes several ids as one list with commas, such as 7,8.
    for (const std::string& job : jobs)
        list += (list.empty() ? "" : ",") + job;
    // The steady clock is not moved by changes to the system time, so the limit holds.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // A job already purged makes squeue fail: that one has ended too.
        const TRun queue = Shell("squeue -h -o %i -j " + list);
        // An empty list means that no task is waiting or running. It says nothing of success,
        // which the callers find out with --collect.
        if (queue.Status != 0 || queue.Output.empty())
            return true;
        std::this_thread::sleep_for(250ms);
    }
    return false;
}

// Tells whether a file was written again: a new file put in its place normally changes the inode,
// writing into the old one changes the time.
struct TFileStamp {
    ino_t Inode = 0;
    int64_t ModifiedNs = 0;
    bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& path)
{
    struct stat info {};
    // A missing file gives the zero stamp, which differs from that of a real file.
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // The seconds are widened to 64 bits before they are multiplied to nanoseconds.
    return {info.st_ino, static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

double MediaInfoSeconds(const std::string& path, const char* stream)
{
    // mediainfo gives milliseconds, so "4000" becomes 4.0. A missing stream gives an empty text,
    // which atof turns into 0, and the comparison with the expected length fails.
    return std::atof(MediaInfo(path, std::string(stream) + ";%Duration%").c_str()) / 1000.0;
}

class Cluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::ifstream unavailable(VIDMORPH_SLURM_DIR "/unavailable");
        std::string reason;
        // The first line of the file is the reason to skip. If the file is missing or empty, the
        // tests run.
        if (std::getline(unavailable, reason))
            GTEST_SKIP() << "no Slurm cluster on this machine: " << reason;
        // The commands this test runs, and through sbatch the array tasks, reach the test cluster.
        ::setenv("SLURM_CONF", VIDMORPH_SLURM_DIR "/slurm.conf", 1);
        // Test name and process id together keep the folders of tests run side by side apart.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / (name + "_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        // The outputs get a folder of their own, apart from the manifests and logs in dir, so that
        // a test can look through it for leftovers.
        fs::create_directories(dir / "out");
    }
    void TearDown() override
    {
        // The logs lie in the folder that is removed next, so they have to be shown first.
        if (HasFailure())
            ShowLogs();
        // TearDown also runs after a skip, when SetUp returned before it set dir.
        if (!dir.empty())
            fs::remove_all(dir);
    }

    // What the array tasks said, for a failure to show.
    void ShowLogs() const
    {
        // Looks at dir itself and not below it: the array tasks log beside the manifest.
        for (const auto& file : fs::directory_iterator(dir)) {
            if (file.path().extension() != ".log")
                continue;
            std::ifstream in(file.path());
            std::cerr << "--- " << file.path().filename().string() << "\n" << in.rdbuf() << "\n";
        }
    }

    std::string Manifest(const std::string& name) const { return (dir / name).string(); }

    // Plans the files into the manifest; extra: more options.
    void Plan(const std::string& manifest, const std::vector<std::string>& files, const std::string& extra = {})
    {
        std::string args = "--plan " + Quoted(manifest) + " " + Preset + " --out " + Quoted((dir / "out").string())
            + " " + extra;
        for (const std::string& file : files)
            args += " " + Quoted(file);
        const TRun plan = Cli(args);
        // A failure here leaves Plan but not the test, which is why the callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_EQ(plan.Status, 0) << plan.Output;
    }

    // Submits the manifest; env: variables for the array tasks (NAME=VALUE ...).
    std::vector<std::string> Submit(const std::string& manifest, const std::string& env = {})
    {
        // The variables stand in front of the command and so apply to this one submission. sbatch
        // by default hands the environment it was called with to the job.
        const TRun submit = Shell(env + (env.empty() ? "" : " ") + Quoted(VIDMORPH_CLI_PATH) + " --submit slurm "
            + Quoted(manifest) + " --max-running 4");
        // ASSERT_EQ cannot be used in a function that returns a value. After a failure the job
        // list usually comes back empty, and the callers check its size before they go on.
        EXPECT_EQ(submit.Status, 0) << submit.Output;
        return SubmittedJobs(submit.Output);
    }

    fs::path dir;
};

// The order matters, as entries are numbered in the order of the files.
std::vector<std::string> BatchInputs()
{
    std::vector<std::string> files;
    for (const char* name : BatchFiles)
        files.push_back(GstMedia(name));
    return files;
}

TEST_F(Cluster, SlurmConvertsABatchAndALongFileInSegments)
{
    const std::string batch = Manifest("batch.json");
    const std::string long4 = Manifest("long.json");
    ASSERT_NO_FATAL_FAILURE(Plan(batch, BatchInputs()));
    ASSERT_NO_FATAL_FAILURE(Plan(long4, {GstMedia(LongFile)}, "--segments 4"));
    const TManifest planned = ReadManifest(long4);
    ASSERT_EQ(planned.Entries.size(), 6u) << "four video parts, the sound part and their join";

    std::vector<std::string> jobs = Submit(batch);
    // A batch without segments has no join, so one array is enough.
    ASSERT_EQ(jobs.size(), 1u);
    const std::vector<std::string> longJobs = Submit(long4);
    ASSERT_EQ(longJobs.size(), 2u) << "the parts, then their join";
    // Both submissions are waited for together, under one time limit.
    jobs.insert(jobs.end(), longJobs.begin(), longJobs.end());
    ASSERT_TRUE(WaitForJobs(jobs, 240s));

    const TRun batchCollect = Cli("--collect " + Quoted(batch));
    EXPECT_EQ(batchCollect.Status, 0) << batchCollect.Output;
    // One entry for each of the six files.
    EXPECT_NE(batchCollect.Output.find("6 entries: 6 ok, 0 missing, 0 bad"), std::string::npos) << batchCollect.Output;
    const TRun longCollect = Cli("--collect " + Quoted(long4));
    EXPECT_EQ(longCollect.Status, 0) << longCollect.Output;
    // Six again, but of one film: four video parts, the sound and the join.
    EXPECT_NE(longCollect.Output.find("6 entries: 6 ok, 0 missing, 0 bad"), std::string::npos) << longCollect.Output;

    // Read back by a reader of its own: each output as long as its source, the
    // joined one every picture of the 60 s and no part file left beside it.
    for (const TManifestEntry& entry : ReadManifest(batch).Entries)
        EXPECT_NEAR(MediaInfoSeconds(entry.Output, "Video"), 4.0, 0.1) << entry.Output;
    // The join is the last entry of the plan, and its output is the finished film.
    const std::string joined = planned.Entries.back().Output;
    // 60 s at 25 pictures a second are 1500. A picture lost or doubled where two segments meet
    // would change the count, even if the length still looked right.
    EXPECT_EQ(MediaInfo(joined, "Video;%FrameCount%"), "1500");
    EXPECT_NEAR(MediaInfoSeconds(joined, "Video"), 60.0, 0.05);
    EXPECT_NEAR(MediaInfoSeconds(joined, "Audio"), 60.0, 0.05);
    // Names that begin with a dot are the ones taken for forgotten work files.
    for (const auto& file : fs::directory_iterator(dir / "out"))
        EXPECT_NE(file.path().filename().string().front(), '.') << "left over: " << file.path();
}

TEST_F(Cluster, AKilledArrayTaskIsListedAndRetriedAlone)
{
    const std::string manifest = Manifest("batch.json");
    const std::vector<std::string> inputs = {GstMedia("sync_x264_vorbis.mkv"), GstMedia("sync_mjpeg_pcm.avi"),
        GstMedia("sync_x264_mp3.flv")};
    ASSERT_NO_FATAL_FAILURE(Plan(manifest, inputs));
    const TManifest planned = ReadManifest(manifest);
    ASSERT_EQ(planned.Entries.size(), 3u);
    const int hung = 1;
    // Makes sure that index 1 is the file named in the fault below; otherwise the test would
    // cancel the wrong task.
    ASSERT_EQ(fs::path(planned.Entries[hung].Input).filename(), "sync_mjpeg_pcm.avi");

    // The fault names one input, so the other two entries convert as usual.
    const std::vector<std::string> jobs = Submit(manifest, "VIDMORPH_TEST_TASK_FAULT=hang:sync_mjpeg_pcm.avi");
    ASSERT_EQ(jobs.size(), 1u);
    // The others finish; the held one stays in the queue until cancelled.
    const std::string held = jobs.front() + "_" + std::to_string(hung);
    // Waits until the held task is the one line left, which means that the other two have ended.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end
        && Shell("squeue -h -o %i -j " + jobs.front()).Output != held + "\n")
        std::this_thread::sleep_for(250ms);
    // Asks once more, because the loop also ends when its time is up.
    ASSERT_EQ(Shell("squeue -h -o %i -j " + jobs.front()).Output, held + "\n");
    // With the index added, scancel ends this one task and not the whole array.
    ASSERT_EQ(Shell("scancel " + held).Status, 0);
    ASSERT_TRUE(WaitForJobs(jobs, 60s));

    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 1) << collect.Output;
    // The cancelled entry counts as missing, not as bad: there is no output at all, as the check
    // on the file below confirms.
    EXPECT_NE(collect.Output.find("3 entries: 2 ok, 1 missing, 0 bad"), std::string::npos) << collect.Output;
    // The 1 here is the entry's index, not a count.
    EXPECT_NE(collect.Output.find("failed: 1"), std::string::npos) << collect.Output;
    EXPECT_FALSE(fs::exists(planned.Entries[hung].Output));

    // Taken before the retry, so that the comparison shows whether finished outputs were touched.
    std::map<int, TFileStamp> before;
    for (const int done : {0, 2})
        before[done] = StampOf(planned.Entries[done].Output);
    // The fault was set for the submission alone, so the entry converts this time. The output is
    // read right after, so the command must not return before the work is done.
    const TRun retry = Cli("--collect " + Quoted(manifest) + " --retry");
    EXPECT_EQ(retry.Status, 0) << retry.Output;
    for (const auto& [index, stamp] : before)
        EXPECT_EQ(StampOf(planned.Entries[index].Output), stamp) << "entry " << index << " was done again";
    EXPECT_NEAR(MediaInfoSeconds(planned.Entries[hung].Output, "Video"), 4.0, 0.1);
    // A plain collect afterwards finds nothing left to do.
    EXPECT_EQ(Cli("--collect " + Quoted(manifest)).Status, 0);
}

// A file that does not exist yet gives an empty text, so the log can be polled before its task has
// started.
std::string TextOf(const fs::path& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The same manifest submitted again while its first array still runs (as a
// requeue of a task whose step still runs): the second run of the running
// entry leaves it to the first and writes nothing.
TEST_F(Cluster, ASecondSubmitLeavesARunningEntryToItsFirstRun)
{
    const std::string manifest = Manifest("batch.json");
    ASSERT_NO_FATAL_FAILURE(Plan(manifest, {GstMedia("sync_mjpeg_pcm.avi")}));
    const std::string output = ReadManifest(manifest).Entries[0].Output;
    const std::vector<std::string> first = Submit(manifest, "VIDMORPH_TEST_TASK_FAULT=hang:sync_mjpeg_pcm.avi");
    ASSERT_EQ(first.size(), 1u);
    // The log's name is made of the array's job id and the task index, here 0 for the one entry.
    const fs::path firstLog = dir / ("vidmorph-" + first.front() + "_0.log");
    const auto end = std::chrono::steady_clock::now() + 120s;
    // The line in the log shows that the task has really begun its entry; being listed in the
    // queue could also mean that it is still waiting.
    while (std::chrono::steady_clock::now() < end && TextOf(firstLog).find("test fault: hang") == std::string::npos)
        std::this_thread::sleep_for(250ms);
    ASSERT_NE(TextOf(firstLog).find("test fault: hang"), std::string::npos) << TextOf(firstLog);

    // Submitted without the fault: if this run did not hold back, it would convert the file and
    // the output would appear.
    const std::vector<std::string> second = Submit(manifest);
    ASSERT_EQ(second.size(), 1u);
    ASSERT_TRUE(WaitForJobs(second, 60s));
    // Read after the job has left the queue, when its task has nothing more to write.
    const std::string said = TextOf(dir / ("vidmorph-" + second.front() + "_0.log"));
    EXPECT_NE(said.find("entry 0 is running on "), std::string::npos) << said;
    // The first run still hangs, so an output at this point could come from the second alone.
    EXPECT_FALSE(fs::exists(output)) << "the second run wrote the entry's output";

    ASSERT_EQ(Shell("scancel " + first.front()).Status, 0);
    ASSERT_TRUE(WaitForJobs(first, 60s));
    // Once the first run is cancelled its hold on the entry must be gone, or the retry would leave
    // the entry alone as well.
    const TRun retry = Cli("--collect " + Quoted(manifest) + " --retry");
    EXPECT_EQ(retry.Status, 0) << retry.Output;
    EXPECT_NEAR(MediaInfoSeconds(output, "Video"), 4.0, 0.1);
}

TEST_F(Cluster, GnuParallelRunsAManifestWithTheDocumentedLine)
{
    const std::string manifest = Manifest("long.json");
    ASSERT_NO_FATAL_FAILURE(Plan(manifest, {GstMedia(LongFile)}, "--segments 4"));
    // To GNU Parallel a colon in the list of hosts means this machine, reached without ssh.
    std::ofstream(dir / "nodes") << ":\n";
    const std::string cli = Quoted(VIDMORPH_CLI_PATH);
    const std::string m = Quoted(manifest);
    const std::string nodes = Quoted((dir / "nodes").string());
    // Two passes joined by &&: the parts first, then the joins, which need the finished parts. The
    // status of a pipeline is that of its last command, here parallel, which reports failed jobs,
    // so the joins do not start after a failed part. Each index read from the pipe takes the place
    // of {}.
    const TRun run = Shell(cli + " --indices " + m + " | parallel --will-cite --sshloginfile " + nodes + " " + cli
        + " --run " + m + " --index {} && " + cli + " --indices " + m + " --joins | parallel --will-cite --sshloginfile "
        + nodes + " " + cli + " --run " + m + " --index {}");
    EXPECT_EQ(run.Status, 0) << run.Output;
    const TRun collect = Cli("--collect " + m);
    EXPECT_EQ(collect.Status, 0) << collect.Output;
    EXPECT_NE(collect.Output.find("6 entries: 6 ok, 0 missing, 0 bad"), std::string::npos) << collect.Output;
    const std::string joined = ReadManifest(manifest).Entries.back().Output;
    // The same 1500 pictures as through Slurm: the way the entries are started must not change the
    // film.
    EXPECT_EQ(MediaInfo(joined, "Video;%FrameCount%"), "1500");
}

} // namespace
} // namespace vidmorph::test
