/*
 * Frame-hook module "invert": turns a rectangle of the picture into its
 * negative (every sample v becomes 255 - v, in every plane).
 *
 *   vhook=invert.so                     the whole picture
 *   vhook=invert.so|X|Y|WIDTH|HEIGHT    the rectangle at X, Y (pixels from
 *                                       the top left), cut at the edges
 *
 * 8-bit planar YUV, grey and packed 24-bit RGB pictures are changed; other
 * pixel formats pass unchanged.
 */
#define VIDMORPH_HOOK_MODULE
#include "vidmorph/framehook.h"

#include <libavutil/pixfmt.h>

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>

typedef struct Rectangle {
    int x, y, width, height;
} Rectangle;

/* How a pixel format lays out its samples: the planes used, the bytes of
 * one pixel in the first plane, and the chroma planes' subsampling shifts. */
typedef struct Layout {
    int planes;
    int pixel_bytes;
    int shift_x, shift_y;
} Layout;

static int find_layout(int pix_fmt, Layout *layout)
{
    static const struct {
        int pix_fmt;
        Layout layout;
    } layouts[] = {
        {AV_PIX_FMT_YUV420P, {3, 1, 1, 1}},  {AV_PIX_FMT_YUVJ420P, {3, 1, 1, 1}},
        {AV_PIX_FMT_YUV422P, {3, 1, 1, 0}},  {AV_PIX_FMT_YUVJ422P, {3, 1, 1, 0}},
        {AV_PIX_FMT_YUV444P, {3, 1, 0, 0}},  {AV_PIX_FMT_YUVJ444P, {3, 1, 0, 0}},
        {AV_PIX_FMT_YUV411P, {3, 1, 2, 0}},  {AV_PIX_FMT_YUV410P, {3, 1, 2, 2}},
        {AV_PIX_FMT_GRAY8, {1, 1, 0, 0}},    {AV_PIX_FMT_RGB24, {1, 3, 0, 0}},
        {AV_PIX_FMT_BGR24, {1, 3, 0, 0}},
    };
    for (size_t i = 0; i < sizeof layouts / sizeof layouts[0]; ++i) {
        if (layouts[i].pix_fmt == pix_fmt) {
            *layout = layouts[i].layout;
            return 1;
        }
    }
    return 0;
}

static int parse_count(const char *text, int *value)
{
    char *end = NULL;
    errno = 0;
    long number = strtol(text, &end, 10);
    if (errno || end == text || *end != '\0' || number < 0 || number > INT_MAX)
        return 0;
    *value = (int)number;
    return 1;
}

int Configure(void **ctxp, int argc, char *argv[])
{
    Rectangle *rectangle = malloc(sizeof *rectangle);
    if (!rectangle)
        return -1;
    *rectangle = (Rectangle){0, 0, INT_MAX, INT_MAX};
    if (argc != 1 && !(argc == 5 && parse_count(argv[1], &rectangle->x) && parse_count(argv[2], &rectangle->y)
                          && parse_count(argv[3], &rectangle->width) && parse_count(argv[4], &rectangle->height))) {
        free(rectangle);
        return -1;
    }
    *ctxp = rectangle;
    return 0;
}

static int min_int(int a, int b)
{
    return a < b ? a : b;
}

/* Inverts columns [left, right) and rows [top, bottom) of one plane, counted
 * in samples of that plane. */
static void invert_plane(uint8_t *plane, int linesize, int left, int top, int right, int bottom)
{
    for (int row = top; row < bottom; ++row) {
        uint8_t *line = plane + (ptrdiff_t)row * linesize;
        for (int column = left; column < right; ++column)
            line[column] = (uint8_t)(255 - line[column]);
    }
}

void Process(void *ctx, VidmorphPicture *picture, int pix_fmt, int width, int height, int64_t pts)
{
    const Rectangle *rectangle = ctx;
    Layout layout;
    (void)pts;
    if (!rectangle || !find_layout(pix_fmt, &layout) || rectangle->x >= width || rectangle->y >= height)
        return;
    int right = rectangle->x + min_int(rectangle->width, width - rectangle->x);
    int bottom = rectangle->y + min_int(rectangle->height, height - rectangle->y);
    invert_plane(picture->data[0], picture->linesize[0], rectangle->x * layout.pixel_bytes, rectangle->y,
                 right * layout.pixel_bytes, bottom);
    for (int plane = 1; plane < layout.planes; ++plane) {
        /* A chroma sample covering any pixel of the rectangle is inverted. */
        int round_x = (1 << layout.shift_x) - 1, round_y = (1 << layout.shift_y) - 1;
        invert_plane(picture->data[plane], picture->linesize[plane], rectangle->x >> layout.shift_x,
                     rectangle->y >> layout.shift_y, (right + round_x) >> layout.shift_x,
                     (bottom + round_y) >> layout.shift_y);
    }
}

void Release(void *ctx)
{
    free(ctx);
}
