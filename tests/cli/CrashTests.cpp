// Damaged and odd inputs that used to take the whole process down or never
// end: each runs vidmorph-cli as a child, which must exit on its own with the
// task's result, not die of a signal.
#include "cli/Batch.h"
#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/LibAV.h"
#include "cli/TaskRequest.h"
#include "component/RecordText.h"
#include "component/Json.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;
using namespace vidmorph::cli;

std::string Quote(const std::string& text)
{
    return "'" + text + "'";
}

struct TChildRun {
    bool Exited = false; // false: killed by a signal
    int Status = -1;     // exit status, or the signal
    std::string Output;  // standard and error output together
};

// environment: NAME=VALUE words set for the CLI only.
TChildRun RunCli(const std::string& args, const std::string& environment = "")
{
    // exec: a signal that ends the CLI ends the child itself, not a shell.
    FILE* pipe = ::popen(
        ("exec env " + environment + " " + std::string(VIDMORPH_CLI_PATH) + " " + args + " 2>&1").c_str(), "r");
    TChildRun run;
    if (!pipe)
        return run;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Output.append(buffer, read);
    const int status = ::pclose(pipe);
    run.Exited = WIFEXITED(status);
    run.Status = run.Exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return run;
}

std::string Describe(const TChildRun& run)
{
    return (run.Exited ? "exit " : "signal ") + std::to_string(run.Status) + "\n" + run.Output;
}

std::vector<char> ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteFile(const fs::path& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PutLittleEndian32(std::vector<char>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + i) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

class DamagedInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("damaged_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string Out(bool overwrite = true) const
    {
        return std::string(overwrite ? " --overwrite" : "") + " --out " + Quote(dir.string()) + " ";
    }
    fs::path dir;
};

// An interrupted download: the header is there, the first picture is not,
// so the picture's pixel format is unknown.
TEST_F(DamagedInput, ATruncatedFileFailsItsTaskWithAReason)
{
    const std::vector<char> whole = ReadFile(GstMediaPath("sync_mpeg4_mp3.avi"));
    for (const size_t size : {1500u, 8000u, 21000u}) {
        const fs::path cut = dir / ("cut_" + std::to_string(size) + ".avi");
        WriteFile(cut, std::vector<char>(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)));
        const TChildRun run = RunCli("--preset 0 --size 160x120" + Out() + Quote(cut.string()));
        ASSERT_TRUE(run.Exited) << size << ": " << Describe(run);
        EXPECT_EQ(run.Status, ExitSomeFailed) << size << ": " << Describe(run);
        EXPECT_NE(run.Output.find("unknown picture size or pixel format"), std::string::npos)
            << size << ": " << Describe(run);
    }
}

// A header claiming 50000x50000 pictures of a codec nothing decodes, so no
// decoder corrects the size: its product overflows an int.
TEST_F(DamagedInput, AnAbsurdPictureSizeInTheHeaderIsRefused)
{
    std::vector<char> bytes = ReadFile(GstMediaPath("raw_i420.avi"));
    const std::string text(bytes.begin(), bytes.end());
    const size_t format = text.find("strf");
    const size_t header = text.find("strh");
    ASSERT_NE(format, std::string::npos);
    ASSERT_NE(header, std::string::npos);
    PutLittleEndian32(bytes, format + 12, 50000); // biWidth
    PutLittleEndian32(bytes, format + 16, 50000); // biHeight
    std::memcpy(&bytes.at(format + 24), "XXXX", 4); // biCompression
    std::memcpy(&bytes.at(header + 12), "XXXX", 4); // fccHandler
    const fs::path damaged = dir / "huge.avi";
    WriteFile(damaged, bytes);

    const TChildRun run = RunCli("--preset 0" + Out() + Quote(damaged.string()));
    ASSERT_TRUE(run.Exited) << Describe(run);
    EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
    EXPECT_NE(run.Output.find("unknown picture size or pixel format (50000x50000"), std::string::npos)
        << Describe(run);
}

