#include "binding/LibAV.h"
#include "engine/EngineThread.h"
#include "engine/FFmpeg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vidmorph;
using namespace std::chrono_literals;

namespace {

// Counts terminations and remembers the thread that delivered the last one.
struct TerminationProbe {
    std::mutex lock;
    std::condition_variable changed;
    int count = 0;
    std::thread::id thread;

    void Attach(TCustomFFmpeg& engine)
    {
        engine.TerminateCallback = [this](TCustomFFmpeg*) {
            std::lock_guard guard(lock);
            ++count;
            thread = std::this_thread::get_id();
            changed.notify_all();
        };
    }

    bool WaitFor(int expected)
    {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 120s, [&] { return count >= expected; });
    }
};

// Stands in for a transcode: works in small steps until stopped, or for a
// given number of steps, honouring pause at every step.
class SteppingEngine : public TCustomFFmpeg {
public:
    ~SteppingEngine() override { StopAndWait(); }

    int steps = 1000000;
    std::atomic<int> stepsDone {0};
    std::function<void(SteppingEngine&)> atStart;
    const char* failure = nullptr;

protected:
    void Transcode() override
    {
        if (atStart)
            atStart(*this);
        if (failure)
            throw FFMpegException(failure);
        for (int i = 0; i < steps && !StopRequested; ++i) {
            WaitWhilePaused();
            ++stepsDone;
            std::this_thread::sleep_for(1ms);
        }
        Finished = !StopRequested;
    }
};

class EngineLifecycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override
    {
        engine.Reset();
        probe.Attach(engine);
        engine.LogCallback = [this](TCustomFFmpeg*, int level, const std::string& text) {
            std::lock_guard guard(logLock);
            logs.emplace_back(level, text);
        };
    }

    void GiveFiles()
    {
        engine.InputFileCount = 1;
        engine.OutputFileCount = 1;
    }

    SteppingEngine engine;
    TerminationProbe probe;
    std::mutex logLock;
    std::vector<std::pair<int, std::string>> logs;
};

TEST_F(EngineLifecycle, StartChecksEndTheEngineWithOneTermination)
{
    struct Case {
        int inputs, outputs;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, "Must supply at least one output file"},
        {1, 0, "Must supply at least one output file"},
        {0, 1, "Must supply at least one input file"},
    };
    for (const auto& c : cases) {
        SteppingEngine failing;
        TerminationProbe terminations;
        terminations.Attach(failing);
        std::vector<std::pair<int, std::string>> lines;
        failing.LogCallback = [&](TCustomFFmpeg*, int level, const std::string& text) { lines.emplace_back(level, text); };
        failing.Reset();
        failing.InputFileCount = c.inputs;
        failing.OutputFileCount = c.outputs;

        EXPECT_EQ(failing.Start(true, 3), nullptr);
        EXPECT_EQ(terminations.count, 1) << c.message;
        EXPECT_TRUE(failing.HasError);
        EXPECT_TRUE(failing.Terminated);
        EXPECT_EQ(failing.ErrorMessage, c.message);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], std::make_pair(-1, std::string(c.message)));
        EXPECT_EQ(failing.OutputFileCount, 0) << "files are closed";
        EXPECT_EQ(failing.InputFileCount, 0);
        // A terminated engine never starts again.
        EXPECT_EQ(failing.Start(false, 3), nullptr);
        EXPECT_EQ(terminations.count, 1);
    }
}

TEST_F(EngineLifecycle, RunInCallerFinishesAndCannotStartAgain)
{
    GiveFiles();
    engine.steps = 3;
    EXPECT_EQ(engine.Start(false, 3), nullptr);
    EXPECT_EQ(probe.count, 1);
    EXPECT_TRUE(engine.Finished);
    EXPECT_FALSE(engine.HasError);
    EXPECT_FALSE(engine.Running);
    EXPECT_EQ(probe.thread, std::this_thread::get_id());

    EXPECT_EQ(engine.Start(true, 3), nullptr);
    EXPECT_EQ(engine.Start(false, 3), nullptr);
    EXPECT_EQ(probe.count, 1);
}

