/*
 * Loads the media libraries as a set and translates between the engine's and the libraries' log
 * scales. The load functions chain the per-library loaders, keep the first error in loadError and
 * undo everything on failure. Two flags record what an engine may use; a probe-only load sets
 * neither of them.
 */
#include "binding/LibAV.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVFilterHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/MyUtilHlpr.h"
#include "binding/SwResampleHlpr.h"
#include "binding/SwScaleHlpr.h"

namespace vidmorph {

std::atomic<int> LibLogLevel {1};

namespace {
bool allLoaded = false;
bool copySetLoaded = false;
std::string loadError;

bool LoadAll(const std::string& folder, bool versioned)
{
    // The && chain stops at the first failure, so loadError keeps the message of the library that
    // failed.
    return LoadAVCodec(loadError, folder, versioned, true) && LoadAVFilter(loadError, folder, versioned, true)
        && LoadAVFormat(loadError, folder, versioned, true) && LoadAVUtil(loadError, folder, versioned)
        && LoadSwScale(loadError, folder, versioned) && LoadSwResample(loadError, folder, versioned)
        && LoadMyUtil(loadError, folder);
}
// What a probe needs is what a copy needs.
bool LoadCopySet(const std::string& folder, bool versioned)
{
    return LoadAVCodec(loadError, folder, versioned, true) && LoadAVFormat(loadError, folder, versioned, true)
        && LoadAVUtil(loadError, folder, versioned) && LoadSwScale(loadError, folder, versioned)
        && LoadMyUtil(loadError, folder);
}
} // namespace

bool LoadProbeLibAV(const std::string& folder, bool versioned)
{
    if (copySetLoaded)
        return true;
    loadError.clear();
    if (LoadCopySet(folder, versioned))
        return true;
    // Also closes the libraries that did load before the failing one, which keeps the load all or
    // nothing.
    UnloadLibAV();
    return false;
}

bool LoadLibAV(const std::string& folder, bool versioned, TLibAVSet set)
{
    // A copy set does not satisfy a request for All: the chain runs again, and units already
    // loaded return true at once.
    if (allLoaded || (copySetLoaded && set == TLibAVSet::Copy))
        return true;
    loadError.clear();
    const bool loaded = set == TLibAVSet::All ? LoadAll(folder, versioned) : LoadCopySet(folder, versioned);
    if (!loaded) {
        UnloadLibAV();
        return false;
    }
    copySetLoaded = true;
    allLoaded = set == TLibAVSet::All;
    // Must follow a successful load, because the call goes through a cell of the utility library.
    LibLogLevel = lib::av_log_get_level();
    return true;
}

void UnloadLibAV()
{
    allLoaded = false;
    copySetLoaded = false;
    // Safe to run after a partial load: LibraryUnit::Unload returns early for a unit without a
    // handle.
    UnloadAVCodec();
    UnloadAVFilter();
    UnloadAVFormat();
    UnloadAVUtil();
    UnloadSwScale();
    UnloadSwResample();
    UnloadMyUtil();
}

int LibraryLogLevel(int engineLevel)
{
    if (engineLevel < 0)
        return AV_LOG_QUIET;
    switch (engineLevel) {
    case 0:
        return AV_LOG_ERROR;
    case 1:
        return AV_LOG_INFO;
    case 2:
        return AV_LOG_DEBUG;
    default:
        return AV_LOG_TRACE;
    }
}

int EngineLogLevel(int libraryLevel)
{
    // Each threshold takes the levels up to and including it. AV_LOG_WARNING (24) lies above
    // AV_LOG_ERROR (16) but not above AV_LOG_INFO (32), so it gives 1; AV_LOG_VERBOSE (40) gives
    // 2. AV_LOG_QUIET gives 0, so -1 does not survive a round trip.
    if (libraryLevel <= AV_LOG_ERROR)
        return 0;
    if (libraryLevel <= AV_LOG_INFO)
        return 1;
    if (libraryLevel <= AV_LOG_DEBUG)
        return 2;
    return 3;
}

bool LibAVLoaded()
{
    return copySetLoaded;
}

bool FullLibAVLoaded()
{
    return allLoaded;
}

std::string LibAVLoadError()
{
    return loadError;
}

} // namespace vidmorph
