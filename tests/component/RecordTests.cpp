// From the records to the engine: the translation of each field with its
// condition, the extra options text, the hook ranges, the time stamp, and
// what AddInput and SetOutput do with the task list when a step fails.
#include "FakeTask.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "component/RecordText.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

class RecordTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }
    void SetUp() override
    {
        engine.Reset();
        outDir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("records_" + std::to_string(::getpid()));
        fs::create_directories(outDir);
    }
    void TearDown() override { fs::remove_all(outDir); }

    // Adds the generated H.264 + AAC file with an output in outDir.
    int AddWithOutput(TFFmpegVCL& component, const TOutputOptions& output, const std::string& name = "out.mp4")
    {
        const int index = component.AddInput(MediaPath(kMp4H264Aac), nullptr);
        EXPECT_GE(index, 0) << component.LastErrMsg();
        EXPECT_TRUE(component.SetOutput(index, (outDir / name).string(), &output)) << component.LastErrMsg();
        EXPECT_TRUE(component.OpenFilesNow(index)) << component.LastErrMsg();
        return index;
    }

    // A task as the front ends add it, with both records; -1 when refused.
    int AddWithRecords(TFFmpegVCL& component, const std::string& input, const TOutputOptions& output,
        const std::string& name)
    {
        TInputOptions inputRecord;
        const int index = component.AddInput(input, &inputRecord);
        if (index >= 0 && !component.SetOutput(index, (outDir / name).string(), &output))
            return -1;
        return index;
    }

    TFFmpeg engine;
    fs::path outDir;
};

TEST_F(RecordTest, NumericFieldsApplyOnlyUnderTheirCondition)
{
    TOutputOptions record;
    ApplyOutputOptions(engine, record);
    EXPECT_EQ(engine.AudioVolume, 256);
    EXPECT_EQ(engine.AudioChannels, 2);
    EXPECT_EQ(engine.RecordingTime, NoRecordingLimit);
    EXPECT_EQ(engine.RecordingTimeMs, -1);
    EXPECT_EQ(engine.RecTimestamp, 0);

    record.AudioVolume = 0;
    record.AudioChannels = 1;
    record.RecordingTime = 90000;
    record.DisableSubtitle = true;
    SetBufferText(record.Title, "Title text");
    ApplyOutputOptions(engine, record);
    EXPECT_EQ(engine.AudioVolume, 0);
    EXPECT_EQ(engine.AudioChannels, 1);
    EXPECT_EQ(engine.RecordingTime, 90000000);
    EXPECT_EQ(engine.RecordingTimeMs, 90000);
    EXPECT_EQ(engine.SubtitleDisable, 1);
    EXPECT_EQ(engine.Title, "Title text");
}

TEST_F(RecordTest, PadColorIsAlwaysApplied)
{
    const struct {
        int32_t Rgb;
        std::array<int, 3> Yuv;
    } cases[] = {{0x000000, {0, 128, 128}}, {0xFF0000, {76, 85, 255}}, {0xFFFFFF, {255, 128, 128}}};
    for (const auto& c : cases) {
        TOutputOptions record;
        record.PadColor = c.Rgb;
        ApplyOutputOptions(engine, record);
        EXPECT_EQ(engine.PadColor, c.Yuv) << std::hex << c.Rgb;
    }
}

TEST_F(RecordTest, TimestampUsesTheZonesStandardOffset)
{
    const std::string savedTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // 2009-07-01 12:00 local is 11:00 UTC by the standard offset, although
    // summer time is in force then.
    EXPECT_EQ(TimestampToUnixSeconds(39995.5), 1246446000);
    EXPECT_EQ(TimestampToUnixSeconds(25569.0), -3600);
    setenv("TZ", "UTC", 1);
    TOutputOptions record;
    record.Timestamp = 0;
    ApplyOutputOptions(engine, record);
    EXPECT_NEAR(static_cast<double>(engine.RecTimestamp), static_cast<double>(std::time(nullptr)), 2);
    engine.RecTimestamp = 0;
    record.Timestamp = -1.0;
    ApplyOutputOptions(engine, record);
    EXPECT_EQ(engine.RecTimestamp, 0);
    if (savedTz.empty())
        unsetenv("TZ");
    else
        setenv("TZ", savedTz.c_str(), 1);
}

