// Library log lines through the real libraries' log entry: assembly of
// partial lines per thread, the source prefix, the level filter, the cut,
// and delivery to every component with the task of the logging thread.
#include "FakeTask.h"

#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace vidmorph::test {
namespace {

struct TLine {
    int Index;
    TLogLevel Level;
    std::string Msg;
    bool operator==(const TLine&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TLine& line)
{
    return out << "{" << line.Index << ", " << line.Level << ", \"" << line.Msg << "\"}";
}

class TLogCapture {
public:
    explicit TLogCapture(TCustomFFmpegVCL& component)
    {
        component.OnLog = [this](int index, TLogLevel level, const std::string& msg) {
            std::lock_guard lock(mutex_);
            lines_.push_back({index, level, msg});
        };
    }
    std::vector<TLine> Take()
    {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<TLine> lines_;
};

const char* DemoName(void*)
{
    return "demo";
}

// A library object as the log sees one: its first field is its class.
struct TDemoContext {
    const AVClass* Class;
};

class LogRoutingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
        InstallLibraryLogCallback();
    }
    void SetUp() override
    {
        ClearLogLineBuffers();
        LibLogLevel = AV_LOG_DEBUG;
        demoClass.class_name = "demo";
        demoClass.item_name = DemoName;
        demoClass.version = LIBAVUTIL_VERSION_INT;
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[demo @ %08X]",
            static_cast<unsigned>(reinterpret_cast<uintptr_t>(&demoClass) & 0xFFFFFFFFu));
        Prefix = prefix;
    }

    AVClass demoClass {};
    TDemoContext demo {&demoClass};
    std::string Prefix;
    TFFmpegVCL a;
    TLogCapture linesOfA {a};
};

TEST_F(LogRoutingTest, PartialMessagesMakeOneLinePrefixedOnce)
{
    lib::av_log(&demo, AV_LOG_ERROR, "abc");
    EXPECT_TRUE(linesOfA.Take().empty());
    lib::av_log(&demo, AV_LOG_ERROR, "def %d\n", 42);
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llError, Prefix + "abcdef 42"}}));
}

TEST_F(LogRoutingTest, EveryLineFeedEndsALineAndTheRestWaits)
{
    lib::av_log(&demo, AV_LOG_ERROR, "one\r\ntwo\nthr");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llError, Prefix + "one\r"}, {-1, llError, "two"}}));
    lib::av_log(nullptr, AV_LOG_ERROR, "ee\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llError, "three"}}));
    lib::av_log(nullptr, AV_LOG_ERROR, "plain\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llError, "plain"}}));
}

TEST_F(LogRoutingTest, MessagesAboveTheLevelAreDroppedWhole)
{
    LibLogLevel = AV_LOG_INFO;
    lib::av_log(&demo, AV_LOG_DEBUG, "dropped ");
    lib::av_log(&demo, AV_LOG_INFO, "kept\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llInfo, Prefix + "kept"}}));
}

// The component's level decides which library lines come through, and each
// arrives at the matching level of its own.
TEST_F(LogRoutingTest, TheComponentsLevelFiltersLibraryLines)
{
    a.ApplyLogLevel(llInfo);
    lib::av_log(nullptr, AV_LOG_ERROR, "error\n");
    lib::av_log(nullptr, AV_LOG_WARNING, "warning\n");
    lib::av_log(nullptr, AV_LOG_INFO, "x\n");
    lib::av_log(nullptr, AV_LOG_DEBUG, "debug\n");
    EXPECT_EQ(linesOfA.Take(),
        (std::vector<TLine> {{-1, llError, "error"}, {-1, llInfo, "warning"}, {-1, llInfo, "x"}}));

    a.ApplyLogLevel(llAll);
    lib::av_log(nullptr, AV_LOG_DEBUG, "debug\n");
    lib::av_log(nullptr, AV_LOG_TRACE, "trace\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llDebug, "debug"}, {-1, llAll, "trace"}}));

    a.ApplyLogLevel(llQuiet);
    lib::av_log(nullptr, AV_LOG_PANIC, "panic\n");
    lib::av_log(nullptr, AV_LOG_ERROR, "error\n");
    lib::av_log(nullptr, AV_LOG_INFO, "x\n");
    EXPECT_TRUE(linesOfA.Take().empty());
}

// A task's verbosity is on the engine's scale; the libraries must still let
// its lines through.
TEST_F(LogRoutingTest, ATasksVerbosityKeepsLibraryLinesAtItsLevel)
{
    TFFmpeg task;
    task.SetVerbose(1);
    lib::av_log(nullptr, AV_LOG_INFO, "x\n");
    lib::av_log(nullptr, AV_LOG_VERBOSE, "verbose\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llInfo, "x"}}));
    EXPECT_EQ(lib::av_log_get_level(), AV_LOG_INFO);
}

TEST_F(LogRoutingTest, ClearDropsAnUnfinishedLine)
{
    lib::av_log(nullptr, AV_LOG_ERROR, "stale ");
    ClearLogLineBuffers();
    lib::av_log(nullptr, AV_LOG_ERROR, "fresh\n");
    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{-1, llError, "fresh"}}));
}

TEST_F(LogRoutingTest, OverlongLinesAreCutAndLaterLinesStillArrive)
{
    const std::string longText(3000, 'x');
    lib::av_log(nullptr, AV_LOG_ERROR, "%s\n", longText.c_str());
    lib::av_log(nullptr, AV_LOG_ERROR, "next\n");
    const auto lines = linesOfA.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Msg, std::string(MaxLogLineLength, 'x'));
    EXPECT_EQ(lines[1].Msg, "next");
}

