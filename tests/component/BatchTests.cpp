// The component's batch: how many tasks run at once, in which thread, and
// the order and content of the termination events, also when the batch is
// stopped or paused.
#include "FakeTask.h"

#include <gtest/gtest.h>

#include <set>

namespace vidmorph::test {
namespace {

using namespace std::chrono_literals;

// Runs batches of fake tasks through the component and judges each one by the termination events
// it raises. The recorder takes over the component's OnTerminate when it is built, so it is
// declared after the component, which in turn needs the loop. A test adds tasks, calls
// StartConvert, and waits for the event with index -1 that marks the end of the batch. It then
// compares the recorded events with the step counts and thread ids the tasks kept. With one or
// more workers the waiting is done on the recorder; with zero workers the test must run the loop
// itself, or no task would start.
class BatchTest : public ::testing::Test {
protected:
    // The reference is taken before the move, because the component owns the task afterwards. It
    // stays usable until that task is removed or the list is cleared. A negative step count makes
    // a task that ends only when stopped.
    TFakeTask& Add(int steps, bool withFiles = true)
    {
        auto task = std::make_unique<TFakeTask>(steps, withFiles);
        TFakeTask& ref = *task;
        component.AddTask(std::move(task));
        return ref;
    }

    // The task indexes of the terminations before the end of the batch, and
    // a check that exactly one end-of-batch event came, last.
    static std::multiset<int> TaskTerminations(const std::vector<TTermination>& events)
    {
        EXPECT_FALSE(events.empty());
        EXPECT_EQ(events.back().Index, -1);
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.Index == -1; }), 1);
        // A multiset ignores the order, which varies with several workers, but keeps duplicates,
        // so a task that terminated twice would show up.
        std::multiset<int> indexes;
        for (const auto& e : events) {
            if (e.Index != -1)
                indexes.insert(e.Index);
        }
        return indexes;
    }

    TTestLoop loop;
    TFFmpegVCL component {&loop};
    TEventRecorder recorder {component};
};

TEST_F(BatchTest, TwoWorkersRunFiveTasksTwoAtATime)
{
    std::atomic<int> running {0};
    std::atomic<int> mostAtOnce {0};
    std::vector<TFakeTask*> tasks;
    for (int i = 0; i < 5; ++i) {
        TFakeTask& task = Add(10);
        task.OnStep = [&] {
            const int now = ++running;
            int seen = mostAtOnce;
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once another thread has stored a value at least as large: with now = 2 and seen = 1,
            // losing to a thread that stored 2 makes seen 2, and 2 > 2 is false.
            while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) { }
            // Keeps each step open long enough for the two workers to overlap; without it the
            // maximum could stay at 1.
            std::this_thread::sleep_for(3ms);
            --running;
        };
        tasks.push_back(&task);
    }
    component.StartConvert(2);
    ASSERT_TRUE(recorder.WaitBatchEnd());

    const auto events = recorder.Events();
    EXPECT_EQ(TaskTerminations(events), (std::multiset<int> {0, 1, 2, 3, 4}));
    EXPECT_EQ(mostAtOnce, 2);
    for (const auto& e : events)
        EXPECT_TRUE(e.Finished && !e.Exception && e.Message.empty()) << e.Index;
    for (TFakeTask* task : tasks)
        EXPECT_NE(task->RunThread, std::this_thread::get_id());
}

