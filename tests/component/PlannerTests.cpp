// The batch plan: tasks at once and codec threads from the cores, the free
// memory and the tasks' sizes and codecs, and the user's numbers over it.
#include "component/BatchPlanner.h"
#include "component/TaskProfile.h"

#include <gtest/gtest.h>


namespace vidmorph::test {
namespace {

// Checks how a batch planner divides cores and free memory among tasks, and how a task's picture
// size and its copying of streams are read from an output record. Most planner tests build
// profiles by hand, hand them over with a machine and the user's choice, and start tasks by index
// until one is refused. The planner remembers what runs: a started task holds its place until it
// is ended, so the order of the calls decides the results. The profile tests at the end need no
// planner and work from records alone.
TTaskProfile Clip(int width, int height, int64_t seconds, std::string encoder = "libx264")
{
    TTaskProfile task;
    task.Width = width;
    task.Height = height;
    task.OutWidth = 640;
    task.OutHeight = 360;
    task.DurationMs = seconds * 1000;
    task.Decoder = "h264";
    task.Encoder = std::move(encoder);
    return task;
}

// Starts tasks in order while the plan lets them; their threads.
std::vector<int> StartAll(TBatchPlanner& planner, int count)
{
    std::vector<int> threads;
    for (int i = 0; i < count; ++i) {
        const std::optional<int> t = planner.Start(i);
        // An empty optional is a refusal, while a contained 0 is a start that leaves the thread
        // count to the libraries. Stopping at the first refusal makes the length of the result the
        // number of tasks running.
        if (!t)
            break;
        threads.push_back(*t);
    }
    return threads;
}

// Eight cores and 16000 MiB free, roomy enough that the cores, not the memory, decide the plans
// made with it.
constexpr TMachine EightCores {8, 16000};

// Each holds one core and gets two threads, which take up the cores of a
// task beside it once that one ends.
TEST(BatchPlan, ManyTasksRunSideBySideEachHoldingOneCore)
{
    TBatchPlanner planner(EightCores, {}, std::vector<TTaskProfile>(24, Clip(1280, 720, 15)));
    // Eight tasks fill the eight cores at one each, so the ninth of the 24 is refused and the list
    // ends with eight entries of 2.
    EXPECT_EQ(StartAll(planner, 24), std::vector<int>(8, 2));
    const TPlanSummary summary = planner.Summary();
    EXPECT_EQ(summary.Running, 8);
    EXPECT_EQ(PlanText(summary), "Auto: 8 tasks at once, 2 codec threads each (8 cores, 16000 MiB free)");
}

TEST(BatchPlan, AnEndingTaskLetsTheNextStart)
{
    TBatchPlanner planner(EightCores, {}, std::vector<TTaskProfile>(10, Clip(1280, 720, 15)));
    // Starts tasks 0 to 7 and is refused at 8, which leaves 8 and 9 waiting.
    StartAll(planner, 10);
    EXPECT_FALSE(planner.Start(8));
    planner.End(3);
    // Ending task 3 frees one place. Task 8 takes it, so 9 is refused again just below.
    EXPECT_EQ(planner.Start(8), 2);
    EXPECT_FALSE(planner.Start(9));
    EXPECT_FALSE(planner.Start(8)) << "a task starts once";
}

TEST(BatchPlan, ALoneTaskGetsTheCoresItCanUse)
{
    TBatchPlanner big(EightCores, {}, {Clip(1280, 720, 60)});
    // The value is compared inside the optional, so a refusal would fail here and not pass for 0.
    EXPECT_EQ(big.Start(0), 0) << "alone with every core, the libraries choose";
    EXPECT_EQ(PlanText(big.Summary()), "Auto: 1 task at once, codec threads as many as cores (8 cores, 16000 MiB free)");
    TTaskProfile small = Clip(320, 240, 10, "mpeg4");
    small.OutWidth = small.OutHeight = 0;
    small.Decoder = "mpeg4";
    TBatchPlanner light(EightCores, {}, {small});
    EXPECT_EQ(light.Start(0), 1) << "a small mpeg4 task gains nothing from more threads";
}

TEST(BatchPlan, AHeavyTaskGetsMoreThreadsThanTheLightOnesBesideIt)
{
    TTaskProfile heavy = Clip(1920, 1080, 600, "libx265");
    heavy.OutWidth = 1920;
    heavy.OutHeight = 1080;
    heavy.Decoder = "hevc";
    std::vector<TTaskProfile> tasks {heavy};
    // The light tasks go behind the heavy one, so index 0 of the threads belongs to the heavy task
    // and 1 to 4 to the light ones.
    tasks.insert(tasks.end(), 4, Clip(640, 360, 10, "mpeg4"));
    TBatchPlanner planner(EightCores, {}, tasks);
    const std::vector<int> threads = StartAll(planner, 5);
    // Stops the test when a task was refused, since the checks below index the list.
    ASSERT_EQ(threads.size(), 5U);
    EXPECT_GE(threads[0], 4);
    EXPECT_LE(threads[0], 8);
    for (size_t i = 1; i < threads.size(); ++i)
        EXPECT_LE(threads[i], 2) << "a light task holds one core";
}

TEST(BatchPlan, TheLastTasksOfABatchShareTheCores)
{
    TBatchPlanner planner(EightCores, {}, std::vector<TTaskProfile>(2, Clip(1280, 720, 30)));
    // Two tasks on eight cores hold 8 / 2 = 4 each and get two threads per held core, so 8. This
    // is the same ratio as one core and two threads in a full batch.
    EXPECT_EQ(StartAll(planner, 2), (std::vector<int> {8, 8})) << "four cores held each";
}

TEST(BatchPlan, FreeMemoryLimitsTheTasksAtOnce)
{
    const TTaskProfile task = Clip(1920, 1080, 30);
    // Taking the planner's own estimate for one thread keeps the test valid when the formula
    // changes; free memory is then set to three such tasks.
    const int64_t each = TBatchPlanner::MemoryMiB(task, 1);
    TBatchPlanner planner({8, each * 3}, {}, std::vector<TTaskProfile>(8, task));
    const size_t started = StartAll(planner, 8).size();
    EXPECT_GE(started, 1U);
    // Allows eight tenths of the free memory plus one task: 2.4 + 1 = 3.4 times the estimate, so
    // at most three tasks may have started.
    EXPECT_LE(static_cast<int64_t>(started) * each, each * 3 * 8 / 10 + each);
    EXPECT_LT(started, 8U);
    // With 1 MiB free no task fits, yet the first must start or the batch would never move.
    TBatchPlanner tiny({8, 1}, {}, std::vector<TTaskProfile>(2, task));
    EXPECT_EQ(StartAll(tiny, 2).size(), 1U) << "one task always runs";
}

TEST(BatchPlan, MemoryEstimateGrowsWithPicturesAndThreads)
{
    const TTaskProfile sd = Clip(640, 360, 10);
    TTaskProfile hd = Clip(1920, 1080, 10);
    hd.OutWidth = 1920;
    hd.OutHeight = 1080;
    EXPECT_LT(TBatchPlanner::MemoryMiB(sd, 1), TBatchPlanner::MemoryMiB(hd, 1));
    EXPECT_LT(TBatchPlanner::MemoryMiB(hd, 1), TBatchPlanner::MemoryMiB(hd, 8));
    TTaskProfile copy = hd;
    copy.VideoCopied = true;
    // Copied video must cost less even with the larger picture and eight threads than a small
    // picture encoded with one.
    EXPECT_LT(TBatchPlanner::MemoryMiB(copy, 8), TBatchPlanner::MemoryMiB(sd, 1));
}

TEST(BatchPlan, TheUsersNumbersWin)
{
    const std::vector<TTaskProfile> tasks(24, Clip(1280, 720, 15));
    struct Case {
        TPlanChoice Choice;
        std::vector<int> Threads;
        std::string Text;
    };
    // A missing number is worked out from the given one: 4 tasks get 8 / 4 = 2 cores and so 4
    // threads each, while 2 threads each allow 8 / 2 = 4 tasks. A thread count of 0 takes every
    // core, which leaves room for one task. "Auto" disappears from the text only when both numbers
    // are the user's.
    const Case cases[] = {
        {{4, std::nullopt}, std::vector<int>(4, 4), "Auto: 4 tasks at once, 4 codec threads each (8 cores)"},
        {{std::nullopt, 2}, std::vector<int>(4, 2), "Auto: 4 tasks at once, 2 codec threads each (8 cores)"},
        {{std::nullopt, 0}, std::vector<int>(1, 0), "Auto: 1 task at once, codec threads as many as cores (8 cores)"},
        {{3, 5}, std::vector<int>(3, 5), "3 tasks at once, 5 codec threads each (8 cores)"},
        {{1, std::nullopt}, std::vector<int>(1, 0), "Auto: 1 task at once, codec threads as many as cores (8 cores)"},
        {{2, std::nullopt}, std::vector<int>(2, 8), "Auto: 2 tasks at once, 8 codec threads each (8 cores)"},
    };
    for (const Case& c : cases) {
        // Free memory of 0 sets no limit and is left out of the text, unlike the 1 MiB above,
        // which held the batch to one task.
        TBatchPlanner planner({8, 0}, c.Choice, tasks);
        // The preview is asked before any start and must already give the number that will run.
        EXPECT_EQ(planner.Preview().Running, static_cast<int>(c.Threads.size()));
        EXPECT_EQ(StartAll(planner, 24), c.Threads);
        EXPECT_EQ(PlanText(planner.Summary()), c.Text);
    }
}

TEST(TaskProfile, OutputRecordAndItsExtraOptionsSetSizeAndCodec)
{
    TTaskProfile source;
    source.Width = 1280;
    source.Height = 720;
    TOutputOptions output;
    output.FrameSize = "640x360";
    output.VideoCodec = "libx264";
    TTaskProfile task = TaskProfileOf(source, output);
    EXPECT_EQ(task.OutWidth, 640);
    EXPECT_EQ(task.OutHeight, 360);
    EXPECT_EQ(task.Encoder, "libx264");
    EXPECT_FALSE(task.VideoCopied);

    output.FrameSize = "Same as source file";
    // The record still says libx264 and names no size in figures, so both 320x240 and the copying
    // can come only from these lines.
    output.ExtOptions = "s=320x240\nvcodec=copy";
    task = TaskProfileOf(source, output);
    EXPECT_EQ(task.OutWidth, 320);
    EXPECT_TRUE(task.VideoCopied);

    output.ExtOptions = "vn=1";
    EXPECT_TRUE(TaskProfileOf(source, output).NoVideo);
}

// Whether a task may run on the copy set of libraries: a wrong "yes" fails
// the task, a wrong "no" only costs memory.
TEST(TaskProfile, CopiesEveryStreamOnlyWhenVideoAndAudioAreCopiedOrDropped)
{
    // Video and audio must each be copied or dropped, whichever way that is said. In the sixth row
    // vn=1 drops the video, so its libx264 no longer matters and the copied audio is enough. An
    // empty codec name does not count as a copy.
    const struct {
        const char* VideoCodec;
        const char* AudioCodec;
        bool DisableAudio;
        const char* ExtOptions;
        bool ExtOverRecords;
        bool Copies;
    } cases[] = {
        {"copy", "copy", false, "", true, true},
        {"libx264", "aac", false, "vcodec=copy\nacodec=copy", true, true},
        {"copy", "", true, "", true, true},
        {"copy", "aac", false, "", true, false},
        {"", "", false, "", true, false},
        {"libx264", "copy", false, "vn=1", true, true},
        {"copy", "copy", false, "acodec=aac", true, false},
        // Options read as the engine reads them, whatever the line breaks.
        {"libx264", "aac", false, "vcodec=copy\r\nacodec=copy\r\n", true, true},
        // The window's records count over the extra options.
        {"libx264", "aac", false, "vcodec=copy\nacodec=copy", false, false},
        {"copy", "copy", false, "acodec=aac", false, true},
    };
    for (const auto& c : cases) {
        TOutputOptions output;
        output.VideoCodec = c.VideoCodec;
        output.AudioCodec = c.AudioCodec;
        output.DisableAudio = c.DisableAudio;
        output.ExtOptions = c.ExtOptions;
        EXPECT_EQ(CopiesEveryStream(output, c.ExtOverRecords), c.Copies)
            << c.VideoCodec << "/" << c.AudioCodec << " " << c.ExtOptions << " " << c.ExtOverRecords;
    }
}

} // namespace
} // namespace vidmorph::test
