/*
 * Binds the container library into its lib:: cells through one LibraryUnit and, when asked, starts
 * the library's network support as the last step of a load.
 */
#include "binding/AVFormatHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_AVFORMAT_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    return lib::avformat_version();
}

// The old registration routine is gone; network protocols (rtp, udp) still
// need their one-time set-up.
bool Register(std::string& error)
{
    // This call goes through a cell, which LibraryUnit::Load has bound before it calls Register. A
    // negative result makes the whole load fail with the text below.
    const int result = lib::avformat_network_init();
    if (result >= 0)
        return true;
    error = "avformat_network_init failed: " + std::to_string(result);
    return false;
}

LibraryUnit& Unit()
{
    static LibraryUnit unit("avformat", LIBAVFORMAT_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadAVFormat(std::string& error, const std::string& folder, bool versioned, bool registerAll)
{
    return Unit().Load(error, folder, versioned, registerAll ? Register : nullptr);
}

void UnloadAVFormat()
{
    Unit().Unload();
}

bool AVFormatLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
