#pragma once
// The previewer: shows the pictures a task is about to encode, at most once
// per preview interval, with the picture's time as the caption. The window
// itself belongs to the window toolkit, which supplies it through
// SetPreviewWindowFactory; this part decides what is shown and when.
#include "engine/Bitmap.h"
#include "engine/BitmapConverter.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vidmorph {

class TPreviewer;

// The preview window, as the toolkit implements it.
class TPreviewWindow {
public:
    virtual ~TPreviewWindow() = default;
    // Called on the engine's worker thread. Runs the showing on the window's
    // thread (directly when already there) and returns once it has run, so
    // the bitmap does not change while it is drawn. A window thread may be
    // waiting for the worker to end: once previewer.Stopping() is true the
    // hand-over is given up. The showing: create and show the
    // window on the first call, set the caption to previewer.Caption(), draw
    // previewer.Bitmap(). The bitmap may change or go once Show has
    // returned: a window that repaints later keeps its own copy. The user's
    // close request calls previewer.Close().
    // The destructor may run on any thread and must close the window on the
    // window's thread.
    virtual void Show(const TPreviewer& previewer) = 0;
};

using TPreviewWindowFactory = std::function<std::unique_ptr<TPreviewWindow>(TPreviewer& previewer)>;

// Installed once by a program that has a window; without one, a task's
// preview switches itself off at its first picture.
void SetPreviewWindowFactory(TPreviewWindowFactory factory);

// "N/A" for a missing time stamp, otherwise hours (not limited to two
// digits), minutes, seconds and milliseconds.
std::string PreviewCaption(int64_t ptsUs);

class TPreviewer {
public:
    TPreviewer() = default;
    ~TPreviewer();
    TPreviewer(const TPreviewer&) = delete;
    TPreviewer& operator=(const TPreviewer&) = delete;

    // False once the window was closed, or when there is no window.
    bool Preview(const TBitmap& bitmap, int frameNumber, int64_t pts);
    // The window's close request; never undone.
    void Close() { closed_ = true; }
    bool Closed() const { return closed_; }
    // The run's stop request, which whoever waits for the worker sets first.
    void SetStopFlag(const std::atomic<bool>* stopRequested) { stopRequested_ = stopRequested; }
    bool Stopping() const { return stopRequested_ && *stopRequested_; }

    const TBitmap* Bitmap() const { return bitmap_; }
    int FrameNumber() const { return frameNumber_; }
    int64_t PTS() const { return pts_; }
    std::string Caption() const { return PreviewCaption(pts_); }

private:
    std::atomic<bool> closed_ {false}; // written on the window's thread
    const std::atomic<bool>* stopRequested_ = nullptr;
    const TBitmap* bitmap_ = nullptr;
    int frameNumber_ = 0;
    int64_t pts_ = 0;
    std::unique_ptr<TPreviewWindow> window_;
};

// An engine's preview state. The previewer is shared between the worker
// that shows pictures and whoever switches the preview off, so that it is
// freed by the last of them.
struct TPreviewState {
    TBitmapConverter Converter;
    std::shared_ptr<TPreviewer> Previewer; // changed under PreviewLock
    int64_t LastPreviewTime = 0;           // wall clock, microseconds
    // The wall clock in microseconds; tests give their own.
    std::function<int64_t()> Clock;
};

void ResetPreviewState(TPreviewState& state);

} // namespace vidmorph
