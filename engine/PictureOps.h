#pragma once
// Crop and pad of planar pictures by plane pointers, the successors of the
// old picture crop and pad operations.
#include "engine/LibPtr.h"

#include <array>
#include <climits>
#include <cstdint>

namespace vidmorph {

// Four plane pointers and line sizes: a view into pixels owned elsewhere.
struct TPictureView {
    std::array<uint8_t*, 4> Data {};
    std::array<int, 4> Linesize {};
};

TPictureView ViewOf(const AVFrame& picture);

// Whether a picture of the size can be held at all: the libraries refuse
// buffers of (width + 128) × (height + 128) pixels from INT_MAX / 8 on, and a
// damaged header can claim sizes whose product overflows an int.
inline bool PictureSizeUsable(int64_t width, int64_t height)
{
    return width > 0 && height > 0 && width <= INT_MAX && height <= INT_MAX
        && (width + 128) * (height + 128) < INT_MAX / 8;
}

// The view of picture without its top rows and left columns; false for
// formats whose planes cannot be offset (bitstream, hardware, palette and
// unknown formats).
bool CropView(TPictureView& view, const TPictureView& picture, AVPixelFormat format, int top, int left);

// Fills the bands around the inner area of canvas (width × height) with the
// colour (Y, U, V) and, when source is given, copies it into the inner area.
// False for formats that are not planar YUV.
bool PadPicture(const TPictureView& canvas, const TPictureView* source, int height, int width, AVPixelFormat format,
    int padTop, int padBottom, int padLeft, int padRight, const std::array<int, 3>& color);

} // namespace vidmorph