// Two recordings joined with cat: black 320x240 pictures for 1 s, then
// white 160x120 ones. Every output picture keeps the output's size and shows
// the whole source picture, so the white second keeps its flash areas white.
TEST_F(DamagedInput, APictureSizeChangeMidStreamKeepsTheOutputsSize)
{
    const fs::path joined = dir / "joined.ts";
    std::vector<char> bytes = ReadFile(GstMediaPath("h264_black_320x240.ts"));
    const std::vector<char> second = ReadFile(GstMediaPath("h264_white_160x120.ts"));
    bytes.insert(bytes.end(), second.begin(), second.end());
    WriteFile(joined, bytes);

    struct TCase {
        const char* Args;
        const char* Suffix;
        const char* Size;
    };
    const TCase cases[] = {
        {"--preset 0", "_(new).mp4", "320x240"},
        {"--preset 0 --opt vfilters=null", "_(new).mp4", "320x240"},
        {"--preset 11", "_(new).avi", "640x480"},
        {"--preset 16", "_(new)_vcd_auto.mpg", "352x288"},
    };
    for (const TCase& c : cases) {
        const TChildRun run = RunCli(std::string(c.Args) + Out() + Quote(joined.string()));
        ASSERT_TRUE(run.Exited) << c.Args << ": " << Describe(run);
        ASSERT_EQ(run.Status, ExitAllFinished) << c.Args << ": " << Describe(run);
        const std::string output = (dir / (std::string("joined") + c.Suffix)).string();
        EXPECT_EQ(MediaInfo(output, "Video;%Width%x%Height%"), c.Size) << c.Args;
        const TSyncMeasure measure = MeasureSync(output);
        ASSERT_EQ(measure.Flashes.size(), 1u) << c.Args << ": " << vidmorph::test::Describe(measure);
        EXPECT_NEAR(measure.Flashes[0] - measure.VideoStart, 1.0, 0.1) << c.Args;
        EXPECT_NEAR(measure.VideoDuration, 2.0, 0.15) << c.Args;
    }
}

// A WMV whose video starts 1000 hours after its sound: the far start is a
// discontinuity, not a gap of 90 million pictures to fill. The limit of 20 s
// only keeps a faulty run finite; the output lasts the one second there is.
TEST_F(DamagedInput, AStreamStartingHoursLateIsADiscontinuity)
{
    for (const char* extra : {"", " --opt copyts=1"}) {
        const TChildRun run = RunCli(std::string("--json --preset 0 --opt t=20") + extra + Out()
            + Quote(GstMediaPath("video_after_1000h.wmv")));
        ASSERT_TRUE(run.Exited) << extra << ": " << Describe(run);
        ASSERT_EQ(run.Status, ExitAllFinished) << extra << ": " << Describe(run);
        for (size_t total = run.Output.find("\"total_ms\":"); total != std::string::npos;
             total = run.Output.find("\"total_ms\":", total + 1))
            EXPECT_LE(std::stoll(run.Output.substr(total + 11)), 1500) << extra;
        const std::string output = (dir / "video_after_1000h_(new).mp4").string();
        const TSyncMeasure measure = MeasureSync(output);
        EXPECT_NEAR(measure.VideoFrames, 25, 2) << extra << ": " << vidmorph::test::Describe(measure);
        EXPECT_NEAR(measure.VideoStart, 0.0, 0.1) << extra << ": " << vidmorph::test::Describe(measure);
    }
}

// A source whose name takes 254 of the 255 bytes a file name may have: the
// output name is shortened to fit rather than the search for a free name
// throwing out of the batch.
TEST_F(DamagedInput, ASourceNameNearTheLimitGetsAShortenedOutputName)
{
    const fs::path source = dir / (std::string(250, 'a') + ".mp4");
    fs::copy_file(GstMediaPath("h264_video_only.mp4"), source);
    const TChildRun run = RunCli("--json --preset 0 --opt t=1" + Out(false) + Quote(source.string()));
    ASSERT_TRUE(run.Exited) << Describe(run);
    ASSERT_EQ(run.Status, ExitAllFinished) << Describe(run);
    int outputs = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.path() == source)
            continue;
        ++outputs;
        EXPECT_LE(entry.path().filename().string().size(), 255u);
        EXPECT_TRUE(entry.path().filename().string().ends_with("_(new).mp4")) << entry.path();
        EXPECT_GT(fs::file_size(entry.path()), 0u);
    }
    EXPECT_EQ(outputs, 1);
}

