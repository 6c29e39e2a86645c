// The hook stage of a decoded picture: which pictures the frame-hook modules
// see, and the custom hook that lets the caller paint on the picture.
#include "engine/FFmpeg.h"

namespace vidmorph {

namespace {

bool InRange(const std::pair<int64_t, int64_t>& range, int64_t pts)
{
    return range.first <= pts && pts <= range.second;
}

} // namespace

void TCustomFFmpeg::DecideHookAction(int64_t pts)
{
    if (BeforeHookCallback) {
        // The callback sees the previous picture's action.
        try {
            BeforeHookCallback(this, pts, HookAction);
        } catch (const std::exception& e) {
            Log(0, std::string("Error occurs OnBeforeHook: ") + e.what());
            HookAction = haStop;
        }
        if (HookAction == haStop)
            UsingVhook = 0;
        return;
    }
    if (HookRanges.empty())
        return;
    // The ranges are sorted by their end and pictures come in time order, so
    // the search resumes at the range that matched last.
    HookAction = haIgnore;
    const int last = int(HookRanges.size()) - 1;
    for (int i = HookRangeIndex; i <= last; ++i) {
        if (InRange(HookRanges[i], pts)) {
            HookRangeIndex = i;
            HookAction = haContinue;
            return;
        }
        if (i == last && HookRanges[i].second < pts) {
            HookAction = haStop;
            UsingVhook = 0;
        }
    }
}

void TCustomFFmpeg::RunCustomHook(TPicture& picture, int width, int height, AVPixelFormat pixFmt, int64_t pts)
{
    TBitmapConverter& converter = CustomHookConverter;
    const bool converted = FrameToBitmap(converter, picture, width, height, pixFmt, *this);
    bool stopHook = !converted;
    if (converted) {
        bool update = true;
        try {
            std::lock_guard canvas(converter.Bitmap->CanvasLock);
            CustomHookCallback(this, *converter.Bitmap, HookFrameCount, pts, update, stopHook);
        } catch (const std::exception& e) {
            Log(0, std::string("Error occurs OnCustomHook: ") + e.what());
            update = false;
        }
        if (update) {
            // With the picture already in the bitmap's format, the current
            // picture is the picture itself and the copy has changed it.
            CopyBitmapToCurrentPicture(converter);
            if (pixFmt != converter.RGBPixFmt) {
                converter.FromRGBContext.reset(lib::sws_getCachedContext(converter.FromRGBContext.release(), width,
                    height, converter.RGBPixFmt, width, height, pixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
                if (converter.FromRGBContext) {
                    lib::sws_scale(converter.FromRGBContext.get(), converter.Picture.data, converter.Picture.linesize,
                        0, height, picture.data, picture.linesize);
                } else {
                    Log(0, "Cannot initialize the fromRGB conversion context");
                    stopHook = true;
                }
            }
        }
    }
    if (stopHook) {
        CustomHookCallback = nullptr;
        HookAction = haStop;
        UsingVhook = 0;
    }
}

} // namespace vidmorph
