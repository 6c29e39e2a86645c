/*
 * Turns option texts into numbers and small records for the option handlers. The whole-text
 * conversions refuse leftovers, while the map, scale and override parsers move a pointer through
 * the text and accept whatever character separates the numbers. Only StrToFloat follows the user's
 * decimal separator, which it rewrites to a point before the "C" locale conversion. Bad input
 * generally ends in FFMpegException, but ParseAspectRatio catches it and answers 0.
 */
#include "engine/OptionParsers.h"

#include "binding/TextFormat.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <locale.h>

namespace vidmorph {

namespace {

// The process stays in the "C" locale for the libraries; numbers inside
// option values are read in it explicitly, whatever the caller changed.
locale_t CLocale()
{
    // Created on the first call and kept for the life of the process, so callers must not free it.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

double StrToDoubleC(const char* text, char** end)
{
    return strtod_l(text, end, CLocale());
}

template <class T>
T StrToIntegral(const std::string& text)
{
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars takes a minus but no plus, so one plus is stepped over: "+5" gives 5, while "+"
    // and "+-5" keep theirs and fail.
    if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
        ++first;
    T value {};
    const auto [end, error] = std::from_chars(first, last, value);
    // Comparing end with last refuses trailing characters such as "12a"; a number too large for T
    // arrives here as an error code.
    if (text.empty() || error != std::errc() || end != last)
        throw FFMpegException(FormatText("'%s' is not a valid integer value", text));
    return value;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// [sign] digits [separator digits] [e [sign] digits], at least one digit
// before the exponent.
bool IsDecimalNumber(const std::string& text, char separator)
{
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i)
        ++digits;
    // Digits on both sides of the separator go into one count, so "5." and ".5" pass and a lone
    // "." does not.
    if (i < text.size() && text[i] == separator)
        for (++i; i < text.size() && IsDigit(text[i]); ++i)
            ++digits;
    if (digits == 0)
        return false;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-'))
            ++i;
        size_t exponentDigits = 0;
        for (; i < text.size() && IsDigit(text[i]); ++i)
            ++exponentDigits;
        if (exponentDigits == 0)
            return false;
    }
    return i == text.size();
}

// strtol with one separator character skipped after the number, whatever it
// is, unless the text has ended.
long ReadLong(const char*& p)
{
    char* end = nullptr;
    // Without digits strtol gives 0 and leaves end at p, yet one character is still skipped. At
    // the end of the text p stays put, so further calls keep returning 0.
    const long value = std::strtol(p, &end, 0);
    p = end;
    if (*p)
        ++p;
    return value;
}

// An integer where the text must start with one (leading blanks and a sign
// allowed); false when it does not.
bool ReadInt(const char*& p, int& value)
{
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p)
        return false;
    value = static_cast<int>(v);
    p = end;
    return true;
}

} // namespace

std::string TrimBlanks(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

int StrToInt(const std::string& text)
{
    return StrToIntegral<int>(text);
}

int64_t StrToInt64(const std::string& text)
{
    return StrToIntegral<int64_t>(text);
}

char UserDecimalSeparator()
{
    // The empty name selects the locale from the environment; this builds a separate object and
    // leaves the process locale alone.
    const locale_t user = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(nullptr));
    if (!user)
        return '.';
    const char* radix = nl_langinfo_l(RADIXCHAR, user);
    // A radix longer than one byte cannot be returned as a char and falls back to '.'. The byte is
    // copied out before freelocale, because radix points into the locale's data.
    const char separator = (radix && radix[0] && !radix[1]) ? radix[0] : '.';
    freelocale(user);
    return separator;
}

double StrToFloat(const std::string& text)
{
    const char separator = UserDecimalSeparator();
    std::string number = TrimBlanks(text);
    // This check keeps out forms strtod would accept, such as "inf", "nan" and hexadecimal, and
    // any trailing text, which is why no end pointer is needed below.
    if (!IsDecimalNumber(number, separator))
        throw FFMpegException(FormatText("'%s' is not a valid floating point value", text));
    // With a comma as separator "1,5" becomes "1.5"; a text written as "1.5" has already been
    // refused by then.
    if (const auto at = number.find(separator); at != std::string::npos)
        number[at] = '.';
    const double value = StrToDoubleC(number.c_str(), nullptr);
    // A well-formed number can still overflow: "1e999" becomes infinity and is refused here.
    if (!std::isfinite(value))
        throw FFMpegException(FormatText("'%s' is not a valid floating point value", text));
    return value;
}

int64_t ParseTimeValue(const std::string& option, const std::string& value, bool duration)
{
    // Starting from INT64_MIN lets a call that reports success without storing a time count as a
    // failure too.
    int64_t us = INT64_MIN;
    if (lib::av_parse_time(&us, value.c_str(), duration ? 1 : 0) < 0 || us == INT64_MIN) {
        char text[1024];
        std::snprintf(text, sizeof text, "Invalid %s specification for %s: %s",
            duration ? "duration" : "date", option.c_str(), value.c_str());
        throw FFMpegException(text);
    }
    return us;
}

