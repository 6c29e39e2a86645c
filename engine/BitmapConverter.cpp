/*
 * Copies a picture's pixels into a TBitmap and can write the bitmap's rows back. FrameToBitmap
 * sends a picture that is not in RGBPixFmt through the scaler into the converter's own Buffer,
 * notes in CurrentPicture where the rows came from, and copies them. CopyBitmapToCurrentPicture
 * writes to that same place, so it needs a FrameToBitmap that succeeded before it.
 */
#include "engine/BitmapConverter.h"

#include "engine/FFmpeg.h"

#include <cstring>

namespace vidmorph {

namespace {

constexpr int RowAlignment = 64;

// The buffer only grows: pictures of one job rarely change size.
bool ReserveBuffer(TBitmapConverter& converter, int size)
{
    if (converter.Buffer && converter.BufferSize >= size)
        return true;
    converter.Buffer.reset(static_cast<uint8_t*>(lib::av_malloc(size)));
    converter.BufferSize = converter.Buffer ? size : 0;
    return converter.Buffer != nullptr;
}

bool ConvertToRGB(TBitmapConverter& converter, const TPicture& picture, int width, int height, AVPixelFormat pixFmt,
    const TCustomFFmpeg& engine)
{
    // The scaler writes whole vector registers: rows aligned like the
    // libraries' own pictures, and room after the last one.
    const int size = lib::av_image_get_buffer_size(converter.RGBPixFmt, width, height, RowAlignment);
    if (size > 0 && ReserveBuffer(converter, size + AV_INPUT_BUFFER_PADDING_SIZE))
        lib::av_image_fill_arrays(converter.Picture.data, converter.Picture.linesize, converter.Buffer.get(),
            converter.RGBPixFmt, width, height, RowAlignment);
    // The call either returns the context it is given or frees it and makes another, so ownership
    // is released first; otherwise reset would free it a second time.
    converter.ToRGBContext.reset(lib::sws_getCachedContext(converter.ToRGBContext.release(), width, height, pixFmt,
        width, height, converter.RGBPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!converter.ToRGBContext || !converter.Buffer) {
        engine.Log(0, "Cannot initialize the toRGB conversion context");
        return false;
    }
    lib::sws_scale(converter.ToRGBContext.get(), picture.data, picture.linesize, 0, height, converter.Picture.data,
        converter.Picture.linesize);
    return true;
}

} // namespace

void ResetConverter(TBitmapConverter& converter)
{
    converter.Bitmap.reset();
    converter.Buffer.reset();
    converter.ToRGBContext.reset();
    converter.FromRGBContext.reset();
    converter.RGBPixFmt = AV_PIX_FMT_BGR24;
    converter.BufferSize = 0;
    // Both views may point into the Buffer just freed, so they are cleared with it.
    converter.Picture = {};
    converter.CurrentPicture = {};
}

bool FrameToBitmap(TBitmapConverter& converter, const TPicture& picture, int width, int height,
    AVPixelFormat pixFmt, const TCustomFFmpeg& engine)
{
    // Rows are copied at the picture's width: a bitmap of another size would
    // be overrun or left partly stale.
    if (!converter.Bitmap || converter.Bitmap->Width != width || converter.Bitmap->Height != height)
        converter.Bitmap = std::make_unique<TBitmap>(width, height);
    if (pixFmt == converter.RGBPixFmt) {
        // No conversion is needed, and CurrentPicture now points at the caller's own planes:
        // copying the bitmap back changes that picture directly.
        converter.CurrentPicture = picture;
    } else {
        if (!ConvertToRGB(converter, picture, width, height, pixFmt, engine))
            return false;
        converter.CurrentPicture = converter.Picture;
    }
    const TPicture& current = converter.CurrentPicture;
    // Row by row, because the strides differ: at width 5 a row has 15 bytes of pixels, but takes
    // 16 in the bitmap and 64 in Buffer.
    for (int row = 0; row < height; ++row)
        std::memcpy(converter.Bitmap->ScanLine(row), current.data[0] + size_t(row) * current.linesize[0],
            size_t(width) * 3);
    return true;
}

// After a conversion the rows land in Buffer, not in the source picture; without one, the source's
// planes must still be alive here.
void CopyBitmapToCurrentPicture(TBitmapConverter& converter)
{
    const TBitmap& bitmap = *converter.Bitmap;
    const TPicture& current = converter.CurrentPicture;
    for (int row = 0; row < bitmap.Height; ++row)
        std::memcpy(current.data[0] + size_t(row) * current.linesize[0], bitmap.ScanLine(row),
            size_t(bitmap.Width) * 3);
}

TPicture PictureOf(const AVFrame& frame)
{
    // Only pointers are copied and no reference is taken, so the frame must keep its buffers while
    // the picture is in use.
    TPicture picture {};
    for (int plane = 0; plane < 4; ++plane) {
        picture.data[plane] = frame.data[plane];
        picture.linesize[plane] = frame.linesize[plane];
    }
    return picture;
}

} // namespace vidmorph