TEST_F(BatchTest, ZeroWorkersRunTasksOneAfterAnotherInTheLoopThread)
{
    std::atomic<int> running {0};
    // A plain bool is enough here, since the steps are expected to run in the thread that calls
    // loop.Run.
    bool overlapped = false;
    std::vector<TFakeTask*> tasks;
    for (int i = 0; i < 3; ++i) {
        TFakeTask& task = Add(3);
        // The comparison is done before the |=. A lone step raises running from 0 to 1 and adds
        // false; a step entered inside another would see 2 and leave overlapped true for good.
        task.OnStep = [&] { overlapped |= ++running > 1; --running; };
        tasks.push_back(&task);
    }
    // The capture takes the recorder's handler before the assignment replaces it. The event is
    // recorded first and the loop told to quit after, so the end-of-batch event is in the list
    // when Run returns.
    component.OnTerminate = [&, inner = component.OnTerminate](int index, bool f, bool e, const std::string& m) {
        inner(index, f, e, m);
        if (index == -1)
            loop.Quit();
    };
    component.StartConvert(0);
    // Nothing runs inside StartConvert: the first task waits for the loop.
    EXPECT_EQ(tasks[0]->StepsDone, 0);
    // One callback is queued for three tasks, so the later ones are not posted up front.
    EXPECT_EQ(loop.Posted(), 1u);
    ASSERT_TRUE(loop.Run(20s));

    EXPECT_EQ(TaskTerminations(recorder.Events()), (std::multiset<int> {0, 1, 2}));
    EXPECT_FALSE(overlapped);
    for (TFakeTask* task : tasks) {
        EXPECT_EQ(task->RunThread, std::this_thread::get_id());
        // A default id stands for no thread: the task must not stay tied to the loop thread after
        // its run, as the tasks after it use the same one.
        EXPECT_EQ(task->ThreadID.load(), std::thread::id());
    }
}

TEST_F(BatchTest, EmptyListStartsNothingAndRaisesNoEvent)
{
    for (int threads : {0, 1, 3}) {
        component.StartConvert(threads);
        EXPECT_EQ(loop.Posted(), 0u) << threads;
    }
    // Leaves time for a worker started by mistake to raise its event before the list is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(recorder.Events().empty());
}

TEST_F(BatchTest, StopEndsTheRunningTaskAndTerminatesTheWaitingOnesFromOtherThreads)
{
    // None of these tasks can end by itself, so every termination comes from the stop. The
    // initializers are evaluated left to right, so the pointers are in index order.
    std::vector<TFakeTask*> tasks {&Add(-1), &Add(-1), &Add(-1)};
    component.StartConvert(1);
    // The stop must meet one running task and two waiting ones, so it is held back until the first
    // task has completed a step.
    while (tasks[0]->StepsDone == 0)
        std::this_thread::sleep_for(1ms);
    component.StopConvert();
    ASSERT_TRUE(recorder.WaitBatchEnd());

    const auto events = recorder.Events();
    EXPECT_EQ(TaskTerminations(events), (std::multiset<int> {0, 1, 2}));
    for (const auto& e : events) {
        if (e.Index == -1)
            continue;
        EXPECT_FALSE(e.Finished) << e.Index;
        EXPECT_FALSE(e.Exception) << e.Index;
        EXPECT_NE(e.Thread, std::this_thread::get_id()) << e.Index;
    }
    EXPECT_EQ(tasks[1]->StepsDone, 0);
    EXPECT_EQ(tasks[2]->StepsDone, 0);
}

TEST_F(BatchTest, StopResumesAPausedTask)
{
    TFakeTask& task = Add(-1);
    component.StartConvert(1);
    while (task.StepsDone < 2)
        std::this_thread::sleep_for(1ms);
    component.PauseConvert();
    // A step that had already passed its pause check may still finish and count, so the count is
    // read only after it has had time to settle.
    std::this_thread::sleep_for(20ms);
    const int pausedAt = task.StepsDone;
    // At 2 ms of sleep a step, a run that ignored the pause would move on by several steps in this
    // time.
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(task.StepsDone, pausedAt);

    // The run sits in WaitWhilePaused and looks at StopRequested only after that returns, so the
    // stop has to release the pause as well. Otherwise the batch would never end.
    component.StopConvert();
    ASSERT_TRUE(recorder.WaitBatchEnd());
    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].Index, 0);
    EXPECT_FALSE(events[0].Finished);
}