// The second pass of a two-pass MPEG-4 at a bit rate its first pass cannot
// fit: the library's rate control fails to open and frees its equation
// twice, so the rate is refused before the encoder opens.
TEST_F(DamagedInput, ASecondPassBelowTheFirstPassesNeedsIsRefused)
{
    const std::string input = Quote(GstMediaPath("sync_mpeg4_mp3.avi"));
    const std::string passLog = " --opt passlogfile=" + Quote((dir / "passes").string());
    const TChildRun first = RunCli("--preset 0 --opt pass=1" + passLog + Out() + input);
    ASSERT_TRUE(first.Exited && first.Status == ExitAllFinished) << Describe(first);
    const TChildRun second = RunCli("--preset 0 --vbitrate 10 --opt pass=2" + passLog + Out() + input);
    ASSERT_TRUE(second.Exited) << Describe(second);
    EXPECT_EQ(second.Status, ExitSomeFailed) << Describe(second);
    EXPECT_NE(second.Output.find("too low for the second pass"), std::string::npos) << Describe(second);
}

// What a --json run said about each task.
struct TTaskEvents {
    std::string Output;
    bool Ended = false;
    bool Finished = false;
    bool Error = false;
    std::string Message;
};

std::map<int, TTaskEvents> TaskEventsOf(const std::string& output)
{
    std::map<int, TTaskEvents> tasks;
    size_t start = 0;
    for (size_t end = output.find('\n'); end != std::string::npos; start = end + 1, end = output.find('\n', start)) {
        const std::string line = output.substr(start, end - start);
        if (!line.starts_with("{\"event\""))
            continue;
        TJson event = ParseJsonLine(line);
        const int index = static_cast<int>(FieldOf<double>(event, "index"));
        const std::string kind = FieldOf<std::string>(event, "event");
        if (kind == "added")
            tasks[index].Output = FieldOf<std::string>(event, "output");
        if (kind == "terminate" && index >= 0)
            tasks[index] = {tasks[index].Output, true, FieldOf<bool>(event, "finished"), FieldOf<bool>(event, "error"),
                FieldOf<std::string>(event, "message")};
    }
    return tasks;
}

