// A task converted as parts side by side and joined: to its observers one
// task, and its output the whole task's output, picture for picture.
#include "cli/Batch.h"
#include "component/Json.h"
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"
#include "engine/SegmentJoin.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* AvcPreset = "--preset 'MP4 MPEG-4 AVC Video (*.mp4)' --settings '" VIDMORPH_SHIPPED_SETTINGS "'";

struct TEvents {
    int Status = -1;
    std::vector<TJson> Lines;
    std::vector<TJson> Of(const std::string& kind) const
    {
        std::vector<TJson> events;
        for (const TJson& line : Lines) {
            if (FieldOf<std::string>(line, "event") == kind)
                events.push_back(line);
        }
        return events;
    }
};

// The CLI's JSON events; env: a variable for the run (NAME=VALUE) or empty.
TEvents RunJson(const std::string& args, const std::string& env = {})
{
    const std::string command = env + (env.empty() ? "" : " ") + VIDMORPH_CLI_PATH + " --json " + args + " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    TEvents events;
    char buffer[65536];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        events.Lines.push_back(ParseJsonLine(std::string(buffer).substr(0, std::strcspn(buffer, "\n"))));
    const int status = pipe ? ::pclose(pipe) : -1;
    events.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return events;
}

std::vector<std::string> FilesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliSegments : public ::testing::Test {
protected:
    void SetUp() override
    {
        outDir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("segments_" + std::to_string(::getpid()));
        fs::remove_all(outDir);
        fs::create_directories(outDir / "whole");
        fs::create_directories(outDir / "parts");
        ASSERT_TRUE(LoadLibAV("", true));
    }
    void TearDown() override { fs::remove_all(outDir); }
    fs::path outDir;
};

struct TSegmentCase {
    std::string Input;
    const char* Rate; // the source's, as --rate gives it
    const char* Why;
};

// B-frames in a pyramid, and starts that no millisecond hits (a phone's
// 30.01 fps).
const TSegmentCase SegmentCases[] = {
    {GstMediaPath(kGstSyncGop15), "30", "B-frames in a pyramid"},
    {GstMediaPath(kGstSyncOddRate), "90000/2999", "starts between milliseconds"},
};

TEST_F(CliSegments, PartsJoinIntoTheWholeTasksPictures)
{
    for (const TSegmentCase& c : SegmentCases) {
        SCOPED_TRACE(c.Why);
        const std::string job = std::string(AvcPreset) + " --rate " + c.Rate + " '" + c.Input + "'";
        const TEvents whole = RunJson("--segments 1 --out '" + (outDir / "whole").string() + "' " + job);
        const TEvents parts = RunJson("--segments 3 --out '" + (outDir / "parts").string() + "' " + job);
        ASSERT_EQ(whole.Status, 0);
        ASSERT_EQ(parts.Status, 0);

        // One task to its observers: its log tells of the parts, its
        // progress only moves forward, and it ends once, finished.
        const auto logs = parts.Of("log");
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const TJson& log) {
            return FieldOf<std::string>(log, "msg").starts_with("runs as 3 video parts");
        }));
        double lastTime = 0;
        for (const TJson& progress : parts.Of("progress")) {
            EXPECT_EQ(FieldOf<double>(progress, "index"), 0);
            EXPECT_GE(FieldOf<double>(progress, "time_ms"), lastTime);
            EXPECT_LE(FieldOf<double>(progress, "time_ms"), FieldOf<double>(progress, "total_ms"));
            lastTime = FieldOf<double>(progress, "time_ms");
        }
        const auto ends = parts.Of("terminate");
        ASSERT_EQ(ends.size(), 2u);
        EXPECT_EQ(FieldOf<double>(ends[0], "index"), 0);
        EXPECT_TRUE(FieldOf<bool>(ends[0], "finished"));
        const std::string output = FieldOf<std::string>(parts.Of("added").at(0), "output");
        // No part's file stays beside the output.
        EXPECT_EQ(FilesIn(outDir / "parts"), std::vector<std::string> {fs::path(output).filename().string()});

        const std::string wholeOutput = FieldOf<std::string>(whole.Of("added").at(0), "output");
        const TSyncMeasure expected = MeasureSync(wholeOutput);
        const TSyncMeasure joined = MeasureSync(output);
        SCOPED_TRACE("whole " + Describe(expected));
        SCOPED_TRACE("parts " + Describe(joined));
        // The same pictures in the same order: none lost, none twice at a join.
        EXPECT_EQ(joined.FrameNumbers, expected.FrameNumbers);
        EXPECT_EQ(joined.RepeatedFrames(), 0);
        EXPECT_EQ(joined.SkippedFrames(), 0);
        EXPECT_NEAR(joined.VideoStart, expected.VideoStart, 0.001);
        EXPECT_NEAR(joined.VideoDuration, expected.VideoDuration, 1 / joined.FrameRate);
        ASSERT_TRUE(joined.AvOffset && expected.AvOffset);
        EXPECT_NEAR(*joined.AvOffset, *expected.AvOffset, 0.002);
        EXPECT_NEAR(joined.AudioStart, expected.AudioStart, 0.001);
        EXPECT_NEAR(joined.AudioDuration, expected.AudioDuration, 0.001);
        // And so says a reader that shares no code with the libraries.
        EXPECT_EQ(MediaInfo(output, "Video;%FrameCount%"), MediaInfo(wholeOutput, "Video;%FrameCount%"));
        const std::optional<double> seconds = MediainfoSeconds(output, "Video");
        ASSERT_TRUE(seconds);
        EXPECT_NEAR(*seconds, *MediainfoSeconds(wholeOutput, "Video"), 1 / joined.FrameRate);
        fs::remove(output);
        fs::remove(wholeOutput);
    }
}

