#pragma once
// The encoding stage of one output video stream: the pictures the run has
// placed are formatted (crop, scale, pad), encoded and written on a thread of
// their own, behind a short queue, while the run's thread reads, decodes and
// places the next ones. Every decision about a picture (which output frames
// it fills) is taken on the run's thread before it is queued, so the stage
// changes when the work happens, never what is written.
#include "engine/LibPtr.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vidmorph {

class TCustomFFmpeg;

// One placed picture: it goes out Count times, at the output frame
// positions from FirstPos on. Quality and FrameNumber are the run's figures
// for it at the time it was placed (the decoder's quality, the hook count).
struct TPictureJob {
    int64_t FirstPos = 0;
    int64_t Count = 0;
    int Quality = 0;
    int FrameNumber = 0;
};

class TVideoEncodeStage {
public:
    // Runs work for each queued picture, in order, on the stage's thread;
    // work returns how many of the job's frames went out (fewer once the
    // run is stopped).
    using TWork = std::function<int64_t(AVFrame* picture, const TPictureJob& job)>;

    TVideoEncodeStage(TCustomFFmpeg& engine, TWork work, size_t depth);
    // Abandons what is still queued and joins the thread.
    ~TVideoEncodeStage();
    TVideoEncodeStage(const TVideoEncodeStage&) = delete;
    TVideoEncodeStage& operator=(const TVideoEncodeStage&) = delete;

    // Queues a reference to the picture; waits while the queue is full.
    // Raises the stage's failure, if it had one, on the caller's thread.
    void Push(const AVFrame* picture, const TPictureJob& job);
    // Waits until everything queued has been written; raises the stage's
    // failure. Returns how many queued frames did not go out since the last
    // drain, which the run counted when it queued them.
    int64_t Drain();

private:
    struct TSlot {
        FramePtr Picture;
        TPictureJob Job;
    };

    void Run();
    void RethrowFailure();

    TCustomFFmpeg& engine_;
    TWork work_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<TSlot> slots_; // a ring; the stage works on slots_[head_] in place
    size_t head_ = 0;
    size_t count_ = 0;
    bool abandoned_ = false;
    int64_t unsent_ = 0;
    std::exception_ptr failure_;
    std::thread thread_; // last: starts once everything above exists
};

} // namespace vidmorph
