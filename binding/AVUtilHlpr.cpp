/*
 * Binds the utility library into its lib:: cells through one LibraryUnit, with no registration
 * step.
 */
#include "binding/AVUtilHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_AVUTIL_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    // Works only after Bind, because avutil_version is itself one of the cells.
    return lib::avutil_version();
}

LibraryUnit& Unit()
{
    static LibraryUnit unit("avutil", LIBAVUTIL_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadAVUtil(std::string& error, const std::string& folder, bool versioned)
{
    return Unit().Load(error, folder, versioned);
}

void UnloadAVUtil()
{
    Unit().Unload();
}

bool AVUtilLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
