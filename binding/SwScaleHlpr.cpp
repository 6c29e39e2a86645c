/*
 * Load, unload and the loaded query all forward to one LibraryUnit, built from swscale's binder,
 * its compile-time major version and its runtime version call.
 */
#include "binding/SwScaleHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_SWSCALE_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    return lib::swscale_version();
}

LibraryUnit& Unit()
{
    // Constructed on first use, so callers need no static initialisation order.
    static LibraryUnit unit("swscale", LIBSWSCALE_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadSwScale(std::string& error, const std::string& folder, bool versioned)
{
    return Unit().Load(error, folder, versioned);
}

void UnloadSwScale()
{
    Unit().Unload();
}

bool SwScaleLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
