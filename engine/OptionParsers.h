#pragma once
// The small parsers behind the option handlers: number forms, stream and
// meta-data maps, timestamp scales, aspect ratios, pad colours, quantiser
// matrices, codec tags and rate-control overrides. Failures throw
// FFMpegException with the option's message.
#include "engine/FFmpeg.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vidmorph {

// Strict whole-text conversions: "'%s' is not a valid integer value".
int StrToInt(const std::string& text);
int64_t StrToInt64(const std::string& text);
// Reads the text with the decimal separator of the user's locale while the
// process keeps its "C" locale: "'%s' is not a valid floating point value".
double StrToFloat(const std::string& text);
// The decimal separator of the user's locale (LC_ALL, LC_NUMERIC, LANG).
char UserDecimalSeparator();

// A duration (or a date) in microseconds through the library's time parser;
// "Invalid %s specification for %s: %s" names the kind, option and value.
int64_t ParseTimeValue(const std::string& option, const std::string& value, bool duration);

// "file:stream[:syncfile:syncstream]", numbers in C notation (0x.., 0..),
// one separator character of any kind after each number.
TStreamMap ParseStreamMap(const std::string& text);
TMetaDataMap ParseMetaDataMap(const std::string& text);

struct TTsScale {
    int StreamIndex = 0;
    double Scale = 0;
};
// "stream:scale"; an index outside the per-file stream table fails.
TTsScale ParseTsScale(const std::string& text);

// "w:h" in integers or a single number; 0 when the text says nothing usable.
float ParseAspectRatio(const std::string& text);

// Y, U, V of a colour with red in the lowest byte, green next, blue above.
std::array<int, 3> RgbToPadColor(int rgb);

// 64 comma-separated coefficients into matrix (made or cleared first); the
// coefficients read before a syntax error stay stored.
void ParseMatrix(const std::string& text, std::vector<uint16_t>& matrix);

// Four characters, the first in the lowest byte; other lengths fail with
// "<kind> tag parameter must be 4 chars".
uint32_t ParseCodecTag(const std::string& text, const std::string& kind);

// "start,end,q/start,end,q/...": q > 0 is a quantiser, otherwise -q/100 is a
// quality factor. Malformed or empty text fails with
// "error parsing rc_override".
std::vector<RcOverride> ParseRcOverride(const std::string& text);

std::string TrimBlanks(const std::string& text);

} // namespace vidmorph
