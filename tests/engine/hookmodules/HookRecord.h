/* What the recording test module saw; the tests read it through dlsym. */
#ifndef VIDMORPH_TEST_HOOK_RECORD_H
#define VIDMORPH_TEST_HOOK_RECORD_H

#include <stdint.h>

#define HOOK_RECORD_MAX_CALLS 16

typedef struct HookCall {
    int module_id; /* 1 for the first successful Configure, 2 for the next... */
    int pix_fmt, width, height;
    int64_t pts;
    uint8_t first_sample;
} HookCall;

typedef struct HookRecord {
    int configure_count;
    int last_argc;
    char *last_argv[64];
    int process_count;
    HookCall calls[HOOK_RECORD_MAX_CALLS];
    int release_count;
    int released[HOOK_RECORD_MAX_CALLS];
} HookRecord;

#endif
