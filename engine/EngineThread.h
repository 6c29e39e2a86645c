#pragma once
#include "engine/FFmpeg.h"

#include <functional>
#include <thread>

namespace vidmorph {

// A worker owned by its engine. The body starts at once; a run that must
// start suspended waits inside the body (see TCustomFFmpeg::WaitWhilePaused).
// Destruction joins the thread, or detaches it when the thread destroys its
// own engine from a termination callback.
class TFFmpegThread {
public:
    TFFmpegThread(TConvertPriority priority, std::function<void()> body);
    virtual ~TFFmpegThread();
    TFFmpegThread(const TFFmpegThread&) = delete;
    TFFmpegThread& operator=(const TFFmpegThread&) = delete;

    std::thread::id ThreadID() const { return thread_.get_id(); }

private:
    std::thread thread_;
};

// Delivers the termination of an engine that never ran, from its own thread
// at idle priority.
class TDoTerminateThread : public TFFmpegThread {
public:
    explicit TDoTerminateThread(TCustomFFmpeg& engine);
};

// Maps 0 idle .. 3 normal onto the calling thread's scheduling: idle uses the
// idle policy, lowest and lower raise the nice value; where the system
// refuses, the thread silently keeps its normal priority.
void ApplyThreadPriority(TConvertPriority priority);

} // namespace vidmorph
