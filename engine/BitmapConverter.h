#pragma once
// Turns a picture of any pixel format into a TBitmap, and (for the custom
// hook) the bitmap's pixels back into the picture. One converter per use:
// the engine keeps one for the preview and one for the custom hook, each
// reusing its bitmap, buffer and scaler contexts from picture to picture.
#include "engine/Bitmap.h"
#include "engine/FrameHook.h"
#include "engine/LibPtr.h"

#include <memory>

namespace vidmorph {

class TCustomFFmpeg;

struct TBitmapConverter {
    AVPixelFormat RGBPixFmt = AV_PIX_FMT_BGR24;
    std::unique_ptr<TBitmap> Bitmap;
    AVMemoryPtr<uint8_t> Buffer;
    int BufferSize = 0;
    TPicture Picture {}; // the converted picture, laid over Buffer
    // The picture last copied into Bitmap: the given picture itself when it
    // already has RGBPixFmt, else Picture.
    TPicture CurrentPicture {};
    SwsContextPtr ToRGBContext;
    SwsContextPtr FromRGBContext; // used only by the custom hook
};

void ResetConverter(TBitmapConverter& converter);

// Converts the picture into the converter's bitmap, made at the first call
// (and again when the size changes). False when no scaler context can be
// made for the picture's format; the reason goes to the engine's log.
bool FrameToBitmap(TBitmapConverter& converter, const TPicture& picture, int width, int height,
    AVPixelFormat pixFmt, const TCustomFFmpeg& engine);

// Copies the bitmap's rows back into the converter's current picture.
void CopyBitmapToCurrentPicture(TBitmapConverter& converter);

// A picture's planes and line sizes, as a view of the frame's.
TPicture PictureOf(const AVFrame& frame);

} // namespace vidmorph