TStreamMap ParseStreamMap(const std::string& text)
{
    const char* p = text.c_str();
    TStreamMap map;
    map.FileIndex = static_cast<int>(ReadLong(p));
    map.StreamIndex = static_cast<int>(ReadLong(p));
    // "0:1" syncs to itself, 0:1, while "0:1:2:0" syncs to file 2, stream 0.
    if (*p) {
        map.SyncFileIndex = static_cast<int>(ReadLong(p));
        map.SyncStreamIndex = static_cast<int>(ReadLong(p));
    } else {
        map.SyncFileIndex = map.FileIndex;
        map.SyncStreamIndex = map.StreamIndex;
    }
    return map;
}

TMetaDataMap ParseMetaDataMap(const std::string& text)
{
    const char* p = text.c_str();
    TMetaDataMap map;
    map.OutFile = static_cast<int>(ReadLong(p));
    map.InFile = static_cast<int>(ReadLong(p));
    return map;
}

TTsScale ParseTsScale(const std::string& text)
{
    const char* p = text.c_str();
    TTsScale scale;
    scale.StreamIndex = static_cast<int>(ReadLong(p));
    // The index later subscripts a per-file table, so it has to be below MaxStreams before it
    // leaves this function.
    if (scale.StreamIndex < 0 || scale.StreamIndex >= MaxStreams) {
        char message[64];
        std::snprintf(message, sizeof message, "stream index over MAX_STREAMS(%d)", MaxStreams);
        throw FFMpegException(message);
    }
    // Read in the "C" locale, so the scale takes a point whatever the user's separator is; a
    // missing number gives 0.
    scale.Scale = StrToDoubleC(p, nullptr);
    return scale;
}

float ParseAspectRatio(const std::string& text)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        try {
            return static_cast<float>(StrToFloat(text));
        } catch (const FFMpegException&) {
            return 0;
        }
    }
    const auto intOrZero = [](const std::string& part) {
        try {
            return StrToInt(part);
        } catch (const FFMpegException&) {
            return 0;
        }
    };
    const int width = intOrZero(text.substr(0, colon));
    const int height = intOrZero(text.substr(colon + 1));
    // An unreadable height has become 0 by now, so this also prevents the division by zero.
    if (height <= 0)
        return 0;
    return static_cast<float>(static_cast<double>(width) / height);
}

std::array<int, 3> RgbToPadColor(int rgb)
{
    const int r = rgb & 0xFF;
    const int g = (rgb >> 8) & 0xFF;
    const int b = (rgb >> 16) & 0xFF;
    // Fixed-point weights scaled by 1024, with 512 added to round. Pure red, 0x0000FF, gives y =
    // 78797 >> 10 = 76, u = -43 + 128 = 85 and v = 127 + 128 = 255. Adding 511 instead of 512 for
    // u and v keeps that last value from reaching 256.
    const int y = (307 * r + 602 * g + 117 * b + 512) >> 10;
    const int u = ((-173 * r - 340 * g + 512 * b + 511) >> 10) + 128;
    const int v = ((512 * r - 429 * g - 84 * b + 511) >> 10) + 128;
    return {y, u, v};
}

void ParseMatrix(const std::string& text, std::vector<uint16_t>& matrix)
{
    matrix.assign(64, 0);
    const char* p = text.c_str();
    for (int i = 0;; ++i) {
        // strtol stops at the comma, and an empty place reads as 0, so "8,,16" starts with 8, 0,
        // 16. Text after the 64th number is ignored.
        matrix[i] = static_cast<uint16_t>(std::strtol(p, nullptr, 10));
        if (i == 63)
            return;
        p = std::strchr(p, ',');
        // The index reported is that of the last coefficient read: "8,16" fails at coeff 1.
        if (!p) {
            char message[1100];
            std::snprintf(message, sizeof message, "Syntax error in matrix \"%s\" at coeff %d", text.c_str(), i);
            throw FFMpegException(message);
        }
        ++p;
    }
}

uint32_t ParseCodecTag(const std::string& text, const std::string& kind)
{
    if (text.size() != 4)
        throw FFMpegException(kind + " tag parameter must be 4 chars");
    // Going through unsigned char stops bytes above 0x7F from being sign-extended into the higher
    // bytes of the tag.
    const auto byte = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(text[i])); };
    return byte(0) | (byte(1) << 8) | (byte(2) << 16) | (byte(3) << 24);
}

std::vector<RcOverride> ParseRcOverride(const std::string& text)
{
    const auto fail = [] { return FFMpegException("error parsing rc_override"); };
    std::vector<RcOverride> entries;
    const char* p = text.c_str();
    for (;;) {
        int start = 0, end = 0, q = 0;
        // The second test consumes one separator of any kind and fails if the text ends there,
        // since another number must follow.
        if (!ReadInt(p, start) || !*p++)
            throw fail();
        if (!ReadInt(p, end) || !*p++)
            throw fail();
        if (!ReadInt(p, q))
            throw fail();
        RcOverride entry {};
        entry.start_frame = start;
        entry.end_frame = end;
        // A q of 5 gives qscale 5 with factor 1.0; a q of -50 gives qscale 0 with factor 0.5.
        if (q > 0) {
            entry.qscale = q;
            entry.quality_factor = 1.0f;
        } else {
            entry.qscale = 0;
            entry.quality_factor = -q / 100.0f;
        }
        entries.push_back(entry);
        // Anything between q and the next slash is skipped. A slash at the very end starts another
        // entry, which fails for lack of a number.
        p = std::strchr(p, '/');
        if (!p)
            return entries;
        ++p;
    }
}

} // namespace vidmorph