TEST_F(RecordTest, ExtOptionsLines)
{
    ApplyExtOptions(engine, "  vcodec=mpeg4\n\racodec=mp2\r\rscodec=copy\r\n");
    EXPECT_EQ(engine.VideoCodecName, "mpeg4");
    EXPECT_EQ(engine.AudioCodecName, "mp2");
    EXPECT_EQ(engine.SubtitleStreamCopy, 1);
    // " vtag" is not an option name: keys are not trimmed.
    EXPECT_THROW(ApplyExtOptions(engine, " vtag=ab=cd \n"), FFMpegException);
    EXPECT_EQ(engine.VideoCodecTag, 0u);

    ApplyExtOptions(engine, "vcodec= mpeg4");
    EXPECT_EQ(engine.VideoCodecName, " mpeg4");
    EXPECT_THROW(ApplyExtOptions(engine, "vtag=abc"), FFMpegException);
}

TEST_F(RecordTest, VHookRanges)
{
    using TRanges = std::vector<std::pair<int64_t, int64_t>>;
    const std::pair<const char*, TRanges> cases[] = {
        {"5000-10000, 0-2000, 30000", {{0, 2000000}, {5000000, 10000000}}},
        {"-5000", {{-1000, 5000000}}},
        {" 100 - 200 ,x-300, 400-300, 1-y", {{100000, 200000}, {-1000, 300000}}},
        {"", {}},
    };
    for (const auto& [text, expected] : cases) {
        engine.HookRangeIndex = 3;
        ParseVHookRanges(engine, text);
        EXPECT_EQ(engine.HookRanges, expected) << text;
        EXPECT_EQ(engine.HookRangeIndex, 0) << text;
    }
}

TEST_F(RecordTest, AddInputAndSetOutputKeepCopiesAndTheFileNameRule)
{
    TFFmpegVCL component;
    TInputOptions input;
    const int first = component.AddInput(MediaPath(kMp4H264Aac), &input);
    ASSERT_EQ(first, 0) << component.LastErrMsg();
    EXPECT_EQ(component.Tasks(0).InputOptions.FileName, MediaPath(kMp4H264Aac));
    EXPECT_TRUE(input.FileName.empty());

    input.FileName = "recorded elsewhere";
    ASSERT_EQ(component.AddInput(MediaPath(kMp4H264Aac), &input), 1);
    EXPECT_EQ(component.Tasks(1).InputOptions.FileName, "recorded elsewhere");

    TOutputOptions output;
    output.FileName = "named by the window";
    const auto outFile = outDir / "named.mp4";
    ASSERT_TRUE(component.SetOutput(1, outFile.string(), &output)) << component.LastErrMsg();
    EXPECT_EQ(component.Tasks(1).OutputOptions.FileName, "named by the window");
    // A waiting task holds no file: the output appears when the task opens
    // its files at its start.
    EXPECT_FALSE(fs::exists(outFile));
    ASSERT_TRUE(component.OpenFilesNow(1)) << component.LastErrMsg();
    EXPECT_EQ(component.Tasks(1).Probe.VideoStreamCount, 1);
    EXPECT_EQ(component.Tasks(1).OutputFileCount, 1);
    EXPECT_TRUE(fs::exists(TemporaryOutputName(outFile.string())));
    EXPECT_FALSE(fs::exists(outFile));
}

TEST_F(RecordTest, FailuresLeaveTheListAsDesigned)
{
    TFFmpegVCL component;
    EXPECT_EQ(component.AddInput((outDir / "missing.mp4").string(), nullptr), -1);
    EXPECT_NE(component.LastErrMsg().find("no such file or directory"), std::string::npos) << component.LastErrMsg();
    TInputOptions badInput;
    badInput.FileFormat = "no-such-format";
    EXPECT_EQ(component.AddInput(MediaPath(kMp4H264Aac), &badInput), -1);
    EXPECT_EQ(component.LastErrMsg(), "Unknown input format: no-such-format");
    EXPECT_EQ(component.TaskCount(), 0);

    ASSERT_EQ(component.AddInput(MediaPath(kMp4H264Aac), nullptr), 0);
    TOutputOptions refused;
    refused.ExtOptions = "vcodec=mpeg4\nthreads=2";
    EXPECT_FALSE(component.SetOutput(0, (outDir / "refused.mp4").string(), &refused));
    EXPECT_EQ(component.LastErrMsg(), "TODO: option - threads");
    EXPECT_EQ(component.TaskCount(), 1);
    EXPECT_EQ(component.Tasks(0).OutputFileName, "");
}

