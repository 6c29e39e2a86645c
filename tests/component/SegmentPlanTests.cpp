// Where a long task is cut into parts, how many, and with how many codec
// threads each; and when it stays whole.
#include "component/SegmentPlan.h"

#include <gtest/gtest.h>

#include <numeric>

namespace vidmorph::test {
namespace {

constexpr TMachine EightCores {8, 16000};

// A 30 fps H.264 source to x264 640x360, with a key frame every keyEvery frames.
TTaskProfile Source(int width, int height, int64_t seconds, int64_t keyEvery)
{
    TTaskProfile task;
    task.Width = width;
    task.Height = height;
    task.OutWidth = 640;
    task.OutHeight = 360;
    task.DurationMs = seconds * 1000;
    task.Decoder = "h264";
    task.Encoder = "libx264";
    task.FrameRate = 30;
    task.FrameCount = seconds * 30;
    for (int64_t frame = 0; frame < task.FrameCount; frame += keyEvery)
        task.KeyFrames.push_back(frame);
    return task;
}

std::vector<int64_t> FirstFrames(const TSegmentPlan& plan)
{
    std::vector<int64_t> frames;
    for (const TSegment& segment : plan.Video)
        frames.push_back(segment.FirstFrame);
    return frames;
}

TEST(SegmentPlan, PartsThreadsAndCuts)
{
    const TTaskProfile j1 = Source(1280, 720, 60, 30);
    TTaskProfile sparseKeys = Source(1280, 720, 60, 299);
    TTaskProfile offsetKeys = Source(1280, 720, 60, 30);
    offsetKeys.KeyFrames = {0, 100, 101, 260, 1000};
    const struct {
        const char* Why;
        TTaskProfile Task;
        TMachine Machine;
        int Tasks;
        TSegmentChoice Choice;
        std::vector<int64_t> Cuts; // first frames; one: whole
        int Threads;
    } cases[] = {
        // Ties go to the earlier key frame.
        {"a lone long task fills the cores", j1, EightCores, 1, {}, {0, 210, 450, 660, 900, 1110, 1350, 1560}, 1},
        {"fewer cores, more threads would not pay", j1, {2, 16000}, 1, {}, {0, 900}, 1},
        {"a short small task stays whole", Source(320, 240, 4, 15), EightCores, 1, {}, {0}, 0},
        {"a task of a batch stays whole", j1, EightCores, 2, {}, {0}, 0},
        {"the user's jobs keep tasks whole", j1, EightCores, 1, {std::nullopt, 1, std::nullopt}, {0}, 0},
        {"the user's threads keep tasks whole", j1, EightCores, 1, {std::nullopt, std::nullopt, 2}, {0}, 0},
        {"--segments 1 is off", j1, EightCores, 1, {1, std::nullopt, std::nullopt}, {0}, 0},
        {"--segments N in a batch, threads from the cores", j1, EightCores, 3, {4, std::nullopt, std::nullopt},
            {0, 450, 900, 1350}, 2},
        {"--segments N with the user's threads", j1, EightCores, 1, {3, std::nullopt, 3}, {0, 600, 1200}, 3},
        {"key frames far apart: one group of pictures a part", sparseKeys, EightCores, 1, {},
            {0, 299, 598, 897, 1196, 1495, 1794}, 1},
        {"cuts at the nearest key frames, none twice", offsetKeys, EightCores, 1, {4, std::nullopt, std::nullopt},
            {0, 260, 1000}, 2},
        {"little memory, fewer parts", j1, {8, 300}, 1, {}, {0, 600, 1200}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Why);
        const TSegmentPlan plan = PlanSegments(c.Task, c.Machine, c.Tasks, c.Choice);
        if (c.Cuts.size() == 1) {
            EXPECT_FALSE(plan.Segmented());
            continue;
        }
        ASSERT_TRUE(plan.Segmented());
        EXPECT_EQ(FirstFrames(plan), c.Cuts);
        EXPECT_EQ(plan.Threads, c.Threads);
        // The parts cover the source once: counted frames up to the next
        // part, the last to the end; durations adding up to the task's.
        for (size_t i = 0; i + 1 < plan.Video.size(); ++i)
            EXPECT_EQ(plan.Video[i].FirstFrame + plan.Video[i].FrameCount, plan.Video[i + 1].FirstFrame);
        EXPECT_EQ(plan.Video.back().FrameCount, 0);
        const int64_t totalMs = std::accumulate(plan.Video.begin(), plan.Video.end(), int64_t(0),
            [](int64_t sum, const TSegment& s) { return sum + s.DurationMs; });
        EXPECT_NEAR(static_cast<double>(totalMs), static_cast<double>(c.Task.DurationMs), plan.Video.size());
    }
}

// Only the source's own frames can be counted into parts, from the key
// frames the probe found.
TEST(SegmentPlan, TasksThatStayWhole)
{
    const TSegmentChoice four {4, std::nullopt, std::nullopt};
    const auto whole = [&](auto change) {
        TTaskProfile task = Source(1280, 720, 60, 30);
        change(task);
        return !PlanSegments(task, EightCores, 1, four).Segmented();
    };
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.KeyFrames.clear(); }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.OutFrameRate = 25; }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.OutFrameRate = -1; }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.Trimmed = true; }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.VideoCopied = true; }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.NoVideo = true; }));
    EXPECT_TRUE(whole([](TTaskProfile& t) { t.FrameRate = 0; }));
    EXPECT_FALSE(whole([](TTaskProfile& t) { t.OutFrameRate = 30; }));
}

// A later part seeks to its first picture, which lies after the file's
// start by the pictures before it and the video's own delay; the first part
// reads from the start as the whole task would.
TEST(SegmentPlan, PartOptions)
{
    TTaskProfile task = Source(1280, 720, 4, 15);
    task.FrameRate = 30000.0 / 1001;
    task.FirstFrameUs = 520000;
    const TSegmentPlan plan = PlanSegments(task, EightCores, 1, {2, std::nullopt, std::nullopt});
    ASSERT_EQ(FirstFrames(plan), (std::vector<int64_t> {0, 60}));
    EXPECT_EQ(InputStartMs(plan.Video[0]), 0);
    EXPECT_EQ(VideoPartOptions(plan.Video[0]), (std::vector<std::string> {"an=1", "vframes=60"}));
    // Past the picture, even where it falls on a whole millisecond: the
    // file may hold its time a tick later.
    EXPECT_EQ(InputStartMs(plan.Video[1]), 520 + 2002 + 1);
    EXPECT_EQ(VideoPartOptions(plan.Video[1]), (std::vector<std::string> {"an=1"}));
    EXPECT_EQ(AudioPartOptions(), (std::vector<std::string> {"vn=1"}));
}

// Parts that run on other machines: about a minute each, nothing cut
// under two minutes.
TEST(SegmentPlan, PartsByDuration)
{
    const struct {
        int64_t DurationMs;
        int Parts;
    } cases[] = {{0, 1}, {60000, 1}, {119999, 1}, {120000, 2}, {209999, 3}, {210000, 4}, {3600000, 60},
        {36000000, 64}};
    for (const auto& c : cases)
        EXPECT_EQ(PartsByDuration(c.DurationMs), c.Parts) << c.DurationMs;
}

} // namespace
} // namespace vidmorph::test
