/* A module without Configure and Release. */
#include "vidmorph/framehook.h"

__attribute__((visibility("default"))) int process_count;

__attribute__((visibility("default"))) void Process(void *ctx, VidmorphPicture *picture, int pix_fmt, int width,
                                                    int height, int64_t pts)
{
    (void)ctx, (void)picture, (void)pix_fmt, (void)width, (void)height, (void)pts;
    ++process_count;
}
