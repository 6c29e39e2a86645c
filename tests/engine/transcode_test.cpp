/*
 * Runs whole jobs, mostly stream copies of short test clips, and judges them by the engine's end
 * state, its log lines and the packets read back from the written file. A test opens its inputs,
 * opens the output with options, adds streams or callbacks, calls Run and then reads the result.
 * That order matters, because a new stream goes to the output opened last. StreamCopyTest records
 * progress reports and checks for a normal end, and the parameterised fixtures build on it. Many
 * figures rest on the main clip: 75 video frames at 25 a second, with a key frame every 25.
 */
#include "engine/TranscodeTables.h"
#include "tests/engine/TranscodeHarness.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>

using namespace vidmorph;
using namespace vidmorph::test;

namespace {

// One call of the progress callback, kept with its arrival time so that tests can check both the
// figures and the pace.
struct ProgressEvent {
    // -1 when the output has no video.
    int Frame;
    int64_t TimeMs;
    float Quality;
    int64_t Size;
    // Length of the input, not of what is written: 3000 for the 3 s clip even when a frame limit
    // ends the output after one second.
    int64_t TotalMs;
    // A steady clock, so that a change of the system time cannot distort the measured gaps.
    std::chrono::steady_clock::time_point At;
};

class StreamCopyTest : public TranscodeTest {
protected:
    std::vector<ProgressEvent> events;

    // Stores the report first and calls onEvent after, so a hook that looks at events.size()
    // counts the current one. It does not clear events, and it replaces a callback set before.
    void RecordProgress(std::function<void()> onEvent = nullptr)
    {
        engine.ProgressCallback = [this, onEvent](TCustomFFmpeg*, int frame, int, int64_t timeMs, float quality, float,
                                      int64_t size, int64_t totalMs) {
            events.push_back({frame, timeMs, quality, size, totalMs, std::chrono::steady_clock::now()});
            if (onEvent)
                onEvent();
        };
    }

    // A normal end means no error, Finished set and exactly one termination. The count is meant
    // for one run, so tests that run in a loop call ResetEngine at the head of each round.
    void ExpectFinished()
    {
        EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
        EXPECT_TRUE(engine.Finished);
        EXPECT_EQ(terminations, 1);
    }
};

struct RemuxCase {
    const char* Input;
    const char* Output;
    const char* Format;
};

// GoogleTest finds this by argument-dependent lookup and shows the text in its messages instead of
// the raw bytes of the struct.
void PrintTo(const RemuxCase& c, std::ostream* os)
{
    *os << c.Input << " -> " << c.Output;
}

class RemuxTest : public StreamCopyTest, public ::testing::WithParamInterface<RemuxCase> { };

// Codec and packet count must match exactly, since a copy may neither drop nor split packets.
// Length is compared as End minus FirstPts, so a container that moves the start does not fail the
// test.
TEST_P(RemuxTest, KeepsEveryPacketAndTheDuration)
{
    const RemuxCase& c = GetParam();
    const std::string output = OutPath(c.Output);
    OpenInput(MediaPath(c.Input));
    OpenOutput(output, {{"vcodec", "copy"}, {"acodec", "copy"}});
    Run();
    ExpectFinished();

    const MediaSummary in = ReadMedia(MediaPath(c.Input));
    const MediaSummary out = ReadMedia(output);
    // The demuxer reports a comma-separated list of names, so only its beginning is compared: an
    // MP4 file reads back as mov followed by others.
    EXPECT_EQ(out.Format.find(c.Format), 0u) << out.Format;
    for (AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
        const auto source = FindStream(in, type);
        const auto copy = FindStream(out, type);
        ASSERT_TRUE(source && copy);
        EXPECT_EQ(copy->Codec, source->Codec);
        EXPECT_EQ(copy->Packets, source->Packets);
        EXPECT_NEAR(copy->End - copy->FirstPts, source->End - source->FirstPts, 0.05);
    }
}

INSTANTIATE_TEST_SUITE_P(Containers, RemuxTest,
    ::testing::Values(RemuxCase {kMp4H264Aac, "remux.mkv", "matroska"}, RemuxCase {kAviMpeg4Mp3, "remux.mp4", "mov"}));

// The output opens with audio alone and gets its video afterwards, so its order is the reverse of
// the input's. The media type, not the index, has to pair them: input stream 1 feeds output 0, and
// input stream 0 feeds output 1.
TEST_F(StreamCopyTest, MapsByMediaTypeWhateverTheOrder)
{
    const std::string output = OutPath("swapped.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vn", ""}, {"acodec", "copy"}});
    SetOptions({{"vcodec", "copy"}, {"newvideo", ""}});
    Run();
    ExpectFinished();
    EXPECT_TRUE(Logged("Stream mapping:"));
    EXPECT_TRUE(Logged("  Stream #0.1 -> #0.0"));
    EXPECT_TRUE(Logged("  Stream #0.0 -> #0.1"));
    const MediaSummary out = ReadMedia(output);
    ASSERT_EQ(out.Streams.size(), 2u);
    EXPECT_EQ(out.Streams[0].Codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(out.Streams[1].Codec, AV_CODEC_ID_H264);
}

