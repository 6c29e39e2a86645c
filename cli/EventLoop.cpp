/*
 * Keeps callbacks with their due times under one mutex: other threads add them, and the thread in
 * Run takes each out when due and calls it.
 */
#include "cli/EventLoop.h"

#include <algorithm>

namespace vidmorph::cli {

void TEventLoop::Post(int delayMs, std::function<void()> callback)
{
    std::lock_guard lock(mutex_);
    entries_.push_back({Clock::now() + std::chrono::milliseconds(delayMs), std::move(callback)});
    wake_.notify_all();
}

void TEventLoop::Quit()
{
    std::lock_guard lock(mutex_);
    quit_ = true;
    wake_.notify_all();
}

void TEventLoop::Run(const std::function<void()>& poll, int pollMs)
{
    std::unique_lock lock(mutex_);
    while (!quit_) {
        // Unlocked during poll, as during a callback below, because either may call Post or Quit,
        // which lock this mutex.
        lock.unlock();
        poll();
        lock.lock();
        if (quit_)
            break;
        // Earliest first; among equal times, the one posted first.
        auto next = std::min_element(
            entries_.begin(), entries_.end(), [](const TEntry& a, const TEntry& b) { return a.Due < b.Due; });
        const auto pollDue = Clock::now() + std::chrono::milliseconds(pollMs);
        if (next == entries_.end() || next->Due > Clock::now()) {
            wake_.wait_until(lock, next == entries_.end() ? pollDue : std::min(next->Due, pollDue));
            continue;
        }
        auto callback = std::move(next->Callback);
        // Erased before unlocking: a Post from another thread could grow the vector and make next
        // invalid.
        entries_.erase(next);
        lock.unlock();
        callback();
        lock.lock();
    }
}

} // namespace vidmorph::cli
