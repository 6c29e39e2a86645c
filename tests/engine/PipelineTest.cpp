// The encoding stages: a run whose video streams are encoded on their own
// threads writes what a serial run writes and logs the same lines in the same
// order; a pause holds the stages as well, a stop still ends the files
// cleanly, and a stage's failure reaches the run with its message.
#include "engine/EncodeStage.h"
#include "tests/engine/ConversionFixture.h"

#include <chrono>
#include <future>
#include <thread>

namespace vidmorph {

namespace {

using namespace vidmorph::test;
using namespace std::chrono_literals;

TOptions With(TOptions options, const TOptions& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// What a run leaves that must not depend on where its steps ran.
struct TRunResult {
    std::string Error;
    int DupFrames = 0;
    int DropFrames = 0;
    int64_t VideoSize = 0;
    int64_t AudioSize = 0;
    std::vector<std::pair<int, std::string>> Logs; // without progress lines, which carry the speed
    TFileFacts Facts;
};

class PipelineTest : public ConversionTest {
protected:
    TRunResult Run(bool pipelined, const std::string& input, const TOptions& options, const std::string& suffix)
    {
        SetUp();
        logs.clear();
        engine.Verbose = 3;
        engine.PipelinedStages = pipelined;
        TRunResult result;
        const std::string output = OutputPath((pipelined ? "_pipelined" : "_serial") + suffix);
        result.Error = Convert(input.c_str(), {}, output, options);
        result.DupFrames = engine.DupFrames;
        result.DropFrames = engine.DropFrames;
        result.VideoSize = engine.VideoSize;
        result.AudioSize = engine.AudioSize;
        for (const auto& line : logs) {
            if (line.second.rfind("frame=", 0) != 0)
                result.Logs.push_back(line);
        }
        EXPECT_TRUE(ReadFacts(output, result.Facts)) << output;
        return result;
    }
};

struct TPipelineCase {
    const char* Name;
    std::string Input;
    TOptions Options;
    const char* Suffix;
};

void PrintTo(const TPipelineCase& c, std::ostream* os)
{
    *os << c.Name;
}

const TOptions kMpeg4Mp2 {{"vcodec", "mpeg4"}, {"qscale", "3"}, {"acodec", "mp2"}};
const TOptions kX264Aac {{"vcodec", "libx264"}, {"b", "300k"}, {"acodec", "aac"}};

const TPipelineCase kPipelineCases[] = {
    {"repeats", test::MediaPath(kMp4H264Aac), With(kMpeg4Mp2, {{"s", "320x240"}, {"r", "50"}}), ".avi"},
    {"drops_crop_pad", test::MediaPath(kMp4H264Aac),
        With(kMpeg4Mp2, {{"r", "10"}, {"croptop", "16"}, {"s", "160x96"}, {"padtop", "16"}, {"padbottom", "8"}}),
        ".avi"},
    {"crop_only", test::MediaPath(kMp4H264Aac), With(kMpeg4Mp2, {{"cropleft", "32"}}), ".mkv"},
    // The deinterlacer's slice threads are the libraries' own; the
    // ThreadSanitizer build leaves this case out, as it cannot see their
    // synchronisation.
    {"deinterlace_limit", test::MediaPath(kMp4H264Aac),
        With(kMpeg4Mp2, {{"s", "320x240"}, {"deinterlace", ""}, {"t", "1.5"}}), ".mkv"},
    {"variable_rate", GstMediaPath("sync_vfr.mp4"), With(kX264Aac, {{"r", "25"}}), ".mp4"},
    {"video_hole", GstMediaPath("sync_video_hole.mkv"), kX264Aac, ".mp4"},
    {"frame_limit", GstMediaPath("sync_x264_aac.mp4"), With(kX264Aac, {{"vframes", "20"}}), ".mkv"},
};

class PipelineCaseTest : public PipelineTest, public ::testing::WithParamInterface<TPipelineCase> { };

TEST_P(PipelineCaseTest, PipelinedRunWritesWhatASerialRunWrites)
{
    const TPipelineCase& c = GetParam();
    const TRunResult serial = Run(false, c.Input, c.Options, c.Suffix);
    const TRunResult pipelined = Run(true, c.Input, c.Options, c.Suffix);
    ASSERT_EQ(serial.Error, "");
    ASSERT_EQ(pipelined.Error, "");
    EXPECT_EQ(pipelined.DupFrames, serial.DupFrames);
    EXPECT_EQ(pipelined.DropFrames, serial.DropFrames);
    EXPECT_EQ(pipelined.VideoSize, serial.VideoSize);
    EXPECT_EQ(pipelined.AudioSize, serial.AudioSize);
    EXPECT_EQ(pipelined.Logs, serial.Logs);
    ASSERT_EQ(pipelined.Facts.Streams.size(), serial.Facts.Streams.size());
    for (size_t i = 0; i < serial.Facts.Streams.size(); ++i) {
        const TStreamFacts& a = serial.Facts.Streams[i];
        const TStreamFacts& b = pipelined.Facts.Streams[i];
        EXPECT_EQ(b.Packets, a.Packets) << "stream " << i;
        EXPECT_DOUBLE_EQ(b.Start, a.Start) << "stream " << i;
        EXPECT_DOUBLE_EQ(b.End, a.End) << "stream " << i;
        EXPECT_EQ(b.Width, a.Width) << "stream " << i;
        EXPECT_EQ(b.Height, a.Height) << "stream " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, PipelineCaseTest, ::testing::ValuesIn(kPipelineCases),
    [](const ::testing::TestParamInfo<TPipelineCase>& info) { return std::string(info.param.Name); });

// A run in a worker, paused once it has written some pictures: nothing more
// is written while it stays paused. Resumed it finishes; stopped it still
// ends its file with a trailer.
TEST_F(PipelineTest, PauseHoldsTheStagesAndStopStillEndsTheFile)
{
    for (const bool resume : {true, false}) {
        SCOPED_TRACE(resume ? "resume" : "stop");
        SetUp();
        engine.PipelinedStages = true;
        engine.ProgressIntervalUs = 20000;
        std::promise<void> paused;
        std::promise<void> terminated;
        bool pausing = true;
        engine.ProgressCallback = [&](TCustomFFmpeg* sender, int, int, int64_t, float, float, int64_t, int64_t) {
            if (pausing && sender->VideoSize > 0) {
                pausing = false;
                sender->Pause();
                paused.set_value();
            }
        };
        engine.TerminateCallback = [&](TCustomFFmpeg*) { terminated.set_value(); };
        const std::string output = OutputPath(resume ? "_resume.mkv" : "_stop.mkv");
        std::filesystem::remove(output);
        ASSERT_TRUE(engine.OpenInputFile(GstMediaPath("long_small.mp4")));
        for (const auto& [name, value] : TOptions {{"vcodec", "mpeg4"}, {"acodec", "mp2"}})
            engine.SetOption(name, value);
        ASSERT_TRUE(engine.OpenOutputFile(output));
        ASSERT_NE(engine.Start(true, 3), nullptr);
        engine.Resume();
        ASSERT_EQ(paused.get_future().wait_for(120s), std::future_status::ready);
        // What the stages had already begun settles first, however slowly
        // a busy machine lets them finish it.
        int64_t held = engine.VideoSize;
        for (int quiet = 0, polls = 0; quiet < 20 && polls < 1200; ++polls) {
            std::this_thread::sleep_for(50ms);
            quiet = engine.VideoSize == held ? quiet + 1 : 0;
            held = engine.VideoSize;
        }
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(engine.VideoSize, held);
        EXPECT_FALSE(engine.Terminated);

        if (resume)
            engine.Resume();
        else
            engine.Stop();
        ASSERT_EQ(terminated.get_future().wait_for(300s), std::future_status::ready);
        engine.StopAndWait();
        EXPECT_FALSE(engine.HasError) << engine.ErrorMessage;
        EXPECT_EQ(engine.Finished, resume);
        // A stopped run's file is kept beside the final name.
        const std::string kept = resume ? output : PartialOutputName(output);
        TFileFacts facts;
        ASSERT_TRUE(ReadFacts(kept, facts));
        std::filesystem::remove(PartialOutputName(output));
        const TStreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        if (resume)
            EXPECT_NEAR(video->Packets, 60 * 25, 2);
        else
            EXPECT_GT(video->Packets, 0);
        EXPECT_LT(video->Packets, 60 * 25 + 3);
    }
}

FramePtr GrayPicture(int width)
{
    FramePtr picture(lib::av_frame_alloc());
    picture->width = width;
    picture->height = 2;
    picture->format = AV_PIX_FMT_GRAY8;
    EXPECT_GE(lib::av_frame_get_buffer(picture.get(), 0), 0);
    return picture;
}

TEST_F(PipelineTest, StageTakesPicturesInOrderAndHandsItsFailureToTheRun)
{
    std::vector<int64_t> seen;
    {
        TVideoEncodeStage stage(
            engine,
            [&](AVFrame* picture, const TPictureJob& job) {
                EXPECT_EQ(picture->width, job.FirstPos + 1);
                if (job.FirstPos == 5)
                    throw FFMpegException("Video encoding failed");
                seen.push_back(job.FirstPos);
                return job.Count;
            },
            2);
        std::string failure;
        try {
            for (int64_t position = 0; position < 50; ++position)
                stage.Push(GrayPicture(static_cast<int>(position + 1)).get(), {position, 1, 0, 0});
            stage.Drain();
        } catch (const FFMpegException& e) {
            failure = e.what();
        }
        EXPECT_EQ(failure, "Video encoding failed");
    }
    EXPECT_EQ(seen, (std::vector<int64_t> {0, 1, 2, 3, 4}));
}

// What a stopped run kept from going out is handed back at the drain, once.
TEST_F(PipelineTest, StageCountsTheFramesThatDidNotGoOut)
{
    TVideoEncodeStage stage(
        engine, [](AVFrame*, const TPictureJob& job) { return job.FirstPos < 2 ? job.Count : int64_t {1}; }, 2);
    const FramePtr picture = GrayPicture(2);
    for (int64_t position = 0; position < 4; ++position)
        stage.Push(picture.get(), {position, 5, 0, 0});
    EXPECT_EQ(stage.Drain(), 8);
    EXPECT_EQ(stage.Drain(), 0);
}

// Destroyed with pictures still queued, a stage drops them and ends.
TEST_F(PipelineTest, StageDestroyedWithPicturesQueuedEnds)
{
    std::atomic<int> done {0};
    {
        TVideoEncodeStage stage(
            engine,
            [&](AVFrame*, const TPictureJob& job) {
                std::this_thread::sleep_for(200ms);
                ++done;
                return job.Count;
            },
            3);
        const FramePtr picture = GrayPicture(2);
        for (int64_t position = 0; position < 3; ++position)
            stage.Push(picture.get(), {position, 1, 0, 0});
    }
    EXPECT_LT(done, 3);
}

} // namespace

} // namespace vidmorph
