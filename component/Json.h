#pragma once
// JSON as the event lines, the probe process and the job manifests use it,
// read and written by nlohmann::json, with limits that a stranger's file
// cannot get past.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vidmorph {

// Objects keep their fields in the order they were added, as a person
// reading a line or a manifest expects them.
using TJson = nlohmann::ordered_json;

// A text that may hold any bytes: a file name on Linux is bytes, and a
// library's message may come in any encoding. A text that is UTF-8 is a
// JSON string as it is, so that names stay readable. Any other is the
// object {"bytes": "..."}: its bytes with every byte that is not part of a
// valid UTF-8 sequence, and every '%', written as %XX (two upper-case hex
// digits), which reads back to exactly the bytes it was. A string holding
// U+FFFD is thus never a stand-in for bytes that were lost.
TJson JsonText(const std::string& bytes);
// The bytes of a value JsonText wrote; false when value is neither form.
bool TextOfJson(const TJson& value, std::string& bytes);

struct TJsonLimits {
    size_t MaxBytes;  // of the whole text
    int MaxDepth;     // arrays and objects inside each other
    size_t MaxText;   // bytes of one string or key as written, escapes included
};

// An event or request line between our processes.
inline constexpr TJsonLimits LineLimits {64u << 20, 8, 64u << 20};

// The one value filling text. Throws std::runtime_error saying what is
// wrong, whatever the text holds.
TJson ParseJson(const std::string& text, const TJsonLimits& limits);
// One object on one line; throws std::runtime_error on anything else.
TJson ParseJsonLine(const std::string& line);
// The value on one line (the line's end not included).
std::string JsonLineText(const TJson& value);

// Builds {"key":value,...} in the order the fields are added; every text
// goes as JsonText.
class TJsonObject {
public:
    TJsonObject& Add(const char* key, const std::string& value);
    TJsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    TJsonObject& Add(const char* key, int64_t value);
    TJsonObject& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
    TJsonObject& Add(const char* key, double value); // not finite: null
    TJsonObject& Add(const char* key, bool value);
    TJsonObject& Add(const char* key, TJson value);
    const TJson& Json() const { return object_; }
    std::string Text() const { return JsonLineText(object_); }

private:
    TJson object_ = TJson::object();
};

// A JSON array of the texts, each as JsonText.
TJson JsonTexts(const std::vector<std::string>& texts);

// A field of an event line of the type asked for, or that type's empty
// value when the field is missing, of another type or (a number) out of
// the type's range: an event line lacking a field carries none.
template <class T>
T FieldOf(const TJson& object, const char* key);

template <>
std::string FieldOf<std::string>(const TJson& object, const char* key);
template <>
double FieldOf<double>(const TJson& object, const char* key);
template <>
int64_t FieldOf<int64_t>(const TJson& object, const char* key);
template <>
int FieldOf<int>(const TJson& object, const char* key);
template <>
bool FieldOf<bool>(const TJson& object, const char* key);

} // namespace vidmorph