// The output asks for two audio streams where the input offers one, so input stream 1 feeds both.
TEST_F(StreamCopyTest, SecondOutputOfATypeReusesTheLastInputOfThatType)
{
    const std::string output = OutPath("two_audio.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vn", ""}, {"acodec", "copy"}});
    SetOptions({{"acodec", "copy"}, {"newaudio", ""}});
    Run();
    ExpectFinished();
    EXPECT_TRUE(Logged("  Stream #0.1 -> #0.0"));
    EXPECT_TRUE(Logged("  Stream #0.1 -> #0.1"));
    EXPECT_EQ(ReadMedia(output).Streams.size(), 2u);
}

TEST_F(StreamCopyTest, ExplicitMapsChooseTheSourceAndTheSync)
{
    const std::string output = OutPath("mapped.mkv");
    OpenInput(MediaPath(kMkvTwoAudio));
    // Maps fill the output streams in the order given. The first takes stream 0 of input 0; the
    // second takes stream 2 and, by its last two numbers, follows stream 0 of input 0 for sync.
    // The Vorbis check below shows that the second map reached the right track.
    OpenOutput(output, {{"map", "0:0"}, {"map", "0:2:0:0"}, {"vcodec", "copy"}, {"acodec", "copy"}});
    Run();
    ExpectFinished();
    EXPECT_TRUE(Logged("  Stream #0.2 -> #0.1"));
    EXPECT_TRUE(Logged(" [sync #0.0]"));
    const auto audio = FindStream(ReadMedia(output), AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->Codec, AV_CODEC_ID_VORBIS);
}

// A change made to a copy job that would otherwise run, and the exact message it must lead to.
struct SetupFailure {
    const char* Name;
    std::function<void(TCustomFFmpeg&)> Configure;
    const char* Message;
};

void PrintTo(const SetupFailure& f, std::ostream* os)
{
    *os << f.Name;
}

class SetupFailureTest : public StreamCopyTest, public ::testing::WithParamInterface<SetupFailure> { };

// Configure acts after both files are open and before Run, so the run's own setup has to find the
// conflict. The run still reports its end once, and no file may appear under the output name.
TEST_P(SetupFailureTest, EndsTheRunBeforeAnythingIsWritten)
{
    const std::string output = OutPath("failed.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vcodec", "copy"}, {"acodec", "copy"}});
    GetParam().Configure(engine);
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_EQ(engine.ErrorMessage, GetParam().Message);
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(std::filesystem::exists(output));
}

// The options are captured by value, because the function is called long after the argument is
// gone. A vector of pairs keeps their order and allows a name twice, which the map cases need.
std::function<void(TCustomFFmpeg&)> WithOptions(std::vector<std::pair<std::string, std::string>> options)
{
    return [options](TCustomFFmpeg& e) {
        for (const auto& [name, value] : options)
            e.SetOption(name, value);
    };
}

