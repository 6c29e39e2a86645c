#pragma once
// The texts of failed container opens, shared by the engine's file
// operations and the media probe. Codes are this program's own, fixed long
// ago; library results are translated into them, never compared with them.
#include <string>

struct AVInputFormat;

namespace vidmorph {

constexpr int OpenErrUnknownFormat = -42;
constexpr int OpenErrNumberExpected = -33;
constexpr int OpenErrInvalidData = -22;
constexpr int OpenErrNoMemory = -12;
constexpr int OpenErrIO = -5;
constexpr int OpenErrNoEntry = -2;
constexpr int OpenErrOther = -1;

// The message for one of the codes above with the file name filled in; any
// other code gives the generic "Error while opening file" text.
std::string OpenErrorMessage(const std::string& fileName, int errorCode);

// The message for a name that is on disk but not a regular file ("NAME: not
// a regular file (a named pipe)"): opening a pipe would wait until some
// program writes to it, a device or a folder holds no media file. Empty for
// a regular file, a missing one and a name the libraries read as a URL.
std::string NotARegularFileMessage(const std::string& fileName);

// Translates a negative result of avformat_open_input on fileName. Invalid
// data means either that no demuxer recognised the input or that the
// recognised demuxer could not parse its header; without a forced format the
// file is probed again to tell the two apart.
int OpenErrorCode(int libraryResult, const std::string& fileName, const AVInputFormat* forcedFormat);

} // namespace vidmorph
