/*
 * Hands pictures from the run's thread to one worker through a ring of preallocated slots. Push
 * fills the slot behind the last queued one, Run works on the slot at head_ and frees it, and
 * Drain waits for the ring to empty. The ring's indices, the failure and the unsent count are
 * shared under lock_, and a single condition variable announces room, work, emptiness, failure and
 * abandonment.
 */
#include "engine/EncodeStage.h"

#include "engine/FFmpeg.h"

#include <utility>

namespace vidmorph {

TVideoEncodeStage::TVideoEncodeStage(TCustomFFmpeg& engine, TWork work, size_t depth)
    : engine_(engine), work_(std::move(work)), slots_(depth)
{
    for (TSlot& slot : slots_) {
        slot.Picture.reset(lib::av_frame_alloc());
        if (!slot.Picture)
            throw FFMpegException("av_malloc fail");
    }
    thread_ = std::thread([this] { Run(); });
    // Before the first picture: the library lines the stage logs belong to
    // the engine's task.
    engine_.AddStageThread(thread_.get_id());
}

TVideoEncodeStage::~TVideoEncodeStage()
{
    {
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        std::lock_guard lock(lock_);
        abandoned_ = true;
    }
    changed_.notify_all();
    // join() resets the thread's id, so it is read beforehand.
    const std::thread::id id = thread_.get_id();
    thread_.join();
    engine_.RemoveStageThread(id);
    for (TSlot& slot : slots_)
        lib::av_frame_unref(slot.Picture.get());
}

// Called with lock_ held. The failure stays stored, so later calls raise it again.
void TVideoEncodeStage::RethrowFailure()
{
    if (failure_)
        std::rethrow_exception(failure_);
}

void TVideoEncodeStage::Push(const AVFrame* picture, const TPictureJob& job)
{
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return count_ < slots_.size() || failure_; });
    RethrowFailure();
    // The first free slot, wrapping round: with 4 slots, head_ 3 and count_ 2 it is slot 1.
    TSlot& slot = slots_[(head_ + count_) % slots_.size()];
    // When this fails, count_ has not moved and the slot still counts as free.
    if (lib::av_frame_ref(slot.Picture.get(), picture) < 0)
        throw FFMpegException("av_malloc fail");
    slot.Job = job;
    ++count_;
    lock.unlock();
    changed_.notify_all();
}

int64_t TVideoEncodeStage::Drain()
{
    std::unique_lock lock(lock_);
    changed_.wait(lock, [this] { return count_ == 0 || failure_; });
    RethrowFailure();
    // Reading also resets the figure, so no unsent frame is reported twice.
    return std::exchange(unsent_, 0);
}

void TVideoEncodeStage::Run()
{
    for (;;) {
        std::unique_lock lock(lock_);
        changed_.wait(lock, [this] { return count_ > 0 || abandoned_; });
        if (abandoned_)
            return;
        // The slot stays counted until the work is done. Push therefore cannot reuse it while the
        // lock is released, and Drain does not return before the picture is written.
        TSlot& slot = slots_[head_];
        const bool failed = static_cast<bool>(failure_);
        lock.unlock();
        // After a failure the run ends at its next push; what is queued
        // until then is dropped, so that the run never waits for room.
        int64_t sent = 0;
        if (!failed) {
            try {
                // A pause takes hold between pictures, never inside one.
                engine_.WaitWhilePaused();
                sent = work_(slot.Picture.get(), slot.Job);
            } catch (...) {
                lock.lock();
                failure_ = std::current_exception();
                lock.unlock();
            }
        }
        lib::av_frame_unref(slot.Picture.get());
        lock.lock();
        // A job of 3 frames with 1 sent adds 2. A failed or dropped job adds its whole Count,
        // since sent stays 0.
        unsent_ += slot.Job.Count - sent;
        head_ = (head_ + 1) % slots_.size();
        --count_;
        lock.unlock();
        changed_.notify_all();
    }
}

} // namespace vidmorph