// The packets of source's first stream in an AVI, each cut to half its
// size: the container reads to its end, no packet decodes.
void WriteHalfPackets(const std::string& source, const std::string& target)
{
    ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
    AVFormatContext* ic = nullptr;
    ASSERT_GE(lib::avformat_open_input(&ic, source.c_str(), nullptr, nullptr), 0);
    lib::avformat_find_stream_info(ic, nullptr);
    AVFormatContext* oc = nullptr;
    ASSERT_GE(lib::avformat_alloc_output_context2(&oc, nullptr, "avi", target.c_str()), 0);
    AVStream* out = lib::avformat_new_stream(oc, nullptr);
    lib::avcodec_parameters_copy(out->codecpar, ic->streams[0]->codecpar);
    out->time_base = ic->streams[0]->time_base;
    ASSERT_GE(lib::avio_open(&oc->pb, target.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(lib::avformat_write_header(oc, nullptr), 0);
    AVPacket* packet = lib::av_packet_alloc();
    while (lib::av_read_frame(ic, packet) >= 0) {
        if (packet->stream_index == 0) {
            packet->size /= 2;
            lib::av_packet_rescale_ts(packet, ic->streams[0]->time_base, out->time_base);
            lib::av_interleaved_write_frame(oc, packet);
        }
        lib::av_packet_unref(packet);
    }
    lib::av_write_trailer(oc);
    lib::av_packet_free(&packet);
    lib::avio_closep(&oc->pb);
    lib::avformat_free_context(oc);
    lib::avformat_close_input(&ic);
}

// Mutants that used to "finish": a file cut short whose header promises
// more (an MP4 with its index first, a Matroska file) fails with the reason
// and keeps what was converted beside the final name, as a stopped task
// does; a file read to its end whose only stream never decodes fails since
// its output does not verify. Nothing stays under the final name.
TEST_F(DamagedInput, NoTaskFinishesWithoutAnOutputThatVerifies)
{
    const fs::path faststart = dir / "faststart.mp4";
    const TChildRun made = RunCli("--preset 0 --size 320x240 --opt movflags=+faststart --task-output "
        + Quote(faststart.string()) + " " + Quote(GstMediaPath(kGstSyncX264Aac)));
    ASSERT_EQ(made.Status, 0) << Describe(made);
    const std::vector<char> mp4 = ReadFile(faststart);
    const std::string head(mp4.begin(), mp4.begin() + 64);
    ASSERT_NE(head.find("moov"), std::string::npos) << "the index is not first";
    const size_t mp4Cut = std::min<size_t>(100000, mp4.size() / 2);
    WriteFile(dir / "cut.mp4", std::vector<char>(mp4.begin(), mp4.begin() + static_cast<std::ptrdiff_t>(mp4Cut)));
    const std::vector<char> mkv = ReadFile(GstMediaPath(kGstSyncX264VorbisMkv));
    WriteFile(dir / "cut.mkv", std::vector<char>(mkv.begin(), mkv.begin() + static_cast<std::ptrdiff_t>(mkv.size() / 2)));
    WriteHalfPackets(GstMediaPath("raw_i420.avi"), (dir / "undecodable.avi").string());

    const struct {
        const char* Input;
        const char* Reason;
        bool KeepsPartial;
    } cases[] = {
        {"cut.mp4", "; the file may be incomplete", true},
        {"cut.mkv", "; the file may be incomplete", true},
        {"undecodable.avi", "does not verify", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        const fs::path folder = dir / (std::string(c.Input) + ".out");
        fs::create_directories(folder);
        for (const char* mode : {"", "--in-process "}) {
            SCOPED_TRACE(mode);
            const TChildRun run = RunCli(std::string(mode) + "--preset 0 --size 160x120 --out " + Quote(folder.string())
                + " --overwrite " + Quote((dir / c.Input).string()));
            ASSERT_TRUE(run.Exited) << Describe(run);
            EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
            EXPECT_NE(run.Output.find(c.Reason), std::string::npos) << Describe(run);
            const std::string stem = fs::path(c.Input).stem().string();
            EXPECT_FALSE(fs::exists(folder / (stem + "_(new).mp4")));
            EXPECT_EQ(fs::exists(folder / (stem + "_(new)_(未完成).mp4")), c.KeepsPartial);
            fs::remove(folder / (stem + "_(new)_(未完成).mp4"));
        }
        for (const auto& entry : fs::directory_iterator(folder))
            ADD_FAILURE() << "left behind: " << entry.path();
    }
    // The reason says how far the input went, of how much.
    const TChildRun cut = RunCli("--preset 0 --size 160x120 --out " + Quote(dir.string()) + " --overwrite "
        + Quote((dir / "cut.mkv").string()));
    EXPECT_NE(cut.Output.find("the input ends at "), std::string::npos) << Describe(cut);
    EXPECT_NE(cut.Output.find(" s of 4.0 s; the file may be incomplete"), std::string::npos) << Describe(cut);
}

// A library abort or hang on one input, as a test-only variable of the
// single-task child makes one: that task fails with the reason, nothing
// stays under its name, and the tasks beside it finish as usual.
TEST_F(DamagedInput, ACrashOrHangFailsOnlyItsOwnTask)
{
    const char* inputs[] = {"first.mp4", "middle.mp4", "last.mp4"};
    for (const char* input : inputs)
        fs::copy_file(GstMediaPath("sync_x264_aac.mp4"), dir / input);
    const struct {
        const char* Fault;
        const char* Args;
        const char* Message;
    } cases[] = {
        {"abort", "--jobs 1", "the conversion process ended unexpectedly (signal 6)"},
        {"abort", "--jobs 2", "the conversion process ended unexpectedly (signal 6)"},
        // Far above a busy machine's pause between two reports of a task
        // that goes on.
        {"hang", "--jobs 2 --task-timeout 20", "no progress for 20 s: the conversion process was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Fault) + " " + c.Args);
        const fs::path out = dir / (std::string(c.Fault) + std::string(c.Args).substr(7, 1));
        fs::create_directories(out);
        std::string args = std::string("--json --log-level error --preset 0 ") + c.Args + " --out " + Quote(out.string());
        for (const char* input : inputs)
            args += " " + Quote((dir / input).string());
        const TChildRun run = RunCli(args, std::string("VIDMORPH_TEST_TASK_FAULT=") + c.Fault + ":middle.mp4");
        ASSERT_TRUE(run.Exited) << Describe(run);
        EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
        std::map<int, TTaskEvents> tasks = TaskEventsOf(run.Output);
        ASSERT_EQ(tasks.size(), 3u) << Describe(run);
        EXPECT_TRUE(tasks[1].Ended && tasks[1].Error && !tasks[1].Finished) << Describe(run);
        EXPECT_EQ(tasks[1].Message, c.Message);
        EXPECT_FALSE(fs::exists(tasks[1].Output)) << tasks[1].Output;
        for (const int index : {0, 2}) {
            EXPECT_TRUE(tasks[index].Finished) << Describe(run);
            const TSyncMeasure measure = MeasureSync(tasks[index].Output);
            EXPECT_NEAR(measure.VideoDuration, 4.0, 0.15) << vidmorph::test::Describe(measure);
        }
        for (const auto& entry : fs::directory_iterator(out))
            EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
}

// The same abort while the batch probes its files: that file is not added,
// with the reason, and the others convert.
TEST_F(DamagedInput, AProbeCrashFailsOnlyThatFile)
{
    const char* inputs[] = {"first.mp4", "middle.mp4", "last.mp4"};
    std::string args = "--json --log-level error --preset 0" + Out();
    for (const char* input : inputs) {
        fs::copy_file(GstMediaPath("sync_x264_aac.mp4"), dir / input);
        args += " " + Quote((dir / input).string());
    }
    const TChildRun run = RunCli(args, "VIDMORPH_TEST_PROBE_FAULT=abort:middle.mp4");
    ASSERT_TRUE(run.Exited) << Describe(run);
    EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
    EXPECT_NE(run.Output.find((dir / "middle.mp4").string() + ": the probe process ended unexpectedly (signal 6)"),
        std::string::npos) << Describe(run);
    std::map<int, TTaskEvents> tasks = TaskEventsOf(run.Output);
    ASSERT_EQ(tasks.size(), 2u) << Describe(run);
    for (const int index : {0, 1})
        EXPECT_TRUE(tasks[index].Finished) << Describe(run);

    // Probing in the batch's own process, the same abort ends everything.
    const TChildRun inProcess = RunCli("--in-process " + args, "VIDMORPH_TEST_PROBE_FAULT=abort:middle.mp4");
    EXPECT_FALSE(inProcess.Exited) << Describe(inProcess);
}

// A task whose child hangs cannot stop on Ctrl-C; a second stop signal
// kills that child, so the batch still ends.
TEST_F(DamagedInput, ASecondInterruptEndsAHungTask)
{
    fs::copy_file(GstMediaPath("sync_x264_aac.mp4"), dir / "hung.mp4");
    const std::string command = "env VIDMORPH_TEST_TASK_FAULT=hang:hung.mp4 " + std::string(VIDMORPH_CLI_PATH)
        + " --json --log-level error --preset 0" + Out() + Quote((dir / "hung.mp4").string())
        + " 2>/dev/null & echo pid=$!; wait $!; echo status=$?";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    pid_t pid = 0;
    int status = -1;
    bool interrupted = false;
    std::string events;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line = std::string(buffer).substr(0, std::strcspn(buffer, "\n"));
        if (line.starts_with("pid=") || line.starts_with("status=")) {
            (line[0] == 'p' ? pid : status) = std::stoi(line.substr(line.find('=') + 1));
            continue;
        }
        events += line + "\n";
        if (pid > 0 && !interrupted && line.find("test fault: hang") != std::string::npos)
            // Two different signals: a second SIGINT could merge with the first.
            interrupted = ::kill(pid, SIGINT) == 0 && ::kill(pid, SIGTERM) == 0;
    }
    ::pclose(pipe);
    ASSERT_TRUE(interrupted) << events;
    EXPECT_EQ(status, ExitSomeFailed);
    std::map<int, TTaskEvents> tasks = TaskEventsOf(events);
    EXPECT_EQ(tasks[0].Message, "the conversion process ended unexpectedly (signal 9)") << events;
    EXPECT_FALSE(fs::exists(tasks[0].Output)) << events;
}

// The nice value of each thread of a process.
std::vector<int> ThreadNiceValues(pid_t pid)
{
    std::vector<int> values;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream stat(task.path() / "stat");
        const std::string text {std::istreambuf_iterator<char>(stat), {}};
        // Fields after the command's closing parenthesis: the nice value is the 17th.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        for (int i = 0; i < 17 && fields >> field; ++i) {
        }
        values.push_back(std::stoi(field));
    }
    return values;
}

// The window's task priority reaches the child that runs the task: its
// worker thread (and the codec threads it starts) run at that priority.
TEST_F(DamagedInput, AChildTaskRunsAtThePriorityItWasGiven)
{
    fs::copy_file(GstMediaPath("sync_x264_aac.mp4"), dir / "nice.mp4");
    const std::string command = "env VIDMORPH_TEST_TASK_FAULT=hang:nice.mp4 " + std::string(VIDMORPH_CLI_PATH)
        + " --log-level error --preset 0 --task-priority 1 --task-output " + Quote((dir / "nice_out.mp4").string())
        + " -- " + Quote((dir / "nice.mp4").string()) + " 2>/dev/null & echo pid=$!; wait $!";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    pid_t pid = 0;
    std::vector<int> niceValues;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line = buffer;
        if (line.starts_with("pid="))
            pid = std::stoi(line.substr(4));
        if (pid > 0 && line.find("test fault: hang") != std::string::npos) {
            niceValues = ThreadNiceValues(pid);
            ::kill(pid, SIGKILL);
        }
    }
    ::pclose(pipe);
    EXPECT_NE(std::find(niceValues.begin(), niceValues.end(), 10), niceValues.end())
        << ::testing::PrintToString(niceValues);
}

// A task child started ahead of its task, handed the task a batch would
// hand it: records its probe process checked.
class WaitingTaskChild : public DamagedInput {
protected:
    // Runs a child that waited with the copy set loaded on the task of
    // input to output with these codecs; environment as for RunCli.
    TChildRun RunTask(const fs::path& input, const std::string& videoCodec, const std::string& audioCodec,
        const std::string& environment = "") const
    {
        TInputOptions in;
        TOutputOptions out;
        InitInputOptions(in);
        InitOutputOptions(out);
        in.FileName = input.string();
        out.FileName = Output().string();
        out.VideoCodec = videoCodec;
        out.AudioCodec = audioCodec;
        const fs::path request = dir / "request";
        std::ofstream(request) << TaskRequestLine({{"--task-output", out.FileName, "--settings",
                                                      VIDMORPH_SHIPPED_SETTINGS, "--", in.FileName},
                                      RecordsToText(in, out)})
                               << "\n";
        return RunCli("--task-wait copy < " + Quote(request.string()), environment);
    }
    fs::path Output() const { return dir / "out.mkv"; }
};

// The child no longer opens its input to check it: a file that went away
// after the batch's check fails the task's run with the reason, and leaves
// nothing behind.
TEST_F(WaitingTaskChild, AnInputGoneSinceItsCheckFailsTheTaskCleanly)
{
    const fs::path gone = dir / "gone.mp4";
    fs::copy_file(MediaPath(kMp4H264Aac), gone);
    fs::remove(gone);
    const TChildRun run = RunTask(gone, "copy", "copy");
    ASSERT_TRUE(run.Exited) << Describe(run);
    EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
    const std::string terminate = "{\"event\":\"terminate\",\"index\":0,\"finished\":false,\"error\":true,";
    const size_t at = run.Output.find(terminate);
    ASSERT_NE(at, std::string::npos) << Describe(run);
    EXPECT_NE(run.Output.find("gone.mp4", at), std::string::npos) << Describe(run);
    EXPECT_FALSE(fs::exists(Output())) << Describe(run);
    for (const auto& entry : fs::directory_iterator(Output().parent_path()))
        EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
}

// A task that copies every stream runs without the filter and resampling
// libraries; one that encodes loads them once it knows. The dynamic
// loader's own trace tells which were loaded.
TEST_F(WaitingTaskChild, OnlyATaskThatEncodesLoadsTheFilterLibrary)
{
    const struct {
        const char* VideoCodec;
        const char* AudioCodec;
        bool Filters;
        const char* Format; // of the output's video, as mediainfo names it
    } cases[] = {{"copy", "copy", false, "AVC"}, {"mpeg4", "copy", true, "MPEG-4 Visual"}};
    for (const auto& c : cases) {
        const TChildRun run = RunTask(MediaPath(kMp4H264Aac), c.VideoCodec, c.AudioCodec, "LD_DEBUG=files");
        ASSERT_TRUE(run.Exited) << Describe(run);
        EXPECT_EQ(run.Status, ExitAllFinished) << Describe(run);
        EXPECT_EQ(run.Output.find("libavfilter.so") != std::string::npos, c.Filters) << c.VideoCodec;
        EXPECT_EQ(MediaInfo(Output().string(), "Video;%Format%"), c.Format) << c.VideoCodec;
        fs::remove(Output());
    }
}

// A batch whose tasks run in children loads no media library itself; its
// children do, and the task still converts.
TEST_F(WaitingTaskChild, TheBatchProcessLoadsNoMediaLibrary)
{
    // The shell's pid is the batch's: it execs the command line.
    const std::string command = "echo $$; exec env LD_DEBUG=files " + std::string(VIDMORPH_CLI_PATH)
        + " --json --preset 0 --opt vcodec=copy --opt acodec=copy" + Out() + Quote(MediaPath(kMp4H264Aac)) + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, read);
    ASSERT_EQ(::pclose(pipe), 0) << output;
    const std::string pid = output.substr(0, output.find('\n'));
    ASSERT_FALSE(pid.empty());
    std::istringstream lines(output);
    std::string line;
    int childLoads = 0;
    while (std::getline(lines, line)) {
        if (line.find("file=libavcodec.so") == std::string::npos)
            continue;
        const size_t start = line.find_first_not_of(' ');
        EXPECT_NE(line.substr(start, line.find(':') - start), pid) << line;
        ++childLoads;
    }
    // The probe process and the task's child.
    EXPECT_GE(childLoads, 2);
    EXPECT_NE(output.find("\"event\":\"terminate\",\"index\":0,\"finished\":true"), std::string::npos) << output;
}