struct TContinuity {
    int Status = -1;
    std::string Report;
};

// GStreamer plays the file and reads the number of each picture: its
// demuxer and timing, not the libraries' that wrote the file.
TContinuity PlayThroughGStreamer(const std::string& file, int frames)
{
    const std::string command = std::string(VIDMORPH_GST_CONTINUITY) + " --frames " + std::to_string(frames) + " '"
        + file + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    TContinuity result;
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe))
        result.Report += buffer;
    const int status = pipe ? ::pclose(pipe) : -1;
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Sources cut into parts by a normal batch, played by an independent reader:
// every picture comes once, in order, and the times run on evenly across
// the joins.
TEST_F(CliSegments, JoinsPlayThroughAnIndependentReaderWithoutAGapOrARepeat)
{
    struct {
        const char* Input;
        int Parts;
        int Frames;
        const char* Why;
    } const cases[] = {
        {kGstSyncGop30, 4, 180, "a key frame every second, as cameras and web videos have"},
        // A seek to a start a little before the key frame lands a whole
        // group earlier, farther back than the engine takes for a real start.
        {kGstSyncSparseKeys, 2, 630, "key frames more than 10 s apart, a part starting between milliseconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        const TEvents run = RunJson(std::string(AvcPreset) + " --segments " + std::to_string(c.Parts) + " --out '"
            + (outDir / "parts").string() + "' '" + GstMediaPath(c.Input) + "'");
        ASSERT_EQ(run.Status, 0);
        const auto logs = run.Of("log");
        const std::string planned = "runs as " + std::to_string(c.Parts) + " video parts";
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const TJson& log) {
            return FieldOf<std::string>(log, "msg").starts_with(planned);
        }));
        const std::string output = FieldOf<std::string>(run.Of("added").at(0), "output");
        const TContinuity played = PlayThroughGStreamer(output, c.Frames);
        EXPECT_EQ(played.Status, 0) << played.Report;
        fs::remove(output);
    }
}

