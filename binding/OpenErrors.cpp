/*
 * Turns a failed container open into one of the program's own codes and that code into a message.
 * OpenErrorCode maps the library result, reading the file again through AnyDemuxerRecognises when
 * invalid data needs explaining; OpenErrorMessage then fills in the file name.
 * NotARegularFileMessage stands apart and needs no library, while the second look at the file
 * needs the container cells bound.
 */
#include "binding/OpenErrors.h"

#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"

#include <sys/stat.h>

#include <cstdio>
#include <vector>

namespace vidmorph {

namespace {

const char* OpenErrorFormat(int errorCode)
{
    switch (errorCode) {
    case OpenErrUnknownFormat:
        return "%s: Unknown format";
    case OpenErrNumberExpected:
        // Each text passes through snprintf, so a doubled percent sign comes out single: the user
        // reads 'img%03d.jpg'.
        return "%s: Incorrect image filename syntax.\r\n"
               "Use '%%d' to specify the image number:\r\n"
               "  for img1.jpg, img2.jpg, ..., use 'img%%d.jpg';\r\n"
               "  for img001.jpg, img002.jpg, ..., use 'img%%03d.jpg'.";
    case OpenErrInvalidData:
        return "%s: Error while parsing header";
    case OpenErrNoMemory:
        return "%s: memory allocation error occurred";
    case OpenErrIO:
        return "%s: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted.";
    case OpenErrNoEntry:
        return "%s: no such file or directory";
    default:
        return "%s: Error while opening file";
    }
}

// The library's own probing reads at most this much of a file.
constexpr int ProbeBytesMax = 1 << 20;

// Asks the demuxers about the head of the file without the library's
// probing helper: that one logs its guesses, and the open that failed has
// already logged them once.
bool AnyDemuxerRecognises(const std::string& fileName)
{
    AVIOContext* pb = nullptr;
    if (lib::avio_open(&pb, fileName.c_str(), AVIO_FLAG_READ) < 0)
        return false;
    // The zeroed padding after the data is required by the probing functions, which may read a
    // little past buf_size.
    std::vector<unsigned char> head(ProbeBytesMax + AVPROBE_PADDING_SIZE, 0);
    const int read = lib::avio_read(pb, head.data(), ProbeBytesMax);
    lib::avio_closep(&pb);
    if (read <= 0)
        return false;
    AVProbeData probe {};
    probe.filename = fileName.c_str();
    probe.buf = head.data();
    probe.buf_size = read;
    int score = 0;
    // Only a score above the given one counts, so starting at 0 accepts even a weak match. The 1
    // says that the file is open, which leaves out demuxers that work without an open file.
    return lib::av_probe_input_format2(&probe, 1, &score) != nullptr;
}

} // namespace

std::string OpenErrorMessage(const std::string& fileName, int errorCode)
{
    const char* format = OpenErrorFormat(errorCode);
    // The first pass only measures. For "a.ts" and OpenErrNoEntry it returns 31; the second pass
    // gets 32 to make room for the terminating null.
    const int length = std::snprintf(nullptr, 0, format, fileName.c_str());
    std::string text(static_cast<size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, format, fileName.c_str());
    return text;
}

std::string NotARegularFileMessage(const std::string& fileName)
{
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file passes, and it does not open the
    // file, so a pipe cannot block here.
    if (::stat(fileName.c_str(), &status) != 0 || S_ISREG(status.st_mode))
        return {};
    const char* kind = S_ISFIFO(status.st_mode) ? "a named pipe"
        : S_ISDIR(status.st_mode)              ? "a folder"
        : S_ISSOCK(status.st_mode)             ? "a socket"
        : S_ISCHR(status.st_mode)              ? "a character device"
        : S_ISBLK(status.st_mode)              ? "a block device"
                                               : "not a file";
    return fileName + ": not a regular file (" + kind + ")";
}

int OpenErrorCode(int libraryResult, const std::string& fileName, const AVInputFormat* forcedFormat)
{
    if (libraryResult == AVERROR(ENOENT))
        return OpenErrNoEntry;
    if (libraryResult == AVERROR(EIO))
        return OpenErrIO;
    if (libraryResult == AVERROR(ENOMEM))
        return OpenErrNoMemory;
    if (libraryResult == AVERROR(EDOM))
        return OpenErrNumberExpected;
    if (libraryResult == AVERROR_INVALIDDATA || libraryResult == AVERROR_DEMUXER_NOT_FOUND) {
        // With a forced format the other demuxers' opinion is irrelevant, so the file is not read
        // again. A file that cannot be reopened or is empty counts as unknown format.
        if (!forcedFormat && !AnyDemuxerRecognises(fileName))
            return OpenErrUnknownFormat;
        return OpenErrInvalidData;
    }
    return OpenErrOther;
}

} // namespace vidmorph
