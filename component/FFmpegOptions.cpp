/*
 * Translates the option records into setter calls and field writes on the engine, and parses the
 * two free-text forms, key=value lines and hook ranges. Most fields are passed on only when they
 * hold a set value, so the engine's own state stays in place otherwise; a few are written
 * regardless. Times go through a day count based on 1899-12-30, which is converted to Unix seconds
 * for the recording timestamp. Nothing is kept here between calls, so the outcome depends on the
 * record, the engine's state and, for timestamps, the clock and time zone.
 */
#include "component/FFmpegOptions.h"

#include "engine/FFmpeg.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <vector>

namespace vidmorph {

namespace {

constexpr double UnixEpochDays = 25569.0; // 1970-01-01 counted from 1899-12-30
constexpr double SecondsPerDay = 86400.0;

// Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 letters
// would count as blanks.
bool IsBlankOrControl(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string Trim(const std::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlankOrControl(text[first]))
        ++first;
    while (last > first && IsBlankOrControl(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// CR LF, LF CR, a lone CR and a lone LF each become one LF.
std::string NormaliseLineBreaks(const std::string& text)
{
    std::string result;
    result.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            result += c;
            continue;
        }
        // Only the opposite character completes a pair, so two LFs stay two line breaks and an
        // empty line survives.
        const char pair = c == '\r' ? '\n' : '\r';
        if (i + 1 < text.size() && text[i + 1] == pair)
            ++i;
        result += '\n';
    }
    return result;
}

// Cuts text at the first separator: returns the part before it and leaves
// the part after it in text (empty when there is no separator).
std::string CutAt(std::string& text, char separator)
{
    const size_t pos = text.find(separator);
    // Copied out before text is overwritten. Without a separator pos is npos and the head is the
    // whole text.
    std::string head = text.substr(0, pos);
    text = pos == std::string::npos ? std::string() : text.substr(pos + 1);
    return head;
}

// A decimal 64-bit integer, or -1 when the text is not one.
int64_t MillisecondsOrMinusOne(const std::string& text)
{
    const std::string trimmed = Trim(text);
    int64_t value = 0;
    const char* begin = trimmed.data();
    const char* end = begin + trimmed.size();
    // std::from_chars accepts a minus sign but no plus, so a plus is skipped by hand.
    if (begin != end && *begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    // The whole text must be consumed: "12ms" stops at the m and gives -1, as does a number too
    // large for 64 bits.
    if (begin == end || ec != std::errc() || ptr != end)
        return -1;
    return value;
}

void SetIfPositive(TCustomFFmpeg& engine, const char* name, int32_t value)
{
    if (value > 0)
        engine.SetLibraryOptionInt(name, value);
}

void SetIfNotEmpty(TCustomFFmpeg& engine, const char* name, const std::string& value)
{
    if (!value.empty())
        engine.SetOption(name, value);
}

// Zero is passed on here, unlike in SetIfPositive: a crop or padding of 0 is a value, and only
// negatives mean not set.
void SetIfNotNegative(TCustomFFmpeg& engine, const char* name, int32_t value)
{
    if (value >= 0)
        engine.SetOption(name, std::to_string(value));
}

// An empty buffer leaves the engine's field as it was, so a text cannot be cleared this way.
template <size_t N>
void AssignIfNotEmpty(std::string& field, const std::array<char, N>& buffer)
{
    std::string text = BufferText(buffer);
    if (!text.empty())
        field = std::move(text);
}

// The zone's standard offset from UTC, in seconds east, daylight saving
// left out: glibc's `timezone` after tzset() is exactly that (seconds west).
long StandardOffsetSeconds()
{
    tzset();
    return -timezone;
}

} // namespace

void InitInputOptions(TInputOptions& options)
{
    // Assigning a fresh record also clears texts left from an earlier use.
    options = TInputOptions {};
}

void InitOutputOptions(TOutputOptions& options)
{
    options = TOutputOptions {};
}

void ForEachExtOption(
    const std::string& text, const std::function<void(const std::string& key, const std::string& value)>& each)
{
    // Only the text as a whole is trimmed, not its lines: " a=1 \r\nb = 2=3 " gives key "a" with
    // value "1 ", then key "b " with value " 2=3".
    std::string rest = NormaliseLineBreaks(Trim(text));
    while (!rest.empty()) {
        std::string line = CutAt(rest, '\n');
        // Cuts at the first equals sign, so a value may contain more of them. A bare key is passed
        // with an empty value; an empty line or one starting with "=" is skipped.
        std::string key = CutAt(line, '=');
        if (!key.empty())
            each(key, line);
    }
}

void ApplyExtOptions(TCustomFFmpeg& engine, const std::string& text)
{
    ForEachExtOption(text, [&](const std::string& key, const std::string& value) { engine.SetOption(key, value); });
}

void ApplyInputOptions(TCustomFFmpeg& engine, const TInputOptions& options)
{
    if (!options.FileFormat.empty())
        engine.SetInputFormat(options.FileFormat);
    // Widened before multiplying: in 32 bits the product would overflow from about 36 minutes on.
    // An unset -1 becomes -1000 and is skipped below, as is 0.
    const int64_t startTimeUs = static_cast<int64_t>(options.StartTime) * 1000;
    if (startTimeUs > 0)
        engine.SetStartTimeUs(startTimeUs);
    if (options.ProgramID >= 0)
        engine.SetProgramId(options.ProgramID);
}

void ApplyOutputOptions(TCustomFFmpeg& engine, const TOutputOptions& options)
{
    if (!options.FileFormat.empty())
        engine.SetOutputFormat(options.FileFormat);
    SetIfPositive(engine, "packetsize", options.PacketSize);
    SetIfPositive(engine, "muxrate", options.MuxRate);
    if (options.MuxMaxDelay > 0)
        engine.SetMuxMaxDelay(options.MuxMaxDelay);
    if (options.MuxPreload > 0)
        engine.SetMuxPreload(options.MuxPreload);

    SetIfNotEmpty(engine, "acodec", options.AudioCodec);
    // Only ever switched on here: false leaves whatever the engine already holds.
    if (options.DisableAudio)
        engine.AudioDisable = 1;
    // Zero is a valid volume, so only negatives count as unset.
    if (options.AudioVolume >= 0)
        engine.SetAudioVolume(options.AudioVolume);
    if (options.AudioChannels > 0)
        engine.AudioChannels = options.AudioChannels;
    if (options.AudioSampleRate > 0)
        engine.AudioSampleRate = options.AudioSampleRate;
    SetIfPositive(engine, "ab", options.AudioBitrate);
    SetIfPositive(engine, "abt", options.AudioBitrateTolerance);
    // The language and the sync method are written even when left at their defaults, and so
    // replace what the engine held before.
    engine.AudioLanguage = options.AudioLanguage;
    engine.SetAudioSyncMethod(options.AudioSyncMethod);
    SetIfNotEmpty(engine, "atag", options.AudioTag);

    SetIfNotEmpty(engine, "vcodec", options.VideoCodec);
    if (options.DisableVideo)
        engine.VideoDisable = 1;
    SetIfNotEmpty(engine, "r", options.FrameRate);
    SetIfNotEmpty(engine, "s", options.FrameSize);
    SetIfNotEmpty(engine, "aspect", options.FrameAspectRatio);
    SetIfNotNegative(engine, "croptop", options.CropTop);
    SetIfNotNegative(engine, "cropbottom", options.CropBottom);
    SetIfNotNegative(engine, "cropleft", options.CropLeft);
    SetIfNotNegative(engine, "cropright", options.CropRight);
    SetIfNotNegative(engine, "padtop", options.PadTop);
    SetIfNotNegative(engine, "padbottom", options.PadBottom);
    SetIfNotNegative(engine, "padleft", options.PadLeft);
    SetIfNotNegative(engine, "padright", options.PadRight);
    // Also sent unconditionally, as decimal text with the byte order already swapped.
    engine.SetOption("padcolor", std::to_string(RgbToColorRef(options.PadColor)));
    SetIfPositive(engine, "gop", options.GopSize);
    SetIfPositive(engine, "vb", options.VideoBitrate);
    SetIfPositive(engine, "maxrate", options.VideoMaxRate);
    SetIfPositive(engine, "minrate", options.VideoMinRate);
    SetIfPositive(engine, "bt", options.VideoBitrateTolerance);
    SetIfPositive(engine, "bufsize", options.VideoBufSize);
    engine.SetVideoSyncMethod(options.VideoSyncMethod);
    SetIfNotEmpty(engine, "vtag", options.VideoTag);
    if (!options.VideoFilters.empty())
        engine.VideoFilters = options.VideoFilters;

    if (options.DisableSubtitle)
        engine.SubtitleDisable = 1;
    engine.SubtitleLanguage = options.SubtitleLanguage;
    // Written both ways, unlike the disable flags, so false resets it.
    engine.CopyTs = options.CopyTimestamps ? 1 : 0;
    if (options.RecordingTime > 0)
        engine.SetRecordingTimeMs(options.RecordingTime);
    // Zero stands for the current time, a positive value for a given date, and a negative one
    // leaves the engine's timestamp alone.
    if (options.Timestamp == 0)
        engine.RecTimestamp = TimestampToUnixSeconds(LocalNowDays());
    else if (options.Timestamp > 0)
        engine.RecTimestamp = TimestampToUnixSeconds(options.Timestamp);
    if (options.Year > 0)
        engine.SetYear(options.Year);
    if (options.Track > 0)
        engine.SetTrack(options.Track);
    AssignIfNotEmpty(engine.Title, options.Title);
    AssignIfNotEmpty(engine.Author, options.Author);
    AssignIfNotEmpty(engine.Copyright, options.Copyright);
    AssignIfNotEmpty(engine.Comment, options.Comment);
    AssignIfNotEmpty(engine.Album, options.Album);
    AssignIfNotEmpty(engine.Genre, options.Genre);
}

void ApplyTargetOptions(TCustomFFmpeg& engine, const TOutputOptions& options)
{
    // The order of both tables is the record's numbering: Target counts from 1, TargetNorm from 0.
    // Target 2 with TargetNorm 1 gives "svcd" and "pal".
    static constexpr const char* targets[] = {"vcd", "svcd", "dvd"};
    static constexpr const char* norms[] = {"auto", "pal", "ntsc"};
    if (options.Target < 1 || options.Target > 3)
        return;
    // The norm falls back to "auto" when out of range, which also keeps the index inside the
    // table. The default norm is handed over in every case.
    const char* norm = options.TargetNorm >= 0 && options.TargetNorm <= 2 ? norms[options.TargetNorm] : "auto";
    const char* fallbackNorm = options.TargetDefaultNorm == 1 ? "pal" : "ntsc";
    engine.SetTarget(targets[options.Target - 1], norm, fallbackNorm);
}

void ParseVHookRanges(TCustomFFmpeg& engine, const std::string& text)
{
    std::string rest = Trim(text);
    std::vector<std::pair<int64_t, int64_t>> ranges;
    // One more than the commas is the most pieces there can be, so the vector never grows in the
    // loop.
    ranges.reserve(std::count(rest.begin(), rest.end(), ',') + 1);
    while (!rest.empty()) {
        std::string piece = Trim(CutAt(rest, ','));
        const std::string start = CutAt(piece, '-');
        const int64_t startUs = MillisecondsOrMinusOne(start) * 1000;
        const int64_t endUs = MillisecondsOrMinusOne(piece) * 1000;
        // An unreadable number has become -1000 here. "500-" is dropped because its end is
        // negative, and "900-500" because it runs backwards; "-500" has an empty start and is kept
        // as -1000 to 500000 microseconds.
        if (startUs <= endUs && endUs >= 0)
            ranges.emplace_back(startUs, endUs);
    }
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    engine.HookRanges = std::move(ranges);
    // The index refers to the list just replaced, so it goes back to the first range.
    engine.HookRangeIndex = 0;
}

int64_t TimestampToUnixSeconds(double localDays)
{
    // Local time runs ahead of UTC east of it, so the offset is subtracted: day 25570.0 in a zone
    // one hour east is 86400 - 3600 = 82800. Rounding matters because most times of day are not
    // exact as binary fractions, and plain truncation could lose a second.
    const double zoneDays = StandardOffsetSeconds() / SecondsPerDay;
    // nearbyint rounds halves to even in the default rounding mode.
    return static_cast<int64_t>(std::nearbyint(((localDays - UnixEpochDays) - zoneDays) * SecondsPerDay));
}

double LocalNowDays()
{
    const std::time_t now = std::time(nullptr);
    tzset(); // localtime_r need not notice a changed zone by itself
    std::tm local {};
    localtime_r(&now, &local);
    // tm_gmtoff is the offset in force now, daylight saving included, so the result follows the
    // wall clock.
    return UnixEpochDays + static_cast<double>(now + local.tm_gmtoff) / SecondsPerDay;
}

// Swaps the outer bytes: 0xFF8000 becomes 0x0080FF, which is 33023. The masks drop anything above
// the lower 24 bits.
int32_t RgbToColorRef(int32_t rgb)
{
    const int32_t red = (rgb >> 16) & 0xFF;
    const int32_t green = (rgb >> 8) & 0xFF;
    const int32_t blue = rgb & 0xFF;
    return red | (green << 8) | (blue << 16);
}

} // namespace vidmorph
