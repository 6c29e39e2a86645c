/* Records every call; Configure refuses a first argument "fail". */
#define VIDMORPH_HOOK_MODULE
#include "vidmorph/framehook.h"

#include "HookRecord.h"

#include <stdlib.h>
#include <string.h>

__attribute__((visibility("default"))) HookRecord hook_record;

int Configure(void **ctxp, int argc, char *argv[])
{
    hook_record.last_argc = argc;
    memcpy(hook_record.last_argv, argv, sizeof hook_record.last_argv);
    if (argc > 1 && strcmp(argv[1], "fail") == 0)
        return -1;
    int *id = malloc(sizeof *id);
    *id = ++hook_record.configure_count;
    *ctxp = id;
    return 0;
}

void Process(void *ctx, VidmorphPicture *picture, int pix_fmt, int width, int height, int64_t pts)
{
    if (hook_record.process_count < HOOK_RECORD_MAX_CALLS) {
        HookCall call = {*(int *)ctx, pix_fmt, width, height, pts, picture->data[0][0]};
        hook_record.calls[hook_record.process_count] = call;
    }
    ++hook_record.process_count;
}

void Release(void *ctx)
{
    if (hook_record.release_count < HOOK_RECORD_MAX_CALLS)
        hook_record.released[hook_record.release_count] = *(int *)ctx;
    ++hook_record.release_count;
    free(ctx);
}