TEST_F(LogRoutingTest, EachComponentFindsItsOwnTaskByThread)
{
    TFFmpegVCL b;
    TLogCapture linesOfB {b};
    auto owned = std::make_unique<TFFmpeg>();
    TFFmpeg& taskOfA = *owned;
    a.AddTask(std::make_unique<TFFmpeg>());
    a.AddTask(std::move(owned));

    // The worker lives until the stranger has logged: a finished thread's id
    // may be given to the next thread.
    std::atomic<int> stage {0};
    std::thread worker([&] {
        while (stage == 0)
            std::this_thread::yield();
        lib::av_log(nullptr, AV_LOG_ERROR, "from the worker\n");
        stage = 2;
        while (stage == 2)
            std::this_thread::yield();
    });
    taskOfA.ThreadID = worker.get_id();
    stage = 1;
    while (stage == 1)
        std::this_thread::yield();
    std::thread stranger([] { lib::av_log(nullptr, AV_LOG_ERROR, "from a stranger\n"); });
    stranger.join();
    stage = 3;
    worker.join();

    EXPECT_EQ(linesOfA.Take(), (std::vector<TLine> {{1, llError, "from the worker"}, {-1, llError, "from a stranger"}}));
    EXPECT_EQ(linesOfB.Take(), (std::vector<TLine> {{-1, llError, "from the worker"}, {-1, llError, "from a stranger"}}));
}

// In the owning thread's mode every task runs in the same thread: a line
// belongs to the task that runs now, not to one that finished before it.
TEST_F(LogRoutingTest, OneAfterAnotherInTheOwningThreadEachLineHasItsRunningTask)
{
    TTestLoop loop;
    TFFmpegVCL component {&loop};
    TLogCapture lines {component};
    component.ApplyLogLevel(llError);
    for (int i = 0; i < 2; ++i) {
        auto task = std::make_unique<TFakeTask>(1);
        task->OnStep = [] { lib::av_log(nullptr, AV_LOG_ERROR, "step\n"); };
        component.AddTask(std::move(task));
    }
    component.OnTerminate = [&](int index, bool, bool, const std::string&) {
        if (index == -1)
            loop.Quit();
    };
    component.StartConvert(0);
    ASSERT_TRUE(loop.Run(std::chrono::seconds(120)));
    lib::av_log(nullptr, AV_LOG_ERROR, "after\n");
    EXPECT_EQ(lines.Take(), (std::vector<TLine> {{0, llError, "step"}, {1, llError, "step"}, {-1, llError, "after"}}));
}

// Partial lines of threads that log at the same time stay apart.
TEST_F(LogRoutingTest, ConcurrentThreadsKeepTheirOwnPartialLines)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                lib::av_log(nullptr, AV_LOG_ERROR, "t%d ", t);
                lib::av_log(nullptr, AV_LOG_ERROR, "n%d\n", i);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    const auto lines = linesOfA.Take();
    ASSERT_EQ(lines.size(), 800u);
    std::map<std::string, int> next;
    for (const auto& line : lines) {
        const std::string thread = line.Msg.substr(0, line.Msg.find(' '));
        EXPECT_EQ(line.Msg, thread + " n" + std::to_string(next[thread]++));
    }
}

} // namespace
} // namespace vidmorph::test