TEST_F(EngineLifecycle, PauseOfARunInTheCallingThreadDoesNothing)
{
    GiveFiles();
    engine.steps = 5;
    engine.atStart = [](SteppingEngine& self) { self.Pause(); };
    engine.Start(false, 3);
    EXPECT_EQ(engine.stepsDone, 5);
    EXPECT_TRUE(engine.Finished);
}

TEST_F(EngineLifecycle, WorkerStartsSuspendedAndRunsOnResume)
{
    GiveFiles();
    engine.steps = 5;
    TFFmpegThread* thread = engine.Start(true, 2);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(engine.Thread(), thread);
    const std::thread::id workerId = thread->ThreadID();
    EXPECT_NE(workerId, std::this_thread::get_id());
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(engine.stepsDone, 0) << "must wait for Resume";

    engine.Resume();
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_EQ(probe.thread, workerId);
    EXPECT_TRUE(engine.Finished);
    EXPECT_EQ(engine.Thread(), nullptr);
}

TEST_F(EngineLifecycle, PausedRunHoldsStillAndStopEndsItUnfinished)
{
    GiveFiles();
    engine.Start(true, 3);
    engine.Resume();
    while (engine.stepsDone < 3)
        std::this_thread::sleep_for(1ms);
    engine.Pause();
    std::this_thread::sleep_for(20ms);
    const int held = engine.stepsDone;
    std::this_thread::sleep_for(50ms);
    EXPECT_LE(engine.stepsDone - held, 1) << "a paused run must not advance";

    engine.Stop();
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_FALSE(engine.Finished);
    EXPECT_FALSE(engine.HasError);
    EXPECT_EQ(probe.count, 1);
}

TEST_F(EngineLifecycle, StopOfASuspendedNeverResumedWorkerStillTerminatesOnce)
{
    GiveFiles();
    ASSERT_NE(engine.Start(true, 3), nullptr);
    engine.Stop();
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_FALSE(engine.Finished);
    engine.Cancel();
    engine.Stop();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.count, 1);
}

TEST_F(EngineLifecycle, CancelBeforeStartDeliversOneTerminationFromAnotherThread)
{
    engine.Cancel();
    engine.Cancel();
    ASSERT_TRUE(probe.WaitFor(1));
    EXPECT_NE(probe.thread, std::this_thread::get_id());
    EXPECT_FALSE(engine.Finished);
    EXPECT_FALSE(engine.HasError);
    GiveFiles();
    EXPECT_EQ(engine.Start(false, 3), nullptr);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(probe.count, 1);
    EXPECT_EQ(engine.stepsDone, 0);
}

TEST_F(EngineLifecycle, ExceptionInTheRunIsLoggedAndEndsItWithError)
{
    GiveFiles();
    engine.failure = "Output file does not contain any stream";
    engine.Start(false, 3);
    EXPECT_EQ(probe.count, 1);
    EXPECT_TRUE(engine.HasError);
    EXPECT_FALSE(engine.Finished);
    EXPECT_EQ(engine.ErrorMessage, "Output file does not contain any stream");
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), std::make_pair(-1, std::string("Output file does not contain any stream")));
}

TEST_F(EngineLifecycle, DestroyingARunningEngineStopsAndWaitsForItsWorker)
{
    TerminationProbe terminations;
    auto running = std::make_unique<SteppingEngine>();
    running->Reset();
    terminations.Attach(*running);
    running->InputFileCount = running->OutputFileCount = 1;
    running->Start(true, 3);
    running->Resume();
    while (running->stepsDone < 2)
        std::this_thread::sleep_for(1ms);
    running.reset();
    EXPECT_EQ(terminations.count, 1);
}

TEST_F(EngineLifecycle, ATerminationCallbackMayFreeItsOwnEngine)
{
    auto* owned = new SteppingEngine();
    owned->Reset();
    owned->InputFileCount = owned->OutputFileCount = 1;
    owned->steps = 2;
    std::mutex lock;
    std::condition_variable done;
    bool freed = false;
    owned->TerminateCallback = [&](TCustomFFmpeg* sender) {
        delete sender;
        std::lock_guard guard(lock);
        freed = true;
        done.notify_all();
    };
    owned->Start(true, 3);
    owned->Resume();
    std::unique_lock guard(lock);
    EXPECT_TRUE(done.wait_for(guard, 120s, [&] { return freed; }));
}

} // namespace
