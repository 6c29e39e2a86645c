#pragma once
// The command-line front end's message loop: the thread that runs it is the
// component's owning thread. Callbacks posted from any thread run on it once
// they are due; a poll hook runs between them (used for the interrupt).
#include "component/Scheduler.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace vidmorph::cli {

class TEventLoop : public TScheduler {
public:
    void Post(int delayMs, std::function<void()> callback) override;
    // Ends Run after the callback that is running now. Any thread.
    void Quit();
    // Runs due callbacks and calls poll at least every pollMs, until Quit.
    void Run(const std::function<void()>& poll, int pollMs = 20);

private:
    using Clock = std::chrono::steady_clock;
    struct TEntry {
        Clock::time_point Due;
        std::function<void()> Callback;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<TEntry> entries_;
    bool quit_ = false;
};

} // namespace vidmorph::cli
