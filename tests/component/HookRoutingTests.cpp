// The output record's hook switches route the task's hook calls to the
// component's events, with the task's index; PreviewOn reaches the tasks
// added while it is set.
#include "component/FFmpegVCL.h"

#include "binding/LibAV.h"
#include "engine/Bitmap.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

// Checks how the component wires a task's hook callbacks and preview flag, without running a
// conversion. The libraries are loaded once for the suite, since Add opens a real media file and a
// real output. The fixture's event handlers note each call and answer with fixed values. The tests
// then call the callbacks stored in the task by hand, and compare both the noted arguments and the
// answers that came back through the reference parameters.
class HookRoutingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directories, which TearDown deletes whole.
        outDir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("hooks_" + std::to_string(::getpid()));
        fs::create_directories(outDir);
        component.OnCustomHook = [this](int index, TBitmap& bitmap, int frameNumber, int64_t pts, bool& update,
                                     bool& stopHook) {
            custom.push_back({index, bitmap.Width, frameNumber, pts});
            update = false;
            stopHook = true;
        };
        component.OnBeforeHook = [this](int index, int64_t pts, THookAction& action) {
            // This event carries no bitmap and no frame number, so both fields are noted as 0.
            before.push_back({index, 0, 0, pts});
            action = haIgnore;
        };
    }
    void TearDown() override { fs::remove_all(outDir); }

    int Add(const TOutputOptions& output)
    {
        const int index = component.AddInput(MediaPath(kMp4H264Aac), nullptr);
        // The checks here are EXPECT, because the ASSERT macros return without a value and cannot
        // be used in a function that returns an int.
        EXPECT_GE(index, 0) << component.LastErrMsg();
        const std::string name = "out" + std::to_string(index) + ".mp4";
        EXPECT_TRUE(component.SetOutput(index, (outDir / name).string(), &output)) << component.LastErrMsg();
        EXPECT_TRUE(component.OpenFilesNow(index)) << component.LastErrMsg();
        return index;
    }

    struct Call {
        int Index, Width, FrameNumber;
        int64_t Pts;
        bool operator==(const Call&) const = default;
    };

    TFFmpegVCL component;
    fs::path outDir;
    std::vector<Call> custom, before;
};

TEST_F(HookRoutingTest, RecordSwitchesChooseTheEvent)
{
    struct Case {
        bool customHook, beforeHook;
        bool routesCustom, routesBefore;
        // The number of hook ranges the task should hold. The record asks for "1-2" in every case,
        // so 0 shows that a switch overrode the ranges, and 1 that they were used.
        size_t ranges;
    } cases[] = {
        {true, true, true, false, 0}, // the custom hook wins
        {false, true, false, true, 0},
        {false, false, false, false, 1}, // then the ranges decide
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.customHook << c.beforeHook);
        TOutputOptions output;
        output.CustomHook = c.customHook;
        output.BeforeHook = c.beforeHook;
        output.VHookRanges = "1-2";
        // A task in front, so the index is not 0 by chance.
        Add({});
        const int index = Add(output);
        TFFmpeg& task = component.Tasks(index);
        EXPECT_EQ(bool(task.CustomHookCallback), c.routesCustom);
        EXPECT_EQ(bool(task.BeforeHookCallback), c.routesBefore);
        EXPECT_EQ(task.HookRanges.size(), c.ranges);
        // Both lists belong to the fixture and outlive a pass of the loop, so calls from the case
        // before must go.
        custom.clear();
        before.clear();
        if (task.CustomHookCallback) {
            TBitmap bitmap(8, 4);
            // The start values are the opposite of what the handler sets, so an answer that got
            // lost on the way back would be noticed.
            bool update = true, stopHook = false;
            task.CustomHookCallback(&task, bitmap, 5, 1234, update, stopHook);
            EXPECT_FALSE(update);
            EXPECT_TRUE(stopHook);
            // The width 8 comes from the bitmap, 5 and 1234 from the call, and the index from the
            // component, as the callback is given only the task.
            EXPECT_EQ(custom, (std::vector<Call> {{index, 8, 5, 1234}}));
        }
        if (task.BeforeHookCallback) {
            THookAction action = haContinue;
            task.BeforeHookCallback(&task, 4321, action);
            EXPECT_EQ(action, haIgnore);
            EXPECT_EQ(before, (std::vector<Call> {{index, 0, 0, 4321}}));
        }
        // Empties the list so that the next case again has its extra task at index 0 and the
        // tested one at 1.
        component.ClearTasks();
    }
}

TEST_F(HookRoutingTest, PreviewOnReachesTasksAddedWhileItIsSet)
{
    const int off = Add({});
    component.PreviewOn = true;
    const int on = Add({});
    component.PreviewOn = false;
    const int offAgain = Add({});
    // Only the lowest bit is compared; other preview flags may have any value. The flag is settled
    // when a task is added: switching PreviewOn later neither sets it on the first task nor clears
    // it on the second.
    EXPECT_EQ(component.Tasks(off).PreviewFlags & 1, 0);
    EXPECT_EQ(component.Tasks(on).PreviewFlags & 1, 1);
    EXPECT_EQ(component.Tasks(offAgain).PreviewFlags & 1, 0);
}

} // namespace
} // namespace vidmorph::test