TEST_F(BatchTest, ResumeContinuesAPausedBatch)
{
    TFakeTask& task = Add(20);
    component.StartConvert(1);
    while (task.StepsDone < 2)
        std::this_thread::sleep_for(1ms);
    component.PauseConvert();
    component.ResumeConvert();
    ASSERT_TRUE(recorder.WaitBatchEnd());
    EXPECT_EQ(task.StepsDone, 20);
    EXPECT_TRUE(recorder.Events().front().Finished);
}

// A task that ends while the batch is paused does not let the next one run.
TEST_F(BatchTest, PauseHoldsTheTaskThatStartsWhilePaused)
{
    std::atomic<bool> stepping {false};
    std::atomic<bool> paused {false};
    TFakeTask& first = Add(1);
    // The only step of the first task lasts until the pause is set. The pause is checked before a
    // step, not after it, so this task still ends while the batch is paused.
    first.OnStep = [&] {
        stepping = true;
        while (!paused)
            std::this_thread::sleep_for(1ms);
    };
    TFakeTask& second = Add(5);
    component.StartConvert(1);
    while (!stepping)
        std::this_thread::sleep_for(1ms);
    component.PauseConvert();
    paused = true;
    while (recorder.Events().empty())
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(second.StepsDone, 0);

    component.ResumeConvert();
    ASSERT_TRUE(recorder.WaitBatchEnd());
    EXPECT_EQ(second.StepsDone, 5);
}

// Tasks that cannot start (ended before, or stopped before the start) still
// end the batch, once, in either mode.
TEST_F(BatchTest, ABatchOfTasksThatCannotStartStillEnds)
{
    Add(2);
    Add(2);
    component.StartConvert(2);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    for (int threads : {2, 1}) {
        // A fresh recorder for each round: the earlier one already holds an end-of-batch event, so
        // waiting on it would return at once.
        TEventRecorder again {component};
        component.StartConvert(threads);
        ASSERT_TRUE(again.WaitBatchEnd(5s)) << threads;
        EXPECT_EQ(TaskTerminations(again.Events()), (std::multiset<int> {})) << threads;
    }

    TEventRecorder inLoop {component};
    component.OnTerminate = [&, inner = component.OnTerminate](int index, bool f, bool e, const std::string& m) {
        inner(index, f, e, m);
        if (index == -1)
            loop.Quit();
    };
    component.StartConvert(0);
    ASSERT_TRUE(loop.Run(5s));
    EXPECT_EQ(TaskTerminations(inLoop.Events()), (std::multiset<int> {}));
}

TEST_F(BatchTest, StopBeforeStartStillEndsTheBatch)
{
    Add(2);
    Add(2);
    component.StopConvert();
    // The stopped tasks terminate from threads of their own; the handler may
    // be replaced only once they have.
    ASSERT_TRUE(recorder.WaitEvents(2));
    TEventRecorder batch {component};
    component.StartConvert(1);
    ASSERT_TRUE(batch.WaitBatchEnd(5s));
    // The indexes are not needed here; the call is made for its checks that one end-of-batch event
    // came, and came last.
    TaskTerminations(batch.Events());
}

// Removing tasks while the batch runs: the removed ones stop and no longer
// count, the rest of the batch goes on and ends once.
TEST_F(BatchTest, RemovingTasksDuringTheBatch)
{
    TFakeTask& running = Add(-1);
    Add(-1);
    TFakeTask& last = Add(3);
    component.StartConvert(1);
    while (running.StepsDone == 0)
        std::this_thread::sleep_for(1ms);
    // The higher index goes first, so that index 0 still means the running task in the next call.
    // After both removals the last task has moved from index 2 to 0, which is the index its
    // termination must carry.
    component.RemoveTask(1);
    component.RemoveTask(0);
    ASSERT_TRUE(recorder.WaitBatchEnd(5s));
    EXPECT_EQ(TaskTerminations(recorder.Events()), (std::multiset<int> {0}));
    EXPECT_EQ(last.StepsDone, 3);
}

