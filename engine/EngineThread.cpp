/*
 * Runs an engine's work on a thread that first sets its own priority and then calls the body.
 */
#include "engine/EngineThread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vidmorph {

void ApplyThreadPriority(TConvertPriority priority)
{
    // On Linux the nice value belongs to a single thread, so the thread id limits the change to
    // this one.
    const pid_t tid = gettid();
    if (priority <= 0) {
        sched_param param {};
        if (sched_setscheduler(tid, SCHED_IDLE, &param) == 0)
            return;
        // Fallback when the idle policy is refused: the weakest nice value.
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 19);
        return;
    }
    if (priority == 1)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
    else if (priority == 2)
        setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 5);
}

TFFmpegThread::TFFmpegThread(TConvertPriority priority, std::function<void()> body)
    : thread_([priority, body = std::move(body)] {
          ApplyThreadPriority(priority);
          body();
      })
{
}

TFFmpegThread::~TFFmpegThread()
{
    if (!thread_.joinable())
        return;
    // A thread cannot join itself, which happens when a termination callback frees the engine.
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else
        thread_.join();
}

TDoTerminateThread::TDoTerminateThread(TCustomFFmpeg& engine)
    : TFFmpegThread(0, [&engine] { engine.DoTerminate(); })
{
}

} // namespace vidmorph
