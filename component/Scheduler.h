#pragma once
// The message loop of the thread that owns a component, as far as the
// component needs it: tasks that run in that thread are begun from its loop,
// after the call that scheduled them has returned.
#include <functional>

namespace vidmorph {

class TScheduler {
public:
    virtual ~TScheduler() = default;
    // Calls callback once, on the owning thread, about delayMs later. May be
    // called from any thread.
    virtual void Post(int delayMs, std::function<void()> callback) = 0;
};

} // namespace vidmorph
