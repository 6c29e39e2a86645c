#pragma once
// A task whose run simulates a conversion in steps, so that the component's
// threading, control and events can be checked without media.
#include "component/FFmpegVCL.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vidmorph::test {

class TFakeTask : public TFFmpeg {
public:
    // steps < 0: runs until stopped.
    explicit TFakeTask(int steps, bool withFiles = true)
        : steps_(steps)
    {
        InputFileCount = withFiles ? 1 : 0;
        OutputFileCount = withFiles ? 1 : 0;
    }
    ~TFakeTask() override
    {
        // The run calls back into this object: it must be over before the
        // object goes.
        Stop();
        while (Running)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::function<void()> OnStep; // called in the run, each step
    std::string FailWith;         // the run throws this message at its end
    std::atomic<int> StepsDone {0};
    std::atomic<int> SeenCodecThreads {-99};
    std::atomic<int64_t> SeenProgressIntervalUs {0};
    std::thread::id RunThread;

protected:
    void Transcode() override
    {
        RunThread = std::this_thread::get_id();
        SeenCodecThreads = CodecThreadCount;
        SeenProgressIntervalUs = ProgressIntervalUs;
        for (int i = 0; steps_ < 0 || i < steps_; ++i) {
            WaitWhilePaused();
            if (StopRequested)
                break;
            if (OnStep)
                OnStep();
            if (ProgressCallback)
                ProgressCallback(this, i, 25, i * 40, 2.0f, 100.0f, i * 1000, steps_ * 40);
            ++StepsDone;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (!FailWith.empty())
            throw FFMpegException(FailWith);
        Finished = !StopRequested;
    }

private:
    int steps_;
};

// A message loop for the main-thread mode: runs posted callbacks in the
// thread that calls Run, until Quit.
class TTestLoop : public TScheduler {
public:
    void Post(int delayMs, std::function<void()> callback) override
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), std::move(callback)});
        wake_.notify_all();
    }
    void Quit()
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_all();
    }
    // Runs until Quit or the time limit; false when the limit was reached.
    bool Run(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!quit_) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            auto due = std::find_if(queue_.begin(), queue_.end(),
                [](const Entry& e) { return e.Due <= std::chrono::steady_clock::now(); });
            if (due == queue_.end()) {
                wake_.wait_for(lock, std::chrono::milliseconds(5));
                continue;
            }
            auto callback = std::move(due->Callback);
            queue_.erase(due);
            lock.unlock();
            callback();
            lock.lock();
        }
        return true;
    }
    size_t Posted() const
    {
        std::lock_guard lock(mutex_);
        return queue_.size();
    }

private:
    struct Entry {
        std::chrono::steady_clock::time_point Due;
        std::function<void()> Callback;
    };
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Entry> queue_;
    bool quit_ = false;
};

// Every termination event of a component, in order, with its thread.
struct TTermination {
    int Index;
    bool Finished;
    bool Exception;
    std::string Message;
    std::thread::id Thread;
};

class TEventRecorder {
public:
    explicit TEventRecorder(TCustomFFmpegVCL& component)
    {
        component.OnTerminate = [this](int index, bool finished, bool exception, const std::string& message) {
            std::lock_guard lock(mutex_);
            events_.push_back({index, finished, exception, message, std::this_thread::get_id()});
            batchEnded_.notify_all();
        };
    }
    // Until count events have come.
    bool WaitEvents(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        std::unique_lock lock(mutex_);
        return batchEnded_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    bool WaitBatchEnd(std::chrono::milliseconds limit = std::chrono::seconds(120))
    {
        std::unique_lock lock(mutex_);
        return batchEnded_.wait_for(lock, limit, [this] {
            return std::any_of(events_.begin(), events_.end(), [](const TTermination& e) { return e.Index == -1; });
        });
    }
    std::vector<TTermination> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable batchEnded_;
    std::vector<TTermination> events_;
};

} // namespace vidmorph::test
