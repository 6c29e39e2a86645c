// Task children started ahead of their tasks, played by small shell
// scripts: the one started ahead takes the task, a dead one is replaced, and
// those never used are ended when the batch needs no more.
#include "component/ChildTasks.h"
#include "component/WarmChildren.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

// Each child's script and the hint it was started with, in order.
struct TStarts {
    std::vector<std::string> Scripts;
    std::vector<bool> Hints;
    TWarmChildren::TCommand Command()
    {
        return [this](bool copiesOnly) {
            Hints.push_back(copiesOnly);
            const std::string script = Scripts.at(std::min(Hints.size(), Scripts.size()) - 1);
            return std::vector<std::string> {"/bin/sh", "-c", script};
        };
    }
};

std::vector<std::string> LinesOf(TChildProcess& child)
{
    std::vector<std::string> lines;
    while (child.ReadLines([&](const std::string& line) { lines.push_back(line); })) {
    }
    return lines;
}

class WarmChildren : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("warm_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        unused = (dir / "unused").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    // Answers its request, or notes that its input ended without one.
    std::string Waiter() const { return "read line || { echo x >> '" + unused + "'; exit 0; }; echo \"ran $line\""; }
    fs::path dir;
    std::string unused;
};

// Runs one task a time, task i copying only when copies[i]; each task's
// lines and outcome by index.
struct TRun {
    std::map<int, std::vector<std::string>> Lines;
    std::map<int, TChildOutcome> Outcomes;
};

TRun RunTasks(TWarmChildren& warm, const std::vector<bool>& copies)
{
    TRun run;
    TBatchPlanner planner({8, 0}, {1, 1}, std::vector<TTaskProfile>(copies.size()));
    TChildTaskRunner runner(std::move(planner), 0,
        {[&](int index, const std::string& line) {
             run.Lines[index].push_back(line);
             return false;
         },
            [&](int index, const TChildOutcome& outcome) { run.Outcomes[index] = outcome; }, [](int) {}, nullptr, nullptr},
        0, &warm);
    std::vector<TChildTask> tasks;
    for (int i = 0; i < static_cast<int>(copies.size()); ++i)
        tasks.push_back({i, nullptr, [i](int) { return "task" + std::to_string(i); }, copies[size_t(i)]});
    runner.Run(std::move(tasks), [] { return 0; });
    return run;
}

void ExpectEachTaskRan(const TRun& run, int count)
{
    ASSERT_EQ(static_cast<int>(run.Outcomes.size()), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(run.Lines.at(i), std::vector<std::string> {"ran task" + std::to_string(i)});
        EXPECT_FALSE(run.Outcomes.at(i).End.Signalled);
        EXPECT_EQ(run.Outcomes.at(i).End.Code, 0);
    }
}

TEST_F(WarmChildren, EachStartingTaskTakesAWaitingChildAndLeavesOneForTheNext)
{
    TStarts starts {{Waiter()}, {}};
    TWarmChildren warm(starts.Command());
    warm.StartOne(true);
    ExpectEachTaskRan(RunTasks(warm, {false, false, true}), 3);
    // The one started ahead, then one for each next task with its hint.
    EXPECT_EQ(starts.Hints, (std::vector<bool> {true, false, true}));
    EXPECT_FALSE(fs::exists(unused));
}

TEST_F(WarmChildren, ChildrenNoTaskNeededAreEndedWhenEveryTaskHasStarted)
{
    TStarts starts {{Waiter()}, {}};
    TWarmChildren warm(starts.Command());
    for (int i = 0; i < 3; ++i)
        warm.StartOne(true);
    ExpectEachTaskRan(RunTasks(warm, {false}), 1);
    EXPECT_EQ(starts.Hints.size(), 3u);
    EXPECT_EQ(warm.Waiting(), 0u);
    // Both saw their input end and exited before the run returned.
    ASSERT_TRUE(fs::exists(unused));
    EXPECT_EQ(fs::file_size(unused), 4u);
}

TEST_F(WarmChildren, AChildThatDiedWhileWaitingIsReplacedAndTheTaskStillRuns)
{
    TStarts starts {{"exit 3", Waiter()}, {}};
    TWarmChildren warm(starts.Command());
    warm.StartOne(false);
    // Until the waiting child has died; it stays for the pool to reap.
    siginfo_t info {};
    ASSERT_EQ(::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT), 0);

    std::unique_ptr<TChildProcess> child = warm.Hand("the task", true);
    EXPECT_EQ(LinesOf(*child), std::vector<std::string> {"ran the task"});
    EXPECT_EQ(child->Wait().Code, 0);
    EXPECT_EQ(starts.Hints, (std::vector<bool> {false, true}));
    EXPECT_FALSE(fs::exists(unused));
}

} // namespace
} // namespace vidmorph::test
