/*
 * Builds error texts by passing open failures to OpenErrorMessage and by joining an operation's
 * name to the library's description of its result code.
 */
#include "engine/FFmpeg.h"

#include "binding/OpenErrors.h"

namespace vidmorph {

std::string TCustomFFmpeg::OpenErrorText(const std::string& fileName, int errorCode)
{
    return OpenErrorMessage(fileName, errorCode);
}

std::string TCustomFFmpeg::LibraryErrorText(const std::string& operation, int result)
{
    char reason[AV_ERROR_MAX_STRING_SIZE] = {};
    lib::av_strerror(result, reason, sizeof reason);
    return operation + ": " + reason;
}

} // namespace vidmorph
