/*
 * Points the bridge cells at the C functions already in the process, so nothing is opened and no
 * error is possible.
 */
#include "binding/MyUtilHlpr.h"

namespace vidmorph {

namespace {
bool loaded = false;
}

bool LoadMyUtil(std::string&, const std::string&)
{
#define VIDMORPH_POINT_BRIDGE_CELL(cell, name) lib::cell = &::name;
    VIDMORPH_MYUTIL_ENTRIES(VIDMORPH_POINT_BRIDGE_CELL)
#undef VIDMORPH_POINT_BRIDGE_CELL
    loaded = true;
    return true;
}

void UnloadMyUtil()
{
    // The cells keep their addresses; only the flag changes.
    loaded = false;
}

bool MyUtilLoaded()
{
    return loaded;
}

} // namespace vidmorph