TEST_F(RecordTest, TargetPresetOverridesTheRecordsFrameSize)
{
    TFFmpegVCL component;
    TOutputOptions output;
    output.FrameSize = "640x480";
    output.Target = 1;
    AddWithOutput(component, output, "vcd.mpg");
    EXPECT_EQ(component.Tasks(0).OutputOptions.Target, 1);
    // The input runs at 25 fps, so "auto" chooses PAL.
    const AVCodecContext* video = component.Tasks(0).OutputCodecContexts[0][0].get();
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->width, 352);
    EXPECT_EQ(video->height, 288);
}

// The window's extra options come before its record, whose fields and
// target override them; a front end whose user typed them puts them last.
TEST_F(RecordTest, ExtOptionsStandBeforeOrAfterTheRecord)
{
    for (const bool overRecords : {false, true}) {
        TFFmpegVCL component;
        component.ExtOptionsOverRecords = overRecords;
        TOutputOptions output;
        output.VideoCodec = "mpeg2video";
        output.Target = 1;
        output.ExtOptions = "vcodec=mpeg4\ns=160x120\nasync=2";
        AddWithOutput(component, output, "vcd.mpg");
        const AVCodecContext* video = component.Tasks(0).OutputCodecContexts[0][0].get();
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->codec_id, overRecords ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MPEG1VIDEO) << overRecords;
        EXPECT_EQ(video->width, overRecords ? 160 : 352) << overRecords;
        EXPECT_EQ(component.Tasks(0).AudioSyncMethod, overRecords ? 2 : 1) << overRecords;
    }
}