TEST_F(BatchTest, ClearingTheTasksDuringTheBatchEndsIt)
{
    // With one worker two tasks are still waiting when the list is cleared, with two workers at
    // least one is. Clearing also empties the list for the next round.
    for (int threads : {1, 2}) {
        TEventRecorder batch {component};
        TFakeTask& running = Add(-1);
        Add(-1);
        Add(-1);
        component.StartConvert(threads);
        while (running.StepsDone == 0)
            std::this_thread::sleep_for(1ms);
        component.ClearTasks();
        ASSERT_TRUE(batch.WaitBatchEnd(5s)) << threads;
        EXPECT_EQ(TaskTerminations(batch.Events()), (std::multiset<int> {})) << threads;
    }
}

// A failed start check or a run ended by an exception reports its message;
// the batch goes on with the next task.
TEST_F(BatchTest, FailuresAreReportedAndTheBatchGoesOn)
{
    Add(3, false);
    TFakeTask& throwing = Add(3);
    // The message is thrown after the three steps and before Finished is set, so the event reports
    // an exception and not a finished run.
    throwing.FailWith = "Broken pipe";
    Add(3);
    std::vector<std::pair<TLogLevel, std::string>> logs;
    component.OnLog = [&](int, TLogLevel level, const std::string& msg) { logs.emplace_back(level, msg); };
    component.ApplyLogLevel(llQuiet);
    component.StartConvert(1);
    ASSERT_TRUE(recorder.WaitBatchEnd());

    const auto events = recorder.Events();
    ASSERT_EQ(events.size(), 4u);
    // One row for each task in list order; a single worker takes them in that order, so event i
    // belongs to task i. The fourth event is the end of the batch.
    const struct {
        bool Finished;
        bool Exception;
        const char* Message;
    } expected[] = {{false, true, "Must supply at least one output file"}, {false, true, "Broken pipe"}, {true, false, ""}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].Index, i);
        EXPECT_EQ(events[i].Finished, expected[i].Finished) << i;
        EXPECT_EQ(events[i].Exception, expected[i].Exception) << i;
        EXPECT_EQ(events[i].Message, expected[i].Message) << i;
    }
    // Even at the quietest level the messages reach the log, as quiet lines.
    EXPECT_EQ(logs, (std::vector<std::pair<TLogLevel, std::string>> {
                        {llQuiet, "Must supply at least one output file"}, {llQuiet, "Broken pipe"}}));
}

TEST_F(BatchTest, StartGivesEachTaskTheComponentsSettings)
{
    component.ApplyProgressInterval(250);
    component.SetCodecThreads(3);
    TFakeTask& task = Add(1);
    component.StartConvert(1);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    EXPECT_EQ(task.SeenCodecThreads, 3);
    // The component takes milliseconds and the task holds microseconds: 250 becomes 250000. The
    // task copies both values at the start of its run, so these are the ones the run really had.
    EXPECT_EQ(task.SeenProgressIntervalUs, 250000);
}

TEST_F(BatchTest, ProgressCarriesTheTaskIndex)
{
    Add(2);
    Add(2);
    // Two workers may call the handler at the same time, and the multiset has no locking of its
    // own.
    std::mutex mutex;
    std::multiset<int> indexes;
    component.OnProgress = [&](int index, int, int, int64_t, float, float, int64_t, int64_t) {
        std::lock_guard lock(mutex);
        indexes.insert(index);
    };
    component.StartConvert(2);
    ASSERT_TRUE(recorder.WaitBatchEnd());
    // Each task reports once for each of its two steps, so both indexes appear twice, whatever the
    // order of the calls.
    EXPECT_EQ(indexes, (std::multiset<int> {0, 0, 1, 1}));
}

} // namespace
} // namespace vidmorph::test