// The first child starts before any input is probed, with the libraries
// its preset and options ask for. Its file is refused, so the child gets no
// task: whatever it loaded, it loaded while it waited.
TEST_F(WaitingTaskChild, TheFirstChildLoadsWhatThePresetAsksForBeforeItsTask)
{
    const fs::path notMedia = dir / "notmedia.mp4";
    std::ofstream(notMedia) << "no pictures here";
    const struct {
        const char* Options;
        bool Filters;
    } cases[] = {{"", true}, {"--opt vcodec=copy --opt acodec=copy", false}};
    for (const auto& c : cases) {
        const TChildRun run = RunCli("--json --preset 0 " + std::string(c.Options) + Out() + Quote(notMedia.string()),
            "LD_DEBUG=files");
        ASSERT_TRUE(run.Exited) << Describe(run);
        EXPECT_EQ(run.Status, ExitSomeFailed) << Describe(run);
        EXPECT_EQ(run.Output.find("libavfilter.so") != std::string::npos, c.Filters) << c.Options;
    }
}

// The probe process checks any task, filters and all, on the copy set.
TEST_F(WaitingTaskChild, TheProbeProcessChecksAFilteringTaskWithoutTheFilterLibrary)
{
    TInputOptions in;
    TOutputOptions out;
    InitInputOptions(in);
    InitOutputOptions(out);
    in.FileName = MediaPath(kMp4H264Aac);
    out.FileName = Output().string();
    out.VideoCodec = "mpeg4";
    out.AudioCodec = "mp2";
    out.VideoFilters = "hflip";
    const fs::path requests = dir / "requests";
    std::ofstream(requests) << ProbeRequestLine(in.FileName) << "\n"
                            << CheckRequestLine(RecordsToText(in, out), true) << "\n";
    const TChildRun run = RunCli("--probe-service < " + Quote(requests.string()), "LD_DEBUG=files");
    ASSERT_TRUE(run.Exited) << Describe(run);
    EXPECT_EQ(run.Status, ExitAllFinished) << Describe(run);
    EXPECT_NE(run.Output.find("\"event\":\"probe\",\"loaded\":true"), std::string::npos) << Describe(run);
    EXPECT_NE(run.Output.find("\"event\":\"check\",\"accepted\":true"), std::string::npos) << Describe(run);
    EXPECT_EQ(run.Output.find("libavfilter.so"), std::string::npos);
    EXPECT_FALSE(fs::exists(Output()));
}

} // namespace
} // namespace vidmorph::test
