// How a run ends for its output files: under a temporary name until the end,
// at the final name only when complete, never a device removed, and a write
// or read that fails is a failed task with the system's reason.
#include "tests/engine/TranscodeHarness.h"

#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vidmorph;
using namespace vidmorph::test;
namespace fs = std::filesystem;

namespace {

std::string Contents(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

class OutputEndingsTest : public TranscodeTest {
protected:
    // An MPEG-4 + MP2 AVI from the MP4 fixture, short and fast to encode.
    void ConvertTo(const std::string& output)
    {
        OpenInput(MediaPath(kMp4H264Aac));
        OpenOutput(output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}});
        Run();
    }

    // The run's error message, from a child process whose files may grow to
    // limitBytes; a write past it fails with EFBIG instead of a signal, as a
    // full disk fails with ENOSPC. Empty when the run finished.
    std::string ConvertLimited(const std::string& output, rlim_t limitBytes)
    {
        int channel[2];
        if (::pipe(channel) != 0)
            return "pipe failed";
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(channel[0]);
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit {limitBytes, limitBytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            ConvertTo(output);
            const std::string result = engine.HasError ? engine.ErrorMessage : engine.Finished ? "" : "not finished";
            ::write(channel[1], result.data(), result.size());
            ::_exit(0);
        }
        ::close(channel[1]);
        std::string result;
        char buffer[512];
        for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
            result.append(buffer, static_cast<size_t>(got));
        ::close(channel[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << status;
        return result;
    }
};

TEST_F(OutputEndingsTest, AFileReachesItsNameOnlyWhenComplete)
{
    const std::string output = OutPath("complete.avi");
    const std::string part = TemporaryOutputName(output);
    EXPECT_EQ(fs::path(part).filename().string(),
        "." + fs::path(output).filename().string() + "." + std::to_string(::getpid()) + ".part");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}});
    bool seenWhileRunning = false;
    engine.ProgressCallback = [&](TCustomFFmpeg*, int, int, int64_t, float, float, int64_t, int64_t) {
        seenWhileRunning = seenWhileRunning || (fs::exists(part) && !fs::exists(output));
    };
    EXPECT_FALSE(fs::exists(output));
    Run();
    EXPECT_TRUE(engine.Finished) << engine.ErrorMessage;
    EXPECT_TRUE(seenWhileRunning);
    EXPECT_FALSE(fs::exists(part));
    ASSERT_TRUE(fs::exists(output));
    EXPECT_TRUE(FindStream(ReadMedia(output), AVMEDIA_TYPE_VIDEO).has_value());
}

// A task that fails leaves what was at the final name as it was, and no
// temporary file.
TEST_F(OutputEndingsTest, AFailedRunKeepsTheFileItWouldHaveReplaced)
{
    const std::string output = OutPath("kept.avi");
    std::ofstream(output) << "the user's file";
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}});
    engine.ProgressCallback = [](TCustomFFmpeg*, int, int, int64_t, float, float, int64_t, int64_t) {
        throw FFMpegException("failure in the middle");
    };
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_EQ(Contents(output), "the user's file");
    EXPECT_FALSE(fs::exists(TemporaryOutputName(output)));
}

// An output that is a device is written in place and never removed, though
// its size reads 0. A link to the null device shows it without root.
TEST_F(OutputEndingsTest, ADeviceOutputIsWrittenInPlaceAndKept)
{
    const fs::path link = OutPath("null_device");
    fs::create_symlink("/dev/null", link);
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(link.string(), {{"f", "mpegts"}, {"vcodec", "mpeg2video"}, {"acodec", "mp2"}, {"s", "160x120"}});
    Run();
    EXPECT_TRUE(engine.Finished) << engine.ErrorMessage;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_FALSE(fs::exists(TemporaryOutputName(link.string())));
    fs::remove(link);
}

