/*
 * Vidmorph frame-hook modules.
 *
 * A frame-hook module is a shared library named by the engine option "vhook",
 * e.g. "vhook=/path/to/module.so|arg1|arg2" (arguments separated by "|", or by
 * blanks when the value holds no "|"). Every decoded video picture that passes
 * the hook decision is handed to the module's Process before it is encoded,
 * and the module may change its pixels in place.
 *
 * A module exports, with C linkage:
 *   Process   required.
 *   Configure required when arguments are given; called once per "vhook"
 *             option, so a module named twice gets two contexts.
 *   Release   optional; called once per successful Configure when the
 *             engine releases its resources at the end of the job.
 *
 * A module file is loaded once per process (names compared without regard
 * to case) and stays loaded until the process ends. All calls for one job
 * come from that job's worker thread; modules used by jobs running side by
 * side must keep their state in the context, not in globals.
 */
#ifndef VIDMORPH_FRAMEHOOK_H
#define VIDMORPH_FRAMEHOOK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many entries in argv, the module file name first. */
#define VIDMORPH_HOOK_MAX_ARGS 64

/* A picture: four plane pointers and their line sizes in bytes, laid out as
 * the pixel format says (libavutil's enum AVPixelFormat numbering). */
typedef struct VidmorphPicture {
    uint8_t *data[4];
    int linesize[4];
} VidmorphPicture;

/* argc counts the tokens of the option value, argv[0] is the module file
 * name, argv[argc] and later entries are NULL. The texts stay valid until
 * Release has been called. Return 0 on success; any other value refuses the
 * module. Store the module's private state in *ctxp. */
typedef int (*VidmorphHookConfigure)(void **ctxp, int argc, char *argv[]);

/* pts is the picture's time in microseconds. */
typedef void (*VidmorphHookProcess)(void *ctx, VidmorphPicture *picture, int pix_fmt,
                                    int width, int height, int64_t pts);

typedef void (*VidmorphHookRelease)(void *ctx);

/* A module defines VIDMORPH_HOOK_MODULE before including this header, so
 * that its entry points are checked against these prototypes and exported
 * even when it is built with hidden visibility. */
#ifdef VIDMORPH_HOOK_MODULE
#define VIDMORPH_HOOK_EXPORT __attribute__((visibility("default")))
VIDMORPH_HOOK_EXPORT int Configure(void **ctxp, int argc, char *argv[]);
VIDMORPH_HOOK_EXPORT void Process(void *ctx, VidmorphPicture *picture, int pix_fmt,
                                  int width, int height, int64_t pts);
VIDMORPH_HOOK_EXPORT void Release(void *ctx);
#endif

#ifdef __cplusplus
}
#endif

#endif /* VIDMORPH_FRAMEHOOK_H */
