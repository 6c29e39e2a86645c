#include "engine/FFmpeg.h"

#include "binding/OpenErrors.h"

namespace vidmorph {

std::string TCustomFFmpeg::OpenErrorText(const std::string& fileName, int errorCode)
{
    return OpenErrorMessage(fileName, errorCode);
}

} // namespace vidmorph
