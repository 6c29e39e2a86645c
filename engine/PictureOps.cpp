/*
 * Crops and pads pictures by arithmetic on plane pointers, taking the layout of a pixel format
 * from the library's descriptor. A view holds no size and owns no pixels, so cropping only moves
 * the plane starts, while padding writes into the canvas itself. Both refuse an unsuitable format
 * before they touch their output.
 */
#include "engine/PictureOps.h"

#include <cstring>

namespace vidmorph {

namespace {

// A palette format keeps a colour table in its second plane, which has no picture rows to skip.
bool Croppable(const AVPixFmtDescriptor* desc)
{
    return desc && !(desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL));
}

// The padding colour comes as Y, U and V and is written with memset, one byte per sample, which
// rules out RGB and deeper samples.
bool IsPlanarYuv(const AVPixFmtDescriptor* desc)
{
    return Croppable(desc) && (desc->flags & AV_PIX_FMT_FLAG_PLANAR) && !(desc->flags & AV_PIX_FMT_FLAG_RGB)
        && desc->nb_components >= 3 && desc->comp[0].depth == 8;
}

// Chroma planes are 1 and 2; luma and alpha keep the full size.
bool IsChromaPlane(int plane)
{
    return plane == 1 || plane == 2;
}

} // namespace

TPictureView ViewOf(const AVFrame& picture)
{
    TPictureView view;
    for (int i = 0; i < 4; ++i) {
        view.Data[i] = picture.data[i];
        view.Linesize[i] = picture.linesize[i];
    }
    return view;
}

bool CropView(TPictureView& view, const TPictureView& picture, AVPixelFormat format, int top, int left)
{
    const AVPixFmtDescriptor* desc = lib::av_pix_fmt_desc_get(format);
    if (!Croppable(desc))
        return false;
    int steps[4] = {};
    lib::av_image_fill_max_pixsteps(steps, nullptr, desc);
    const bool planar = desc->flags & AV_PIX_FMT_FLAG_PLANAR;
    view = picture;
    for (int i = 0; i < 4 && picture.Data[i]; ++i) {
        const bool chroma = planar && IsChromaPlane(i);
        // Chroma offsets shrink with the subsampling and round down: in 4:2:0, top 10 and left 6
        // move chroma by 5 rows and 3 columns.
        const int rows = chroma ? top >> desc->log2_chroma_h : top;
        const int columns = chroma ? left >> desc->log2_chroma_w : left;
        view.Data[i] = picture.Data[i] + static_cast<ptrdiff_t>(rows) * picture.Linesize[i]
            + static_cast<ptrdiff_t>(columns) * steps[i];
    }
    return true;
}

bool PadPicture(const TPictureView& canvas, const TPictureView* source, int height, int width, AVPixelFormat format,
    int padTop, int padBottom, int padLeft, int padRight, const std::array<int, 3>& color)
{
    const AVPixFmtDescriptor* desc = lib::av_pix_fmt_desc_get(format);
    if (!IsPlanarYuv(desc))
        return false;
    for (int i = 0; i < 3; ++i) {
        const int shiftW = IsChromaPlane(i) ? desc->log2_chroma_w : 0;
        const int shiftH = IsChromaPlane(i) ? desc->log2_chroma_h : 0;
        // Plane sizes round up: a 4:2:0 picture 5 pixels wide has 3 chroma columns, since -5 >> 1
        // is -3. Pads round down, and together they must not exceed the plane, or innerWidth turns
        // negative.
        const int planeWidth = -(-width >> shiftW);
        const int planeHeight = -(-height >> shiftH);
        const int top = padTop >> shiftH;
        const int bottom = padBottom >> shiftH;
        const int left = padLeft >> shiftW;
        const int right = padRight >> shiftW;
        const int innerWidth = planeWidth - left - right;
        uint8_t* row = canvas.Data[i];
        for (int y = 0; y < planeHeight; ++y, row += canvas.Linesize[i]) {
            if (y < top || y >= planeHeight - bottom) {
                std::memset(row, color[i], planeWidth);
                continue;
            }
            std::memset(row, color[i], left);
            std::memset(row + planeWidth - right, color[i], right);
            // Without a source the inner area keeps the pixels it had.
            if (source)
                std::memcpy(row + left, source->Data[i] + static_cast<ptrdiff_t>(y - top) * source->Linesize[i],
                    innerWidth);
        }
    }
    return true;
}

} // namespace vidmorph
