/*
 * Binds the resampling library into its cells through one LibraryUnit, without a registration
 * step. LoadLibAV reaches it only for TLibAVSet::All.
 */
#include "binding/SwResampleHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_SWRESAMPLE_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    return lib::swresample_version();
}

LibraryUnit& Unit()
{
    static LibraryUnit unit("swresample", LIBSWRESAMPLE_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadSwResample(std::string& error, const std::string& folder, bool versioned)
{
    return Unit().Load(error, folder, versioned);
}

void UnloadSwResample()
{
    // Does nothing when the library is not open, as after loading just the copy set.
    Unit().Unload();
}

bool SwResampleLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