// A disk that fills up: early (header or packets) or only while the end of
// the file is written. Each is a failure with the system's reason and leaves
// no file under the final name.
TEST_F(OutputEndingsTest, AFullDiskFailsTheTaskWithTheSystemsReason)
{
    const std::string complete = OutPath("unlimited.avi");
    MediaPath(kMp4H264Aac);
    ASSERT_EQ(ConvertLimited(complete, RLIM_INFINITY), "");
    const auto size = static_cast<rlim_t>(fs::file_size(complete));
    const std::string reason = std::strerror(EFBIG);
    const struct {
        const char* Name;
        rlim_t Limit;
    } cases[] = {{"early.avi", 4096}, {"trailer.avi", size - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string output = OutPath(c.Name);
        const std::string message = ConvertLimited(output, c.Limit);
        EXPECT_NE(message.find(reason), std::string::npos) << message;
        EXPECT_FALSE(fs::exists(output));
        EXPECT_FALSE(fs::exists(TemporaryOutputName(output)));
    }
}

// A file cut short while it is converted: its header promised more than the
// reading finds.
TEST_F(OutputEndingsTest, AnInputCutShortDuringTheRunFailsTheTask)
{
    const std::string input = OutPath("cut.mp4");
    fs::copy_file(MediaPath(kMp4H264Aac), input);
    OpenInput(input);
    OpenOutput(OutPath("from_cut.avi"), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}});
    engine.ProgressIntervalUs = 0;
    engine.ProgressCallback = [&](TCustomFFmpeg*, int, int, int64_t, float, float, int64_t, int64_t) {
        if (fs::file_size(input) > 20000)
            fs::resize_file(input, fs::file_size(input) / 2);
    };
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_FALSE(engine.Finished);
    EXPECT_NE(engine.ErrorMessage.find("input ended at"), std::string::npos) << engine.ErrorMessage;
}


// A run stopped part way keeps what it wrote beside the final name, as
// NAME_(未完成).EXT: the final name never holds part of a conversion, and a
// file that was there stays as it was.
TEST_F(OutputEndingsTest, AStoppedRunKeepsItsPartBesideTheFinalName)
{
    const std::string output = OutPath("stopped.avi");
    std::ofstream(output) << "the user's file";
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}});
    engine.ProgressIntervalUs = 0;
    engine.ProgressCallback = [&](TCustomFFmpeg*, int, int, int64_t, float, float, int64_t, int64_t) {
        engine.Stop();
    };
    Run();
    EXPECT_FALSE(engine.Finished);
    EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
    EXPECT_TRUE(Contents(output) == "the user's file");
    const fs::path partial = fs::path(output).parent_path() / (fs::path(output).stem().string() + "_(未完成).avi");
    ASSERT_TRUE(fs::exists(partial));
    EXPECT_TRUE(FindStream(ReadMedia(partial.string()), AVMEDIA_TYPE_VIDEO).has_value());
    // Other tests write into the same folder at the same time: only this run's part counts.
    const std::string ownPart = "." + fs::path(output).filename().string();
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(ownPart) && name.ends_with(".part")) << entry.path();
    }
    fs::remove(partial);
}

// Two runs given one output name at once write files of their own, and the
// one that ends second does not replace the file the first put there.
TEST_F(OutputEndingsTest, TwoRunsOfOneOutputNameNeitherShareNorReplaceAFile)
{
    const std::string output = OutPath("shared.avi");
    const Options options {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"s", "160x120"}};
    TCustomFFmpeg first;
    first.Reset();
    ASSERT_TRUE(first.OpenInputFile(MediaPath(kMp4H264Aac))) << first.LastError;
    for (const auto& [name, value] : options)
        first.SetOption(name, value);
    ASSERT_TRUE(first.OpenOutputFile(output)) << first.LastError;
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, options);
    EXPECT_NE(first.OutputTargets[0].WrittenName, engine.OutputTargets[0].WrittenName);
    first.Start(false, 3);
    ASSERT_TRUE(first.Finished) << first.ErrorMessage;
    const std::string firstFile = Contents(output);
    Run();
    EXPECT_FALSE(engine.Finished);
    EXPECT_TRUE(engine.HasError);
    EXPECT_NE(engine.ErrorMessage.find(output), std::string::npos) << engine.ErrorMessage;
    EXPECT_TRUE(Contents(output) == firstFile);
    for (const auto& entry : fs::directory_iterator(fs::path(output).parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("." + fs::path(output).filename().string()))
            << entry.path();
}

// A run that writes nothing at all (no picture asked of a raw stream) has
// no output to show: it fails instead of finishing without a file.
TEST_F(OutputEndingsTest, ARunThatWritesNothingFails)
{
    const std::string output = OutPath("nothing.m4v");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"f", "m4v"}, {"an", ""}, {"vcodec", "mpeg4"}, {"vframes", "0"}});
    Run();
    EXPECT_FALSE(engine.Finished);
    EXPECT_TRUE(engine.HasError);
    EXPECT_NE(engine.ErrorMessage.find(output), std::string::npos) << engine.ErrorMessage;
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