// The reader sees what the join's timestamps hide: two pieces joined with a
// picture twice or one missing where they meet still run on evenly in time.
TEST_F(CliSegments, TheIndependentReaderCatchesAPictureRepeatedOrDroppedAtAJoin)
{
    const std::string input = GstMediaPath(kGstSyncGop30);
    const auto convert = [&](const std::string& options, const std::string& name) {
        const TEvents run = RunJson(std::string(AvcPreset) + " --opt an=1 " + options + " --out '"
            + (outDir / "parts").string() + "' '" + input + "'");
        EXPECT_EQ(run.Status, 0);
        const fs::path piece = outDir / name;
        fs::rename(FieldOf<std::string>(run.Of("added").at(0), "output"), piece);
        return piece.string();
    };
    const std::string head = convert("--opt vframes=30", "head.mp4"); // pictures 0..29
    struct {
        const char* Start; // of the second piece; picture n shows from n / 30 s
        int Frames;
        const char* Fault; // empty: none
    } const cases[] = {
        {"0.999", 180, ""},
        {"0.966", 181, "picture 29 shown twice"},
        {"1.033", 179, "picture 30 missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("second piece from ") + c.Start);
        TJoinRequest request;
        request.Video = {head, convert(std::string("--opt ss=") + c.Start, "tail.mp4")};
        request.FinalName = (outDir / "joined.mp4").string();
        request.WrittenName = request.FinalName;
        JoinSegments(request);
        const TContinuity played = PlayThroughGStreamer(request.FinalName, c.Frames);
        EXPECT_EQ(played.Status, *c.Fault ? 1 : 0) << played.Report;
        EXPECT_NE(played.Report.find(c.Fault), std::string::npos) << played.Report;
    }
}

// A part whose process dies fails the task with its reason, the others stop,
// and nothing stays: no output, no part.
TEST_F(CliSegments, AFailedPartFailsTheTaskAndLeavesNoFile)
{
    const std::string input = GstMediaPath(kGstSyncGop15);
    const TEvents run = RunJson(std::string(AvcPreset) + " --segments 3 --out '" + (outDir / "parts").string() + "' '"
            + input + "'",
        "VIDMORPH_TEST_TASK_FAULT=abort:" + fs::path(input).filename().string());
    EXPECT_EQ(run.Status, 1);
    const auto ends = run.Of("terminate");
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(FieldOf<bool>(ends[0], "finished"));
    EXPECT_TRUE(FieldOf<bool>(ends[0], "error"));
    EXPECT_NE(FieldOf<std::string>(ends[0], "message").find("ended unexpectedly"), std::string::npos);
    EXPECT_TRUE(FilesIn(outDir / "parts").empty());
}

// A stop reaches every part; the task keeps what its pictures reached
// without a gap, as a stopped task keeps what it wrote, and no part stays.
TEST_F(CliSegments, AStoppedTaskKeepsItsPicturesUpToTheFirstStoppedPart)
{
    const std::string command = std::string(VIDMORPH_CLI_PATH) + " --json " + AvcPreset + " --segments 2 --out '"
        + (outDir / "parts").string() + "' '" + GstMediaPath("long_small.mp4")
        + "' 2>/dev/null & echo pid=$!; wait $!; echo status=$?";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    pid_t pid = 0;
    int status = -1;
    bool interrupted = false;
    std::vector<TJson> ends;
    std::string output;
    char buffer[65536];
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        const std::string line = std::string(buffer).substr(0, std::strcspn(buffer, "\n"));
        if (line.starts_with("pid=") || line.starts_with("status=")) {
            (line[0] == 'p' ? pid : status) = std::stoi(line.substr(line.find('=') + 1));
            continue;
        }
        const TJson event = ParseJsonLine(line);
        const std::string kind = FieldOf<std::string>(event, "event");
        if (kind == "added")
            output = FieldOf<std::string>(event, "output");
        // Past six tenths of the source's time the first part has pictures
        // whatever the order the parts ran in: the second holds half.
        const bool firstPartUnderWay = kind == "progress"
            && FieldOf<double>(event, "time_ms") * 10 > FieldOf<double>(event, "total_ms") * 6;
        if (firstPartUnderWay && pid > 0 && !interrupted)
            interrupted = ::kill(pid, SIGINT) == 0;
        if (kind == "terminate")
            ends.push_back(event);
    }
    ::pclose(pipe);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(FieldOf<bool>(ends[0], "finished"));
    EXPECT_FALSE(FieldOf<bool>(ends[0], "error")) << FieldOf<std::string>(ends[0], "message");
    // The joined pictures are a stopped task's output: beside the final name.
    const fs::path partial = fs::path(output).parent_path()
        / (fs::path(output).stem().string() + "_(未完成)" + fs::path(output).extension().string());
    EXPECT_EQ(FilesIn(outDir / "parts"), std::vector<std::string> {partial.filename().string()});
    const TSyncMeasure kept = MeasureSync(partial.string());
    EXPECT_GT(kept.VideoFrames, 0);
    EXPECT_EQ(kept.SkippedFrames(), 0);
    EXPECT_LE(kept.AudioStart + kept.AudioDuration, kept.VideoStart + kept.VideoDuration + 0.05);
}

