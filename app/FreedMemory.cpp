/*
 * Tunes glibc's allocator for the whole process through mallopt and malloc_trim.
 */
#include "app/FreedMemory.h"

#include <malloc.h>

namespace vidmorph {

void LimitHeapArenas()
{
    mallopt(M_ARENA_MAX, 1);
}

void ReturnFreedMemory()
{
    malloc_trim(0);
}

} // namespace vidmorph
