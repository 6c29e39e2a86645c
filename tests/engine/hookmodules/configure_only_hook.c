/* A module without Process. */
#include "vidmorph/framehook.h"

__attribute__((visibility("default"))) int Configure(void **ctxp, int argc, char *argv[])
{
    (void)ctxp, (void)argc, (void)argv;
    return 0;
}
