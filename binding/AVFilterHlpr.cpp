/*
 * Binds the filter library into its lib:: cells through one LibraryUnit, which holds the handle
 * and the loaded flag for the public functions.
 */
#include "binding/AVFilterHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_AVFILTER_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    return lib::avfilter_version();
}

// Codecs and filters register themselves in this library generation.
bool Register(std::string&)
{
    return true;
}

LibraryUnit& Unit()
{
    static LibraryUnit unit("avfilter", LIBAVFILTER_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadAVFilter(std::string& error, const std::string& folder, bool versioned, bool registerAll)
{
    // Register succeeds without doing any work here, so both values of registerAll lead to the
    // same result.
    return Unit().Load(error, folder, versioned, registerAll ? Register : nullptr);
}

void UnloadAVFilter()
{
    Unit().Unload();
}

bool AVFilterLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
