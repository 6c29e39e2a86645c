// The task list, the component's properties and the mapping of engine log
// levels onto the component's log event.
#include "FakeTask.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vidmorph::test {
namespace {

// Reads the Index each task stores, in list order, so a stored index that no longer matches its
// position shows up in the comparison.
std::vector<int> Indexes(const TFFmpegList& list)
{
    std::vector<int> indexes;
    for (int i = 0; i < list.Count(); ++i)
        indexes.push_back(list.Items(i).Index);
    return indexes;
}

TEST(TaskList, DeleteRenumbersTheFollowingTasks)
{
    TFFmpegList list;
    TFFmpeg* kept[2] {};
    EXPECT_EQ(list.Add(std::make_unique<TFFmpeg>()), 0);
    // The reference to the array slot lets the loop fill kept. The raw pointer is taken before the
    // move, since owned is null afterwards and the list holds the task.
    for (auto*& task : kept) {
        auto owned = std::make_unique<TFFmpeg>();
        task = owned.get();
        list.Add(std::move(owned));
    }
    list.Delete(0);
    // Three tasks held 0, 1, 2; with the first gone, the other two must read 0, 1 and still be the
    // same objects, not copies.
    EXPECT_EQ(Indexes(list), (std::vector<int> {0, 1}));
    EXPECT_EQ(&list.Items(0), kept[0]);
    EXPECT_EQ(&list.Items(1), kept[1]);
    EXPECT_THROW(list.Items(2), std::out_of_range);
    EXPECT_THROW(list.Delete(-1), std::out_of_range);
}

TEST(TaskList, FindByThreadIDReturnsTheFirstMatch)
{
    TFFmpegList list;
    for (int i = 0; i < 3; ++i)
        list.Add(std::make_unique<TFFmpeg>());
    const auto self = std::this_thread::get_id();
    std::thread other([] { });
    // The id is copied before the join, because a joined std::thread reports only the empty id.
    const auto otherId = other.get_id();
    other.join();
    list.Items(1).ThreadID = self;
    list.Items(2).ThreadID = self;
    list.Items(0).ThreadID = otherId;

    // Tasks 1 and 2 both carry this id, so the lower position wins.
    EXPECT_EQ(list.FindByThreadID(self), &list.Items(1));
    EXPECT_EQ(list.FindByThreadID(otherId), &list.Items(0));
    list.Clear();
    EXPECT_EQ(list.FindByThreadID(self), nullptr);
}

TEST(TaskList, AStageThreadOfARunFindsItsTask)
{
    TFFmpegList list;
    for (int i = 0; i < 2; ++i)
        list.Add(std::make_unique<TFFmpeg>());
    // Task 0 gets the calling thread's id, so a stage id that matched it by mistake would not go
    // unnoticed.
    list.Items(0).ThreadID = std::this_thread::get_id();
    std::promise<void> ended;
    // The thread blocks on the future, so its id stays in use and cannot be given to another
    // thread during the lookups. The promise must be set before the join, or the join would never
    // return.
    std::thread stage([done = ended.get_future()] { done.wait(); });
    const auto stageId = stage.get_id();
    EXPECT_EQ(list.FindByThreadID(stageId), nullptr);
    list.Items(1).AddStageThread(stageId);
    EXPECT_EQ(list.FindByThreadID(stageId), &list.Items(1));
    list.Items(1).RemoveStageThread(stageId);
    EXPECT_EQ(list.FindByThreadID(stageId), nullptr);
    ended.set_value();
    stage.join();
}

TEST(Component, Properties)
{
    TFFmpegVCL component;
    EXPECT_EQ(component.Version(), "2.2c");
    EXPECT_EQ(component.LogLevel(), llInfo);
    EXPECT_EQ(component.ThreadPriority(), 3);
    EXPECT_EQ(component.CodecThreads(), 0);
    // Values below 100 are raised to 100; 101 stays 101, so nothing is rounded to a step.
    const std::pair<int, int> intervals[] = {{50, 100}, {100, 100}, {101, 101}, {500, 500}};
    for (auto [set, read] : intervals) {
        component.ApplyProgressInterval(set);
        EXPECT_EQ(component.ProgressInterval(), read) << set;
    }
}

TEST(Component, EngineLogLevelsMapOntoTheLogEvent)
{
    TFFmpegVCL component;
    auto owned = std::make_unique<TFFmpeg>();
    TFFmpeg& task = *owned;
    // A filler task takes index 0, so the logging task must report 1 rather than a default zero.
    component.AddTask(std::make_unique<TFFmpeg>());
    component.AddTask(std::move(owned));
    std::vector<std::tuple<int, TLogLevel, std::string>> seen;
    component.OnLog = [&](int index, TLogLevel level, const std::string& msg) { seen.emplace_back(index, level, msg); };

    // Every negative level is quiet, and 3 and above all mean llAll.
    const std::pair<int, TLogLevel> cases[] = {
        {-8, llQuiet}, {-1, llQuiet}, {0, llError}, {1, llInfo}, {2, llDebug}, {3, llAll}, {4, llAll}, {7, llAll}};
    for (auto [level, expected] : cases) {
        seen.clear();
        task.Log(level, "line");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], std::make_tuple(1, expected, std::string("line"))) << level;
    }
}

TEST(Component, ClearTasksEmptiesTheListAndTheLastError)
{
    TFFmpegVCL component;
    component.AddTask(std::make_unique<TFFmpeg>());
    component.AddTask(std::make_unique<TFFmpeg>());
    // The remaining task moves from index 1 to 0.
    component.RemoveTask(0);
    ASSERT_EQ(component.TaskCount(), 1);
    EXPECT_EQ(component.Tasks(0).Index, 0);
    component.ClearTasks();
    EXPECT_EQ(component.TaskCount(), 0);
    EXPECT_TRUE(component.LastErrMsg().empty());
}

} // namespace
} // namespace vidmorph::test