// The job has video as output 0 and audio as output 1. Mapping 0:1 first therefore gives a type
// mismatch, and a single map is one short. Hooks, preview and volume need decoded frames, which a
// copy does not have; the empty hook shows that its presence is enough. Name becomes part of the
// test's name, so it must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Messages, SetupFailureTest,
    ::testing::Values(
        SetupFailure {"TypeMismatch", WithOptions({{"map", "0:1"}, {"map", "0:0"}}),
            "Codec type mismatch for mapping #0.1 -> #0.0"},
        SetupFailure {"UnknownStream", WithOptions({{"map", "0:0"}, {"map", "0:5"}}),
            "Could not find input stream #0.5"},
        SetupFailure {"UnknownSync", WithOptions({{"map", "0:0"}, {"map", "0:1:1:0"}}),
            "Could not find sync stream #1.0"},
        SetupFailure {"MapCount", WithOptions({{"map", "0:0"}}),
            "Number of stream maps must match number of output streams"},
        SetupFailure {"NoProgram", WithOptions({{"programid", "7"}}),
            "Could not find input stream matching output stream #0.0"},
        SetupFailure {"CopyWithCustomHook",
            [](TCustomFFmpeg& e) { e.CustomHookCallback = [](auto*, auto&, int, int64_t, bool&, bool&) {}; },
            "-vcodec copy and CustomHook are incompatible (frames are not decoded)"},
        SetupFailure {"CopyWithVhook", [](TCustomFFmpeg& e) { e.UsingVhook = 1; },
            "-vcodec copy and -vhook are incompatible (frames are not decoded)"},
        SetupFailure {"CopyWithPreview", [](TCustomFFmpeg& e) { e.SetPreviewFlags(1); },
            "-vcodec copy and PostHooks are incompatible (frames are not decoded)"},
        SetupFailure {"CopyWithVolume", WithOptions({{"vol", "512"}}),
            "-acodec copy and -vol are incompatible (frames are not decoded)"},
        SetupFailure {"MetaDataMap", WithOptions({{"map_meta_data", "3:0"}}),
            "Invalid output file index 3 map_meta_data(3,0)"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Streams past the engine's decoder table have no decoder context: stands
// in for a file of more than MaxStreams streams.
TEST_F(StreamCopyTest, SourceWithoutDecoderContextIsRefusedForEncoding)
{
    const std::string output = OutPath("undecodable.wav");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vn", ""}, {"acodec", "pcm_s16le"}});
    // Dropped after the output is open, so that the run's setup is what notices the gap. Stream 1
    // is the audio that has to be decoded to make PCM.
    engine.InputCodecContexts[0][1].reset();
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_EQ(engine.ErrorMessage, "No decoder for input stream #0.1: only the first 20 streams of a file can be decoded");
    EXPECT_EQ(terminations, 1);
}

TEST_F(StreamCopyTest, OutputWithoutStreamsIsRefused)
{
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(OutPath("empty.mkv"), {{"vn", ""}, {"an", ""}});
    Run();
    EXPECT_EQ(engine.ErrorMessage, "Output file does not contain any stream");
}

// An encoder that refuses its parameters (MP2 takes at most two channels)
// ends the run with the engine's message before anything is written; under
// the sanitizer build the failed open must also leave nothing allocated.
TEST_F(StreamCopyTest, AnEncoderThatCannotOpenEndsTheRunWithItsMessage)
{
    const std::string output = OutPath("unopened.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    // Video is copied as stream 0, so the encoder that refuses six channels is stream 1 in the
    // message.
    OpenOutput(output, {{"vcodec", "copy"}, {"acodec", "mp2"}, {"ac", "6"}});
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_EQ(engine.ErrorMessage, "Error while opening codec for output stream #0.1 - maybe incorrect parameters "
                                   "such as bit_rate, rate, width or height");
    EXPECT_EQ(terminations, 1);
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(StreamCopyTest, ProgramIdPicksTheProgramsStreams)
{
    const std::string output = OutPath("program2.ts");
    OpenInput(MediaPath(kTsThreePrograms), {{"programid", "2"}});
    OpenOutput(output, {{"vcodec", "copy"}, {"acodec", "copy"}});
    const AVFormatContext* ic = engine.InputFiles[0].get();
    // The expected lines come from the demuxer's own program table, since stream numbers in a
    // transport stream depend on the order of discovery. Video goes to output stream 0, the other
    // kind to 1.
    std::vector<std::string> expected;
    for (unsigned p = 0; p < ic->nb_programs; ++p) {
        if (ic->programs[p]->id != 2)
            continue;
        for (unsigned k = 0; k < ic->programs[p]->nb_stream_indexes; ++k) {
            const unsigned index = ic->programs[p]->stream_index[k];
            const int out = ic->streams[index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO ? 0 : 1;
            expected.push_back("  Stream #0." + std::to_string(index) + " -> #0." + std::to_string(out));
        }
    }
    // Without this, an empty list would let the loop after the run pass without checking a line.
    ASSERT_EQ(expected.size(), 2u);
    Run();
    ExpectFinished();
    for (const std::string& line : expected)
        EXPECT_TRUE(Logged(line)) << line;
}

// Reaching the frame limit counts as a normal end. One copied video packet is one frame here, so
// exactly 40 of the clip's 75 are expected, with some audio beside them.
TEST_F(StreamCopyTest, FrameLimitEndsTheRunWithTrailers)
{
    // An MP4 file can only be read back when its trailer was written.
    const std::string output = OutPath("limited.mp4");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vframes", "40"}, {"vcodec", "copy"}, {"acodec", "copy"}});
    Run();
    ExpectFinished();
    const MediaSummary out = ReadMedia(output);
    const auto video = FindStream(out, AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->Packets, 40);
    EXPECT_GT(FindStream(out, AVMEDIA_TYPE_AUDIO)->Packets, 0);
}

// The same job runs twice. Without the option, video goes on to its own end at 3 s. With it, the
// run ends once the 2 s sound is used up, and the bound of 2.5 s leaves half a second of slack.
TEST_F(StreamCopyTest, ShortestInputEndsTheRun)
{
    for (const bool shortest : {false, true}) {
        SCOPED_TRACE(shortest);
        ResetEngine();
        const std::string output = OutPath(shortest ? "shortest.mkv" : "longest.mkv");
        OpenInput(MediaPath(kMp4H264Aac)); // 3 s
        OpenInput(MediaPath(kWavMono));    // 2 s
        if (shortest)
            SetOptions({{"shortest", ""}});
        OpenOutput(output, {{"map", "0:0"}, {"map", "1:0"}, {"vcodec", "copy"}, {"acodec", "copy"}});
        Run();
        ExpectFinished();
        const auto video = FindStream(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        if (shortest)
            EXPECT_LT(video->End, 2.5);
        else
            EXPECT_NEAR(video->End, 3.0, 0.1);
    }
}

TEST_F(StreamCopyTest, StopEndsTheRunWithTrailersAndAFinalReport)
{
    const std::string output = OutPath("stopped.mp4");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"vcodec", "copy"}, {"acodec", "copy"}});
    engine.ProgressIntervalUs = -1; // a report after every packet
    RecordProgress([this] {
        // Equality, not a lower bound, so that the eleventh and final report does not call Stop
        // again.
        if (events.size() == 10)
            engine.Stop();
    });
    Run();
    EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
    EXPECT_FALSE(engine.Finished);
    EXPECT_EQ(terminations, 1);
    EXPECT_EQ(events.size(), 11u); // the last report comes after the stop
    EXPECT_TRUE(Logged("muxing overhead"));
    // A stopped run leaves its output under the partial name. Being an MP4, it can be read only if
    // the trailer was written.
    const auto video = FindStream(ReadMedia(PartialOutputName(output)), AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_GT(video->Packets, 0);
    EXPECT_LT(video->Packets, 75);
}

TEST_F(StreamCopyTest, PausedRunHoldsStillUntilStopped)
{
    const std::string output = OutPath("paused.mkv");
    OpenInput(MediaPath(kMp4H264Aac), {{"re", ""}});
    OpenOutput(output, {{"vcodec", "copy"}, {"an", ""}});
    engine.ProgressIntervalUs = 20000;
    // Atomic, because the run reports from another thread while this one polls. The callbacks
    // refer to these locals, so the run must end before the test returns.
    std::atomic<int> reports {0};
    std::atomic<bool> ended {false};
    engine.ProgressCallback = [&](auto*, int, int, int64_t, float, float, int64_t, int64_t) { ++reports; };
    engine.TerminateCallback = [&](TCustomFFmpeg*) { ended = true; };
    ASSERT_TRUE(engine.Start(true, 3));
    engine.Resume();
    while (reports < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine.Pause();
    // A round already under way (it may sleep for rate emulation) still ends
    // with its report: wait until the reports settle, however slowly a busy
    // machine lets that round finish.
    int held = reports;
    // quiet counts steps of 10 ms without a new report and falls back to 0 when one comes. Fifty
    // in a row, half a second, mean that the run has settled; 6000 steps, about a minute, bound
    // the wait.
    for (int quiet = 0, wait = 0; quiet < 50 && wait < 6000; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        quiet = reports == held ? quiet + 1 : 0;
        held = reports;
    }
    // Fifteen report intervals of 20 ms, in which a run that still moved would have reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(reports, held);
    engine.Stop();
    // The end is announced by the callback, so wait for it, up to about five minutes, before
    // reading the file.
    for (int wait = 0; wait < 30000 && !ended; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(engine.Finished);
    EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
    EXPECT_EQ(reports, held + 1) << "only the final report after the stop";
    const auto video = FindStream(ReadMedia(PartialOutputName(output)), AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_LT(video->Packets, 75);
}

// The altered clip leaps 20 s ahead at 1.5 s. Normally the engine closes the gap by lowering the
// input's offset by 20000000 microseconds, and the output stays 3 s long. With copyts the offset
// stays as it was, and the output spans 3 + 20 = 23 s. The 75 packets are written either way.
TEST_F(StreamCopyTest, TimestampJumpShiftsTheInputOffset)
{
    const std::string input = OutPath("jump_input.ts");
    WriteAlteredVideo(MediaPath(kMp4H264Aac), input, 0, 1.5, 20.0);
    for (const bool copyTs : {false, true}) {
        SCOPED_TRACE(copyTs);
        ResetEngine();
        const std::string output = OutPath(copyTs ? "jump_kept.mkv" : "jump_closed.mkv");
        Options options {{"v", "3"}};
        if (copyTs)
            options.emplace_back("copyts", "");
        OpenInput(input, options);
        OpenOutput(output, {{"vcodec", "copy"}});
        // Taken before the run, because the input may already have an offset and only the change
        // counts.
        const int64_t offset = engine.InputFileTsOffsets[0];
        Run();
        EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
        EXPECT_EQ(Logged("timestamp discontinuity "), !copyTs);
        EXPECT_NEAR(static_cast<double>(engine.InputFileTsOffsets[0] - offset), copyTs ? 0 : -20000000, 50000);
        const auto video = FindStream(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
        ASSERT_TRUE(video);
        EXPECT_EQ(video->Packets, 75);
        EXPECT_NEAR(video->End - video->FirstPts, copyTs ? 23.0 : 3.0, 0.1);
    }
}

// The input begins at frame 5, in the middle of a group. Frames 5 to 24, twenty of them, come
// before the next key frame and are dropped; frames 25 to 74 make the 50 packets expected.
TEST_F(StreamCopyTest, CopyWaitsForTheFirstKeyFrame)
{
    const std::string input = OutPath("mid_gop.ts");
    WriteAlteredVideo(MediaPath(kMp4H264Aac), input, 5); // key frames every 25 frames
    const std::string output = OutPath("from_key.mkv");
    OpenInput(input);
    OpenOutput(output, {{"vcodec", "copy"}});
    engine.ProgressIntervalUs = -1;
    RecordProgress();
    Run();
    ExpectFinished();
    const auto video = FindStream(ReadMedia(output), AVMEDIA_TYPE_VIDEO);
    ASSERT_TRUE(video);
    EXPECT_TRUE(video->FirstIsKey);
    EXPECT_EQ(video->Packets, 50);
    // No report before the video stream's first frame; 20 packets were
    // dropped before it.
    ASSERT_FALSE(events.empty());
    EXPECT_GE(events.front().Frame, 1);
    // At most one report for each of the 50 packets, and the final one.
    EXPECT_LE(events.size(), 51u);
}

// Matroska keeps 1 ms time bases: a copied stream that counted its packets
// as codec ticks would take 25 fps for 1 ms a frame and never reach the limit.
TEST_F(StreamCopyTest, RecordingTimeEndsACopyFromMatroska)
{
    struct Window {
        const char* Start;
        double End;
    };
    // The output's time starts at the start time: both windows end at 1 s.
    for (const Window w : {Window {"0", 1.0}, Window {"1", 1.0}}) {
        SCOPED_TRACE(w.Start);
        ResetEngine();
        const std::string output = OutPath(std::string("window_") + w.Start + ".mkv");
        OpenInput(MediaPath(kMkvH264AacSrt));
        OpenOutput(output, {{"ss", w.Start}, {"t", "1"}, {"vcodec", "copy"}, {"acodec", "copy"}, {"sn", ""}});
        Run();
        ExpectFinished();
        const MediaSummary out = ReadMedia(output);
        // Copies are cut in decoding order. The file stores no decoding time
        // for its first two pictures, so its decoding clock starts at 0 two
        // pictures late, and a P-frame is presented up to four pictures
        // after it is decoded: up to six more frames show after the cut.
        const auto video = FindStream(out, AVMEDIA_TYPE_VIDEO);
        const auto audio = FindStream(out, AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio);
        // The video may end one 40 ms frame short of the limit. On the other side, six frames make
        // 0.24 s, and 1e-6 absorbs rounding.
        EXPECT_GE(video->End, w.End - 0.04);
        EXPECT_LE(video->End, w.End + 0.24 + 1e-6);
        EXPECT_NEAR(audio->End, w.End, 0.03);
    }
}

TEST_F(StreamCopyTest, NothingIsWrittenBeforeTheStartTime)
{
    const std::string output = OutPath("late_start.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    // Given after the input, the start time is not a seek: the run reads
    // from the beginning and drops what comes before it. The output's time
    // starts there, as for encoded streams.
    OpenOutput(output, {{"ss", "1.5"}, {"vcodec", "copy"}, {"acodec", "copy"}});
    Run();
    ExpectFinished();
    const MediaSummary out = ReadMedia(output);
    for (const StreamSummary& s : out.Streams) {
        EXPECT_GT(s.Packets, 0);
        // The output's clock starts at 1.5 s of the input, so a packet from well before that would
        // show a negative time.
        EXPECT_GE(s.FirstPts, -0.05);
    }
    // Key frames lie at 0, 1 and 2 s. The first one after 1.5 s is at 2 s, which is 0.5 s on the
    // output's clock.
    EXPECT_GE(FindStream(out, AVMEDIA_TYPE_VIDEO)->FirstPts, 0.5 - 0.05) << "and video begins at a key frame";
}

TEST_F(StreamCopyTest, ReportsComeAtTheIntervalWithRateEmulation)
{
    const std::string output = OutPath("paced.mkv");
    OpenInput(MediaPath(kMp4H264Aac), {{"re", ""}});
    OpenOutput(output, {{"vframes", "25"}, {"vcodec", "copy"}, {"an", ""}}); // one second at 25 fps
    engine.ProgressIntervalUs = 300000;
    RecordProgress();
    const auto start = std::chrono::steady_clock::now();
    Run();
    ExpectFinished();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // 25 frames at 25 fps span 24 gaps of 40 ms, or 960 ms; the bound of 850 leaves some slack.
    EXPECT_GE(elapsed, std::chrono::milliseconds(850)) << "not read faster than real time";
    ASSERT_GE(events.size(), 3u);
    EXPECT_GE(events.front().At - start, std::chrono::milliseconds(300));
    // The last report comes when the run ends, not when an interval is over, so its gap is left
    // out.
    for (size_t i = 1; i + 1 < events.size(); ++i)
        EXPECT_GE(events[i].At - events[i - 1].At, std::chrono::milliseconds(300));
    EXPECT_EQ(events.back().Frame, 25);
    EXPECT_FLOAT_EQ(events.back().Quality, -1.0f) << "copied video has no quantiser";
    EXPECT_EQ(events.back().TotalMs, 3000);
}

TEST_F(StreamCopyTest, FinalReportLineAndStatistics)
{
    const std::string output = OutPath("report.mkv");
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(output, {{"v", "2"}, {"vcodec", "copy"}, {"acodec", "copy"}});
    Run();
    ExpectFinished();
    // regex_match needs the whole line to fit, so the patterns also fix the spacing, the 75 frames
    // and the line end after the statistics. Lsize marks the final report, and the overhead may be
    // negative.
    const std::regex report(
        R"(frame=   75 fps=  0 q=-1\.0 Lsize= +\d+kB time=3\.\d\d bitrate= +\d+\.\dkbits/s dup=0 drop=0)");
    const std::regex statistics(R"(video:\d+kB audio:\d+kB global headers:0kB muxing overhead -?\d+\.\d\d%\r\n)");
    bool reportSeen = false, statisticsSeen = false;
    for (const auto& [level, line] : logs) {
        reportSeen |= level == 1 && std::regex_match(line, report);
        statisticsSeen |= level == 1 && std::regex_match(line, statistics);
    }
    EXPECT_TRUE(reportSeen);
    EXPECT_TRUE(statisticsSeen);
}

TEST_F(StreamCopyTest, AudioOnlyReportHasNoFrameFigures)
{
    OpenInput(MediaPath(kMp3Tone));
    OpenOutput(OutPath("tone.mkv"), {{"acodec", "copy"}});
    RecordProgress();
    Run();
    ExpectFinished();
    // The only report is the final one. Without video, frame number and quality are both -1, while
    // time and size are still given.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Frame, -1);
    EXPECT_FLOAT_EQ(events[0].Quality, -1.0f);
    EXPECT_NEAR(events[0].TimeMs, 3000, 100);
    EXPECT_GT(events[0].Size, 0);
}

TEST_F(StreamCopyTest, BitstreamFiltersRunOnCopiedPackets)
{
    // A chain passes each packet on while the filter before may still hold
    // more: every filter has a packet of its own.
    for (const bool chain : {false, true}) {
        SCOPED_TRACE(chain);
        ResetEngine();
        const std::string output = OutPath(chain ? "annexb_chain.ts" : "annexb.ts");
        OpenInput(MediaPath(kMp4H264Aac));
        // MP4 stores H.264 with length prefixes, while a transport stream needs start codes, so
        // this filter has to run. A second vbsf extends the chain and does not replace the first.
        Options options {{"vbsf", "h264_mp4toannexb"}};
        if (chain)
            options.emplace_back("vbsf", "h264_metadata");
        options.insert(options.end(), {{"vcodec", "copy"}, {"an", ""}});
        OpenOutput(output, options);
        Run();
        ExpectFinished();
        // No packet may stay behind in a filter when the input ends.
        EXPECT_EQ(FindStream(ReadMedia(output), AVMEDIA_TYPE_VIDEO)->Packets, 75);
    }
}

// The filter exists, but not for this codec: saying it does not exist sent
// the user looking for a misspelling.
TEST_F(StreamCopyTest, AFilterForAnotherCodecSaysSo)
{
    OpenInput(MediaPath(kMp4H264Aac));
    OpenOutput(OutPath("wrong_filter.ts"), {{"vbsf", "mpeg4_unpack_bframes"}, {"vcodec", "copy"}, {"an", ""}});
    Run();
    EXPECT_TRUE(engine.HasError);
    EXPECT_EQ(engine.ErrorMessage, "Bitstream filter mpeg4_unpack_bframes cannot take h264 streams");
}

// Both ways end in SubRip, once as copied packets and once decoded and encoded anew. The span of
// 2.7 s is two steps of 1 s plus the 0.7 s for which the last text shows.
TEST_F(StreamCopyTest, SubtitlesAreCopiedAndReencoded)
{
    for (const char* codec : {"copy", "subrip"}) {
        SCOPED_TRACE(codec);
        ResetEngine();
        const std::string output = OutPath(std::string("subtitles_") + codec + ".mkv");
        OpenInput(MediaPath(kMkvH264AacSrt));
        OpenOutput(output, {{"vcodec", "copy"}, {"an", ""}, {"scodec", codec}});
        Run();
        ExpectFinished();
        const auto subtitles = FindStream(ReadMedia(output), AVMEDIA_TYPE_SUBTITLE);
        ASSERT_TRUE(subtitles);
        EXPECT_EQ(subtitles->Codec, AV_CODEC_ID_SUBRIP);
        EXPECT_EQ(subtitles->Packets, 3);
        // Three events 1 s apart, each shown for 0.7 s. The start may move
        // by the few frames that the first video packets lack a dts.
        EXPECT_NEAR(subtitles->End - subtitles->FirstPts, 2.7, 0.002);
        EXPECT_NEAR(subtitles->FirstPts,
            FindStream(ReadMedia(MediaPath(kMkvH264AacSrt)), AVMEDIA_TYPE_SUBTITLE)->FirstPts, 0.1);
    }
}

TEST_F(StreamCopyTest, SessionDescriptionForRtpOutputs)
{
    OpenInput(MediaPath(kMp4H264Aac));
    // RTP goes out over UDP to the local machine, so no receiver has to listen. The port has to
    // come back in the media line of the description.
    OpenOutput("rtp://127.0.0.1:47110", {{"f", "rtp"}, {"vframes", "5"}, {"vcodec", "copy"}, {"an", ""}});
    Run();
    ExpectFinished();
    bool found = false;
    for (const auto& [level, line] : logs) {
        // A search held to position 0 tests only the beginning. The whole description must be one
        // log entry, since the media line is looked for in the same text.
        if (line.rfind("SDP: v=0", 0) == 0) {
            found = true;
            EXPECT_EQ(level, 1);
            EXPECT_NE(line.find("m=video 47110 RTP/AVP"), std::string::npos) << line;
            EXPECT_NE(line.back(), '\n');
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(StreamCopyTest, TwoPassLogIsNamedAfterTheOutputStream)
{
    const std::string prefix = OutPath("pass");
    const std::string log = prefix + "-1.log";
    // A log left by an earlier run would let pass 2 open it, and the expected failure would not
    // come.
    std::filesystem::remove(log);
    struct Case {
        const char* Pass;
        std::string LogName;
        std::string Message;
    };
    // The order matters: pass 2 has to find no log, so it comes before pass 1, which creates one.
    // The -1 in the file name is the index of the encoded stream within the output.
    for (const Case& c : {Case {"2", prefix, "creat open fail: " + log},
             Case {"2", "", "creat open fail: ffmpeg2pass-1.log"},
             // Pass 1 opens its log at setup and fills it while encoding.
             Case {"1", prefix, ""}}) {
        SCOPED_TRACE(c.Message);
        ResetEngine();
        OpenInput(MediaPath(kMp4H264Aac));
        // Audio is output stream 0, the encoded video stream 1.
        OpenOutput(OutPath("pass.mkv"), {{"vn", ""}, {"acodec", "copy"}});
        SetOptions({{"vcodec", "mpeg4"}, {"pass", c.Pass}, {"passlogfile", c.LogName}, {"newvideo", ""}});
        Run();
        EXPECT_EQ(engine.HasError, !c.Message.empty());
        if (engine.HasError) {
            EXPECT_EQ(engine.ErrorMessage, c.Message);
        }
        EXPECT_EQ(terminations, 1);
        // Whether the run failed or finished, it must not leave codecs listed as open.
        EXPECT_TRUE(engine.OpenedEncoders.empty() && engine.OpenedDecoders.empty());
    }
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_GT(std::filesystem::file_size(log), 0u);
}

// A volume of 256 leaves samples unchanged and 512 doubles them, so 20000 becomes 40000 and is
// held at 32767. Halves round upwards: 1 at volume 128 is 0.5 and gives 1, while -1 is -0.5 and
// gives 0.
TEST(VolumeTest, ScalesAndClampsSixteenBitSamples)
{
    struct Case {
        int16_t Sample;
        int Volume;
        int16_t Expected;
    };
    for (const Case c : {Case {1000, 512, 2000}, Case {20000, 512, 32767}, Case {-20000, 512, -32768},
             Case {-1234, 256, -1234}, Case {1, 128, 1}, Case {-1, 128, 0}, Case {100, 0, 0}}) {
        EXPECT_EQ(ScaleSample(c.Sample, c.Volume), c.Expected) << c.Sample << " * " << c.Volume;
    }
}

} // namespace