size_t OpenDescriptors()
{
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A waiting task holds no file: a batch of hundreds adds without running out
// of descriptors, and creates no output before its start.
TEST_F(RecordTest, AddedTasksHoldNoFiles)
{
    TFFmpegVCL component;
    const size_t before = OpenDescriptors();
    constexpr int taskCount = 300;
    for (int i = 0; i < taskCount; ++i) {
        TOutputOptions output;
        ASSERT_EQ(AddWithRecords(component, MediaPath(kMp3Tone), output, "tone" + std::to_string(i) + ".mp3"), i)
            << component.LastErrMsg();
    }
    EXPECT_LE(OpenDescriptors(), before + 4);
    EXPECT_TRUE(fs::is_empty(outDir));
}

// The input is opened again when the task starts: one that has gone since
// its Add fails with the reason, the others finish.
TEST_F(RecordTest, AnInputGoneBeforeTheStartFailsOnlyItsTask)
{
    const fs::path vanishing = outDir / "vanishing.mp3";
    fs::copy_file(MediaPath(kMp3Tone), vanishing);
    TFFmpegVCL component;
    TEventRecorder recorder(component);
    TOutputOptions output;
    ASSERT_EQ(AddWithRecords(component, MediaPath(kMp3Tone), output, "first.mp3"), 0) << component.LastErrMsg();
    ASSERT_EQ(AddWithRecords(component, vanishing.string(), output, "second.mp3"), 1) << component.LastErrMsg();
    ASSERT_EQ(AddWithRecords(component, MediaPath(kMp3Tone), output, "third.mp3"), 2) << component.LastErrMsg();
    fs::remove(vanishing);
    component.StartConvert(2);
    ASSERT_TRUE(recorder.WaitBatchEnd());

    std::map<int, TTermination> byIndex;
    for (const auto& event : recorder.Events())
        byIndex[event.Index] = event;
    EXPECT_TRUE(byIndex[0].Finished) << byIndex[0].Message;
    EXPECT_TRUE(byIndex[2].Finished) << byIndex[2].Message;
    EXPECT_FALSE(byIndex[1].Finished);
    EXPECT_TRUE(byIndex[1].Exception);
    EXPECT_EQ(byIndex[1].Message, vanishing.string() + ": no such file or directory");
    EXPECT_FALSE(fs::exists(outDir / "second.mp3"));
}

// The codec of each stream of a file, in order.
std::vector<std::string> StreamCodecs(const fs::path& file)
{
    AVFormatContext* context = nullptr;
    if (lib::avformat_open_input(&context, file.c_str(), nullptr, nullptr) != 0)
        return {"(unreadable)"};
    std::vector<std::string> codecs;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        codecs.emplace_back(lib::avcodec_get_name(context->streams[i]->codecpar->codec_id));
    lib::avformat_close_input(&context);
    return codecs;
}

struct TAllStreamsCase {
    const char* Output;
    std::vector<std::string> Codecs; // of the output's streams, in order
};

// A record keeping every stream: the source's two sounds (AAC and Vorbis)
// both as the record's AAC, and its SRT subtitles as the container holds
// text: copied into Matroska, as mov_text into MP4 and MOV, left out of AVI.
TEST_F(RecordTest, AllStreamsKeepsEverySoundAndTheSubtitlesTheContainerHolds)
{
    const TAllStreamsCase cases[] = {
        {"all.mkv", {"mpeg4", "aac", "aac", "subrip"}},
        {"all.mp4", {"mpeg4", "aac", "aac", "mov_text"}},
        {"all.mov", {"mpeg4", "aac", "aac", "mov_text"}},
        {"all.avi", {"mpeg4", "aac", "aac"}},
    };
    TFFmpegVCL component;
    TEventRecorder recorder(component);
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.AudioCodec = "aac";
    output.AllStreams = true;
    for (const TAllStreamsCase& c : cases) {
        ASSERT_GE(AddWithRecords(component, GstMediaPath(kGstSyncTwoAudioSrt), output, c.Output), 0)
            << c.Output << ": " << component.LastErrMsg();
    }
    component.StartConvert(2);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    for (const auto& event : recorder.Events())
        EXPECT_TRUE(event.Finished) << event.Message;
    for (const TAllStreamsCase& c : cases)
        EXPECT_EQ(StreamCodecs(outDir / c.Output), c.Codecs) << c.Output;
}

// The window hands its tasks to child processes as text: the wish for every
// stream goes with them.
TEST(RecordText, CarriesAllStreams)
{
    TOutputOptions output;
    output.AllStreams = true;
    TInputOptions input;
    TOutputOptions read;
    std::string error;
    ASSERT_TRUE(RecordsFromText(RecordsToText(input, output), input, read, error)) << error;
    EXPECT_TRUE(read.AllStreams);
}

// File names are bytes: whatever a name holds, the records carry it back.
TEST(RecordText, CarriesAnyFileName)
{
    for (const std::string name : {"/m/clip\xff.avi", "/m/a\\nb\\", "/m/line\nbreak\r.avi", "/m/x=y%41.mp4"}) {
        TInputOptions input;
        input.FileName = name;
        TOutputOptions output;
        output.FileName = name + ".mp4";
        TInputOptions readInput;
        TOutputOptions readOutput;
        std::string error;
        ASSERT_TRUE(RecordsFromText(RecordsToText(input, output), readInput, readOutput, error)) << error;
        EXPECT_EQ(readInput.FileName, name);
        EXPECT_EQ(readOutput.FileName, name + ".mp4");
    }
}

// Of a transport stream whose program is chosen, only that program's sound.
TEST_F(RecordTest, AllStreamsKeepsToTheChosenProgram)
{
    TFFmpegVCL component;
    TEventRecorder recorder(component);
    TInputOptions input;
    input.ProgramID = 2;
    TOutputOptions output;
    output.VideoCodec = "mpeg4";
    output.AudioCodec = "aac";
    output.AllStreams = true;
    const int index = component.AddInput(MediaPath(kTsThreePrograms), &input);
    ASSERT_GE(index, 0) << component.LastErrMsg();
    ASSERT_TRUE(component.SetOutput(index, (outDir / "program.mkv").string(), &output)) << component.LastErrMsg();
    component.StartConvert(1);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    ASSERT_TRUE(recorder.Events().front().Finished) << recorder.Events().front().Message;
    EXPECT_EQ(StreamCodecs(outDir / "program.mkv"), (std::vector<std::string> {"mpeg4", "aac"}));
}

// A real conversion cut by RecordingTime: the output is that long and the
// progress reports carry it as the total.
TEST_F(RecordTest, RecordingTimeCutsTheOutputAndIsTheProgressTotal)
{
    TFFmpegVCL component;
    TEventRecorder recorder(component);
    std::atomic<int64_t> total {0};
    component.OnProgress = [&](int, int, int, int64_t, float, float, int64_t, int64_t totalMs) { total = totalMs; };
    TOutputOptions output;
    output.RecordingTime = 1000;
    output.ExtOptions = "vcodec=copy\nacodec=copy";
    AddWithOutput(component, output);
    component.StartConvert(1);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    ASSERT_TRUE(recorder.Events().front().Finished) << recorder.Events().front().Message;
    EXPECT_EQ(total, 1000);

    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile((outDir / "out.mp4").string(), "")) << probe.LastErrMsg;
    TFormatInfo info {};
    probe.GetFormatInfo(info);
    // Stream copy cuts at packet boundaries, so the end may overshoot a little.
    EXPECT_NEAR(static_cast<double>(info.Duration), 1000000.0, 250000.0);
}

} // namespace
} // namespace vidmorph::test
