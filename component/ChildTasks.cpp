/*
 * Runs a batch from one loop on the caller's thread, so the event callbacks are called between
 * steps and never concurrently. Each pass looks at stop, pause and cancel requests, starts what
 * the planner admits, then polls the children's pipes for up to 100 ms. A task moves from the
 * waiting queue to the running list and leaves it when its pipe ends; only then is the child
 * reaped, its planner slot freed and its outcome reported. Signals sent on the way only hasten
 * that end of the pipe.
 */
#include "component/ChildTasks.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <deque>
#include <list>
#include <memory>
#include <optional>
#include <system_error>

namespace vidmorph {

namespace {

// How often the loop looks at the stop request and the time limits when no
// child writes anything.
constexpr int PollIntervalMs = 100;

} // namespace

// Only marks and kills: the child stays in the list until its pipe ends, and Run then reports it
// with TimedOut set. The mark also keeps later passes from signalling it again.
void TChildTaskRunner::KillWhenSilent(TRunningChild& child) const
{
    if (timeoutS_ <= 0 || child.TimedOut || Clock::now() - child.LastProgress < std::chrono::seconds(timeoutS_))
        return;
    child.TimedOut = true;
    child.Process->Signal(SIGKILL);
}

TChildTaskRunner::TChildTaskRunner(
    TBatchPlanner planner, int timeoutS, TChildTaskEvents events, int stopGraceS, TWarmChildren* warm)
    : planner_(std::move(planner))
    , timeoutS_(timeoutS)
    , stopGraceS_(stopGraceS)
    , events_(std::move(events))
    , warm_(warm)
{
}

// 0: run on; 1: stop; 2: kill.
int TChildTaskRunner::StopLevel(int requests, std::optional<Clock::time_point>& stopSince) const
{
    // With a grace of 10 s, a single request gives 1 for the first ten seconds and 2 from then on;
    // a second request gives 2 at once. The clock starts at the first call that sees a request, so
    // this has to be called on every pass.
    if (requests <= 0)
        return 0;
    if (!stopSince)
        stopSince = Clock::now();
    const bool graceOver = stopGraceS_ > 0 && Clock::now() - *stopSince >= std::chrono::seconds(stopGraceS_);
    return requests >= 2 || graceOver ? 2 : 1;
}

void TChildTaskRunner::StopCancelled(std::deque<TChildTask>& waiting, std::list<TRunningChild>& running) const
{
    if (!events_.Cancelled)
        return;
    // The Cancelled mark limits SIGTERM to one per child. A running child still ends through
    // OnEnd, while a waiting task gets OnSkipped and no OnEnd.
    for (TRunningChild& child : running) {
        if (!child.Cancelled && events_.Cancelled(child.Index)) {
            child.Cancelled = true;
            child.Process->Signal(SIGTERM);
        }
    }
    std::erase_if(waiting, [this](const TChildTask& task) {
        if (!events_.Cancelled(task.Index))
            return false;
        events_.OnSkipped(task.Index);
        return true;
    });
}

void TChildTaskRunner::StartWaiting(std::deque<TChildTask>& waiting, std::list<TRunningChild>& running)
{
    bool started = false;
    while (!waiting.empty()) {
        // Tasks start strictly in queue order: when the planner refuses the front one, none behind
        // it is tried until the next pass.
        const std::optional<int> threads = planner_.Start(waiting.front().Index);
        if (!threads)
            break;
        TChildTask task = std::move(waiting.front());
        waiting.pop_front();
        try {
            running.push_back({task.Index, StartChild(task, *threads), Clock::now()});
            started = true;
        } catch (const std::system_error& e) {
            // The planner already counted this task as running, so its slot must be given back
            // here; no child exists whose end would do it.
            planner_.End(task.Index);
            events_.OnEnd(task.Index, {{}, false, e.what()});
        }
        WarmAhead(waiting);
    }
    // Reported once after the loop, so several starts in one pass give one summary.
    if (started && events_.OnPlan)
        events_.OnPlan(planner_.Summary());
}

std::unique_ptr<TChildProcess> TChildTaskRunner::StartChild(const TChildTask& task, int threads)
{
    if (warm_ && task.Request)
        return warm_->Hand(task.Request(threads), task.CopiesOnly);
    return std::make_unique<TChildProcess>(task.CommandLine(threads));
}

// A task that starts leaves its slot's next task a child that loads its
// libraries while this one runs.
void TChildTaskRunner::WarmAhead(const std::deque<TChildTask>& waiting)
{
    // The children already waiting are taken to cover the first tasks of the queue, so the new one
    // is prepared for the task after them: with one child waiting and three tasks queued, it is
    // started for waiting[1].
    if (warm_ && waiting.size() > warm_->Waiting())
        warm_->StartOne(waiting[warm_->Waiting()].CopiesOnly);
}

void TChildTaskRunner::EndChild(const TRunningChild& child, const TChildOutcome& outcome)
{
    // The slot is freed first, so the planner no longer counts the task when the owner's callback
    // runs.
    planner_.End(child.Index);
    events_.OnEnd(child.Index, outcome);
}

void TChildTaskRunner::Run(std::vector<TChildTask> tasks, const std::function<int()>& stopRequests,
    const std::function<bool()>& paused)
{
    std::deque<TChildTask> waiting(std::make_move_iterator(tasks.begin()), std::make_move_iterator(tasks.end()));
    std::list<TRunningChild> running;
    int requestsSeen = 0;
    std::optional<Clock::time_point> stopSince;
    bool suspended = false;
    while (!waiting.empty() || !running.empty()) {
        const int requests = StopLevel(stopRequests(), stopSince);
        // A stop request overrides a pause. Suspended children therefore get SIGCONT just before
        // the SIGTERM below, which a stopped process could not handle until continued.
        const bool pause = requests == 0 && paused && paused();
        if (pause != suspended) {
            suspended = pause;
            for (TRunningChild& child : running) {
                child.Process->Signal(pause ? SIGSTOP : SIGCONT);
                // Reset on suspending and on resuming, so the time spent suspended never counts as
                // silence.
                child.LastProgress = Clock::now();
            }
        }
        // Each level is signalled once, when first reached; a jump from 0 to 2 sends SIGKILL
        // straight away. Emptying the queue is what keeps any further task from starting.
        if (requests > requestsSeen) {
            requestsSeen = requests;
            for (const TRunningChild& child : running)
                child.Process->Signal(requests == 1 ? SIGTERM : SIGKILL);
            for (const TChildTask& task : waiting)
                events_.OnSkipped(task.Index);
            waiting.clear();
        }
        StopCancelled(waiting, running);
        if (!suspended)
            StartWaiting(waiting, running);
        // Every task has its child: those still waiting for one go now.
        if (warm_ && waiting.empty())
            warm_->EndUnused();
        // Built anew each pass in list order, so entry i belongs to the i-th running child; the
        // list must not change before the loop below is done. revents starts at 0, so an
        // interrupted poll reads as nothing to do.
        std::vector<pollfd> fds;
        for (const TRunningChild& child : running)
            fds.push_back({child.Process->OutputFd(), POLLIN, 0});
        // An interrupting signal ends the wait early; the loop then looks at it.
        ::poll(fds.data(), fds.size(), PollIntervalMs);
        size_t polled = 0;
        // polled advances on every turn, also after an erase, which keeps it in step with the
        // entries built above.
        for (auto child = running.begin(); child != running.end(); ++polled) {
            // Only a pipe with something to read (or its end) is read: a
            // read would block on any other.
            const bool open = fds[polled].revents == 0 || child->Process->ReadLines([&](const std::string& line) {
                if (events_.OnLine(child->Index, line))
                    child->LastProgress = Clock::now();
            });
            if (open) {
                if (!suspended)
                    KillWhenSilent(*child);
                ++child;
                continue;
            }
            // Blocks, but only after the child has closed its output, which normally happens as it
            // exits.
            const TChildEnd end = child->Process->Wait();
            EndChild(*child, {end, child->TimedOut, {}, child->Process->Pid()});
            child = running.erase(child);
        }
    }
}

} // namespace vidmorph
