#pragma once
// The two plain records through which the window (and the CLI) describe one
// conversion task. -1, -1.0 and empty texts mean "not set": the engine keeps
// its own default.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace vidmorph {

class TCustomFFmpeg;

struct TInputOptions {
    std::string FileName;
    std::string FileFormat;
    int32_t StartTime = -1; // milliseconds; used when > 0
    int32_t ProgramID = -1; // used when >= 0
    std::string ExtOptions; // key=value lines
};

// Fixed character buffers: a text ends at the first zero or at the buffer's end.
using TTextBuffer512 = std::array<char, 512>;
using TTextBuffer32 = std::array<char, 32>;

struct TOutputOptions {
    std::string FileName;
    std::string FileExt;
    std::string FileFormat;
    int32_t PacketSize = -1;
    int32_t MuxRate = -1;
    float MuxMaxDelay = -1.0f; // seconds
    float MuxPreload = -1.0f;  // seconds
    std::string AudioCodec;
    bool DisableAudio = false;
    int32_t AudioVolume = -1;
    int32_t AudioChannels = -1;
    int32_t AudioSampleRate = -1; // Hz
    int32_t AudioBitrate = -1;    // bits/s
    int32_t AudioBitrateTolerance = -1;
    std::string AudioLanguage;
    int32_t AudioSyncMethod = 1;
    std::string AudioTag;
    std::string VideoCodec;
    bool DisableVideo = false;
    std::string FrameRate;
    std::string FrameSize;
    std::string FrameAspectRatio;
    int32_t CropTop = -1;
    int32_t CropBottom = -1;
    int32_t CropLeft = -1;
    int32_t CropRight = -1;
    int32_t PadTop = -1;
    int32_t PadBottom = -1;
    int32_t PadLeft = -1;
    int32_t PadRight = -1;
    int32_t PadColor = 0; // plain RGB, 0xRRGGBB; 0 is black
    int32_t GopSize = -1;
    int32_t VideoBitrate = -1; // bits/s
    int32_t VideoMaxRate = -1;
    int32_t VideoMinRate = -1;
    int32_t VideoBitrateTolerance = -1;
    int32_t VideoBufSize = -1;
    int32_t VideoSyncMethod = -1;
    std::string VideoTag;
    std::string VideoFilters;
    bool DisableSubtitle = false;
    std::string SubtitleLanguage;
    // Every audio and subtitle stream of the source, not only the first sound.
    bool AllStreams = false;
    bool CopyTimestamps = false;
    int32_t RecordingTime = -1; // milliseconds
    double Timestamp = -1.0;    // local date-time, days since 1899-12-30
    int32_t Year = -1;
    int32_t Track = -1;
    TTextBuffer512 Title {};
    TTextBuffer512 Author {};
    TTextBuffer512 Copyright {};
    TTextBuffer512 Comment {};
    TTextBuffer512 Album {};
    TTextBuffer32 Genre {};
    int32_t Target = 0;            // 1 vcd, 2 svcd, 3 dvd; else none
    int32_t TargetNorm = 0;        // 0 auto, 1 pal, 2 ntsc; else auto
    int32_t TargetDefaultNorm = 1; // 1 pal, else ntsc
    bool CustomHook = false;
    bool BeforeHook = false;
    std::string VHookRanges;
    std::string ExtOptions;
};

void InitInputOptions(TInputOptions& options);
void InitOutputOptions(TOutputOptions& options);

// Translation of the records into engine options. Each throws the engine's
// FFMpegException when a handler refuses a value; what was applied before
// the failing step stays applied.

// Each key=value (or bare key) line of an ExtOptions text, in order, split
// as the engine gets them: any line break, lines without a key skipped;
// keys and values are not trimmed.
void ForEachExtOption(
    const std::string& text, const std::function<void(const std::string& key, const std::string& value)>& each);
// Key=value lines, in order; keys and values are not trimmed.
void ApplyExtOptions(TCustomFFmpeg& engine, const std::string& text);
// The input record's fields after its ExtOptions (format, start, program).
void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options);
// Every output field from FileFormat to Genre, in record order.
void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& options);
// The disc target preset, when Target is 1, 2 or 3.
void ApplyTargetOptions(TCustomFFmpeg& engine, const TOutputOptions& options);
// "start-end" pieces in milliseconds, comma separated; malformed ones are
// dropped, the rest stored sorted by their end.
void ParseVHookRanges(TCustomFFmpeg& engine, const std::string& text);

// A local date-time in days since 1899-12-30 as Unix seconds. The zone's
// standard offset is used all year: daylight saving is not considered.
int64_t TimestampToUnixSeconds(double localDays);
// The current local date-time in the same day count.
double LocalNowDays();
// 0xRRGGBB as the padding setter wants it: red in the low byte.
int32_t RgbToColorRef(int32_t rgb);

// Copies text into a fixed buffer, cut at the buffer's end; the rest is zero.
template <size_t N>
void SetBufferText(std::array<char, N>& buffer, const std::string& text)
{
    buffer.fill('\0');
    text.copy(buffer.data(), N);
}

// The text of a fixed buffer up to its first zero character.
template <size_t N>
std::string BufferText(const std::array<char, N>& buffer)
{
    size_t length = 0;
    while (length < N && buffer[length] != '\0')
        ++length;
    return std::string(buffer.data(), length);
}

} // namespace vidmorph
