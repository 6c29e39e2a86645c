/*
 * Binds the codec library's entry points into the lib:: cells through one LibraryUnit, whose Load
 * calls back into Bind and RuntimeVersion here.
 */
#include "binding/AVCodecHlpr.h"

#include "binding/LibraryUnit.h"

namespace vidmorph {

namespace {

bool Bind(LibraryUnit& unit)
{
    VIDMORPH_AVCODEC_ENTRIES(VIDMORPH_BIND_CELL)
    return true;
}

unsigned RuntimeVersion()
{
    return lib::avcodec_version();
}

// Codecs and filters register themselves in this library generation.
bool Register(std::string&)
{
    return true;
}

LibraryUnit& Unit()
{
    // Built on the first call and kept for the life of the process, so the handle and the loaded
    // flag persist between calls.
    static LibraryUnit unit("avcodec", LIBAVCODEC_VERSION_MAJOR, Bind, RuntimeVersion);
    return unit;
}

} // namespace

bool LoadAVCodec(std::string& error, const std::string& folder, bool versioned, bool registerAll)
{
    return Unit().Load(error, folder, versioned, registerAll ? Register : nullptr);
}

void UnloadAVCodec()
{
    Unit().Unload();
}

bool AVCodecLoaded()
{
    return Unit().Loaded();
}

} // namespace vidmorph
