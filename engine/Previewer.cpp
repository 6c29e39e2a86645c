/*
 * Decides for each picture whether it is previewed, converts it to a bitmap and hands it to a
 * window made by the installed factory. PreviewFrame checks the switch and the interval first, so
 * skipped pictures cost no conversion. The previewer creates its window at the first picture and
 * keeps it. PreviewLock guards the flags and the shared previewer pointer, and is released before
 * a window is shown or destroyed.
 */
#include "engine/Previewer.h"

#include "engine/FFmpeg.h"

#include <cstdio>

namespace vidmorph {

namespace {

std::mutex FactoryLock;
TPreviewWindowFactory& WindowFactory()
{
    static TPreviewWindowFactory factory;
    return factory;
}

// The factory runs under FactoryLock, so it must not call SetPreviewWindowFactory itself.
std::unique_ptr<TPreviewWindow> MakePreviewWindow(TPreviewer& previewer)
{
    std::lock_guard lock(FactoryLock);
    return WindowFactory() ? WindowFactory()(previewer) : nullptr;
}

} // namespace

void SetPreviewWindowFactory(TPreviewWindowFactory factory)
{
    std::lock_guard lock(FactoryLock);
    WindowFactory() = std::move(factory);
}

std::string PreviewCaption(int64_t ptsUs)
{
    if (ptsUs == AV_NOPTS_VALUE)
        return "N/A";
    const int64_t seconds = ptsUs / 1000000;
    // For example, 3725042000 gives 3725 seconds and 42 milliseconds: "01:02:05.042".
    char text[64];
    std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d.%.3d", int(seconds / 3600), int(seconds / 60 % 60),
        int(seconds % 60), int(ptsUs % 1000000 / 1000));
    return text;
}

TPreviewer::~TPreviewer() = default;

bool TPreviewer::Preview(const TBitmap& bitmap, int frameNumber, int64_t pts)
{
    if (closed_)
        return false;
    // Only the address is kept, and it is set before Show, which reads the picture through the
    // previewer.
    bitmap_ = &bitmap;
    frameNumber_ = frameNumber;
    pts_ = pts;
    if (!window_)
        window_ = MakePreviewWindow(*this);
    if (!window_)
        return false;
    window_->Show(*this);
    // The user may have closed the window while the picture was being shown.
    return !closed_;
}

void ResetPreviewState(TPreviewState& state)
{
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard lock(PreviewLock);
        previewer.swap(state.Previewer);
    }
    // The window goes before the bitmap it was given.
    previewer.reset();
    ResetConverter(state.Converter);
    state.LastPreviewTime = 0;
}

void TCustomFFmpeg::PreviewFrame(const TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts)
{
    PreviewFrame(picture, width, height, pixFmt, pts, HookFrameCount);
}

void TCustomFFmpeg::PreviewFrame(
    const TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts, int frameNumber)
{
    // The copied pointer keeps the previewer alive even if another thread resets the state
    // meanwhile.
    uint8_t flags = 0;
    std::shared_ptr<TPreviewer> previewer;
    {
        std::lock_guard lock(PreviewLock);
        flags = PreviewFlags;
        previewer = PreviewState.Previewer;
    }
    if (!(flags & 1))
        return;
    const int64_t now = PreviewState.Clock ? PreviewState.Clock() : lib::av_gettime();
    if (now - PreviewState.LastPreviewTime <= PreviewIntervalUs)
        return;
    bool shown = FrameToBitmap(PreviewState.Converter, picture, width, height, pixFmt, *this);
    if (shown) {
        if (!previewer) {
            previewer = std::make_shared<TPreviewer>();
            previewer->SetStopFlag(&StopRequested);
            std::lock_guard lock(PreviewLock);
            // The preview may have been switched off since the flags were read; then the new
            // previewer is not stored and goes when this call ends.
            if (PreviewFlags & 1)
                PreviewState.Previewer = previewer;
        }
        // Waits for the window's thread, so never under the lock.
        shown = previewer->Preview(*PreviewState.Converter.Bitmap, frameNumber, pts);
    }
    // The time was taken before conversion and showing, so the interval runs from start to start
    // and a slow window does not lengthen it.
    PreviewState.LastPreviewTime = now;
    // A failed conversion or a closed window ends this task's preview.
    if (!shown)
        SetPreviewFlags(flags & ~1);
}

} // namespace vidmorph
