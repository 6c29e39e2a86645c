#pragma once
// Runs the tasks of a batch each in a child process of its own, a few at a
// time, so that a library abort or hang ends only that child. The owner
// reads the children's lines and decides what they mean; this class only
// starts, watches, stops and reaps.
#include "component/BatchPlanner.h"
#include "component/ChildProcess.h"
#include "component/WarmChildren.h"

#include <chrono>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vidmorph {

struct TChildTask {
    int Index;
    // The child's command line (program first) for so many codec threads.
    std::function<std::vector<std::string>(int codecThreads)> CommandLine;
    // With waiting children: the request line that hands one the task, for
    // so many codec threads (CommandLine is not used then).
    std::function<std::string(int codecThreads)> Request = nullptr;
    bool CopiesOnly = false; // every stream copied or dropped
};

// Why a child's task ended, as far as the process goes.
struct TChildOutcome {
    TChildEnd End;
    bool TimedOut = false;  // killed after no progress for the time limit
    std::string StartError; // not empty: no child was started
    pid_t Pid = -1;         // the child's process id, which names its temporary files
};

struct TChildTaskEvents {
    // One line of a child's output; returns whether it was progress.
    std::function<bool(int index, const std::string& line)> OnLine;
    std::function<void(int index, const TChildOutcome& outcome)> OnEnd;
    // A task the stop reached before it started.
    std::function<void(int index)> OnSkipped;
    // The tasks that run and their threads changed (optional).
    std::function<void(const TPlanSummary& plan)> OnPlan;
    // Whether the owner no longer wants the task (optional): a running one
    // gets SIGTERM as at a stop, a waiting one is skipped.
    std::function<bool(int index)> Cancelled;
};

class TChildTaskRunner {
public:
    // planner: which tasks start when, with how many codec threads, by the
    // task indexes. timeoutS: 0 for no limit. stopGraceS: a stop becomes a
    // kill after this long (0: only a second request kills).
    // warm (optional): children that wait for their tasks; each task that
    // starts takes one and a new one is started for the tasks still waiting,
    // and those left over are ended when the run returns.
    TChildTaskRunner(TBatchPlanner planner, int timeoutS, TChildTaskEvents events, int stopGraceS = 0,
        TWarmChildren* warm = nullptr);
    // Returns when every task has ended. stopRequests() counts the requests
    // to stop: at the first, the running children get SIGTERM (they stop as
    // after Ctrl-C, trailers written) and no other task starts; at the
    // second (or after the grace), they get SIGKILL. While paused() says so (when given), the
    // children are suspended, none starts and no time limit runs.
    void Run(std::vector<TChildTask> tasks, const std::function<int()>& stopRequests,
        const std::function<bool()>& paused = nullptr);

private:
    using Clock = std::chrono::steady_clock;
    struct TRunningChild {
        int Index;
        std::unique_ptr<TChildProcess> Process;
        Clock::time_point LastProgress;
        bool TimedOut = false;
        bool Cancelled = false;
    };

    void KillWhenSilent(TRunningChild& child) const;
    void StopCancelled(std::deque<TChildTask>& waiting, std::list<TRunningChild>& running) const;
    void StartWaiting(std::deque<TChildTask>& waiting, std::list<TRunningChild>& running);
    std::unique_ptr<TChildProcess> StartChild(const TChildTask& task, int threads);
    void WarmAhead(const std::deque<TChildTask>& waiting);
    void EndChild(const TRunningChild& child, const TChildOutcome& outcome);

    int StopLevel(int requests, std::optional<Clock::time_point>& stopSince) const;

    TBatchPlanner planner_;
    const int timeoutS_;
    const int stopGraceS_;
    const TChildTaskEvents events_;
    TWarmChildren* const warm_;
};

} // namespace vidmorph
