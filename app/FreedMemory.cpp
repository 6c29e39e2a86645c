#include "app/FreedMemory.h"

#include <malloc.h>

namespace vidmorph {

void ReturnFreedMemory()
{
    malloc_trim(0);
}

} // namespace vidmorph