// A file that already has a part's name is not the run's to replace or
// remove: the task runs whole instead.
TEST_F(CliSegments, AFileUnderAPartsNameIsLeftAlone)
{
    const fs::path mine = outDir / "parts" / ".sync_x264_gop15_(new).seg1.mp4";
    std::ofstream(mine) << "mine";
    const TEvents run = RunJson(std::string(AvcPreset) + " --segments 3 --out '" + (outDir / "parts").string() + "' '"
        + GstMediaPath(kGstSyncGop15) + "'");
    EXPECT_EQ(run.Status, 0);
    for (const TJson& log : run.Of("log"))
        EXPECT_FALSE(FieldOf<std::string>(log, "msg").starts_with("runs as ")) << FieldOf<std::string>(log, "msg");
    std::ifstream kept(mine);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "mine");
}

// Pictures coded with another setup cannot follow the first part's: the
// join refuses them instead of writing a file no player can show.
TEST_F(CliSegments, TheJoinRefusesAPartCodedOtherwise)
{
    const std::string input = GstMediaPath(kGstSyncGop15);
    for (const char* size : {"320x240", "160x120"}) {
        const TEvents run = RunJson(std::string(AvcPreset) + " --segments 1 --opt an=1 --size " + size + " --out '"
            + (outDir / "parts").string() + "' '" + input + "'");
        ASSERT_EQ(run.Status, 0);
        fs::rename(FieldOf<std::string>(run.Of("added").at(0), "output"), outDir / (std::string(size) + ".mp4"));
    }
    TJoinRequest request;
    request.Video = {(outDir / "320x240.mp4").string(), (outDir / "160x120.mp4").string()};
    request.FinalName = (outDir / "joined.mp4").string();
    request.WrittenName = request.FinalName;
    try {
        JoinSegments(request);
        ADD_FAILURE() << "joined";
    } catch (const FFMpegException& e) {
        EXPECT_NE(std::string(e.what()).find("160x120.mp4: its coding setup differs from the first part's"),
            std::string::npos)
            << e.what();
    }
}

// A stop can reach a part before its first picture: the pictures kept end
// with the part before it, and a task stopped that early keeps nothing
// (before, the join failed the stopped task with "the part has no video").
TEST_F(CliSegments, AStopBeforeAPartsFirstPictureKeepsThePartsBeforeIt)
{
    const std::string input = GstMediaPath(kGstSyncGop15);
    for (const char* kind : {"vn", "an"}) {
        const TEvents run = RunJson(std::string(AvcPreset) + " --segments 1 --opt " + kind + "=1 --out '"
            + (outDir / "parts").string() + "' '" + input + "'");
        ASSERT_EQ(run.Status, 0);
        fs::rename(FieldOf<std::string>(run.Of("added").at(0), "output"), outDir / (std::string(kind) + ".mp4"));
    }
    const std::string pictures = (outDir / "an.mp4").string();
    const std::string noPictures = (outDir / "vn.mp4").string();
    TJoinRequest request;
    request.FinalName = (outDir / "joined.mp4").string();
    request.WrittenName = request.FinalName;
    request.CutAudioAtVideoEnd = true;
    request.Video = {noPictures, pictures};
    EXPECT_EQ(JoinSegments(request), 0u);
    EXPECT_FALSE(fs::exists(request.FinalName));
    request.Video = {pictures, noPictures};
    EXPECT_EQ(JoinSegments(request), 1u);
    EXPECT_GT(MeasureSync(request.FinalName).VideoFrames, 0);
    request.CutAudioAtVideoEnd = false;
    try {
        JoinSegments(request);
        ADD_FAILURE() << "a finished task's part without pictures was joined";
    } catch (const FFMpegException& e) {
        EXPECT_NE(std::string(e.what()).find("vn.mp4: the part has no video"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace vidmorph::test
