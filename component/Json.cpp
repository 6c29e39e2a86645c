#include "component/Json.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace vidmorph {

namespace {

// Length of the UTF-8 sequence starting at i, or 0 when it is not valid:
// no overlong form, no surrogate, nothing past U+10FFFF.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    }
    if (length == 0 || i + length > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

bool IsUtf8(const std::string& text)
{
    for (size_t i = 0; i < text.size();) {
        const size_t length = Utf8SequenceLength(text, i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

std::string PercentEscaped(const std::string& bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0 || bytes[i] == '%') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(bytes[i]));
            out += escaped;
            ++i;
        } else {
            out.append(bytes, i, length);
            i += length;
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool PercentUnescaped(const std::string& text, std::string& bytes)
{
    bytes.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            bytes += text[i];
            continue;
        }
        if (i + 2 >= text.size())
            return false;
        const int high = HexDigit(text[i + 1]);
        const int low = HexDigit(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        bytes += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

// The library's message without its "[json.exception.parse_error.101] ",
// and with no more of what it read last than a person needs: that may be
// most of a long text.
std::string ParseMessage(const char* what)
{
    std::string text = what;
    if (text.starts_with("[json.exception.")) {
        if (const size_t end = text.find("] "); end != std::string::npos)
            text.erase(0, end + 2);
    }
    constexpr size_t Shown = 40;
    const std::string lastRead = "; last read: '";
    if (const size_t at = text.find(lastRead); at != std::string::npos && text.size() > at + lastRead.size() + Shown)
        text = text.substr(0, at + lastRead.size() + Shown) + "...'";
    return text;
}

// The parser reads a whole string before anything can refuse it, and at a
// few tens of MB/s: a long text is found by a plain scan first. Outside a
// string a quote opens one; inside, a backslash takes the next byte with
// it and a quote closes it, as for the parser, for any text it accepts.
void CheckTextLengths(const std::string& text, size_t maxText)
{
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"')
            continue;
        size_t end = i + 1;
        while (end < text.size() && text[end] != '"')
            end += text[end] == '\\' ? 2 : 1;
        if (end - i - 1 > maxText)
            throw std::runtime_error("a text longer than " + std::to_string(maxText) + " bytes at byte "
                + std::to_string(i));
        i = end;
    }
}

} // namespace

TJson JsonText(const std::string& bytes)
{
    if (IsUtf8(bytes))
        return bytes;
    return TJson {{"bytes", PercentEscaped(bytes)}};
}

bool TextOfJson(const TJson& value, std::string& bytes)
{
    if (value.is_string()) {
        bytes = value.get_ref<const std::string&>();
        return true;
    }
    if (!value.is_object() || value.size() != 1 || !value.contains("bytes") || !value["bytes"].is_string())
        return false;
    return PercentUnescaped(value["bytes"].get_ref<const std::string&>(), bytes);
}

TJson ParseJson(const std::string& text, const TJsonLimits& limits)
{
    if (text.size() > limits.MaxBytes)
        throw std::runtime_error("longer than " + std::to_string(limits.MaxBytes) + " bytes");
    CheckTextLengths(text, limits.MaxText);
    // The parser keeps its own stack, not the call stack's; the depth is
    // limited all the same, so that what it builds stays small to walk.
    const TJson::parser_callback_t check = [&](int depth, TJson::parse_event_t event, TJson&) {
        const bool opens = event == TJson::parse_event_t::object_start || event == TJson::parse_event_t::array_start;
        if (opens && depth >= limits.MaxDepth)
            throw std::runtime_error("nested deeper than " + std::to_string(limits.MaxDepth));
        return true;
    };
    try {
        return TJson::parse(text, check);
    } catch (const TJson::exception& e) {
        throw std::runtime_error(ParseMessage(e.what()));
    }
}

TJson ParseJsonLine(const std::string& line)
{
    TJson value = ParseJson(line, LineLimits);
    if (!value.is_object())
        throw std::runtime_error("not an object");
    return value;
}

std::string JsonLineText(const TJson& value)
{
    return value.dump();
}

TJsonObject& TJsonObject::Add(const char* key, const std::string& value)
{
    return Add(key, JsonText(value));
}

TJsonObject& TJsonObject::Add(const char* key, int64_t value)
{
    return Add(key, TJson(value));
}

TJsonObject& TJsonObject::Add(const char* key, double value)
{
    return Add(key, std::isfinite(value) ? TJson(value) : TJson(nullptr));
}

TJsonObject& TJsonObject::Add(const char* key, bool value)
{
    return Add(key, TJson(value));
}

TJsonObject& TJsonObject::Add(const char* key, TJson value)
{
    object_[key] = std::move(value);
    return *this;
}

TJson JsonTexts(const std::vector<std::string>& texts)
{
    TJson array = TJson::array();
    for (const std::string& text : texts)
        array.push_back(JsonText(text));
    return array;
}

namespace {

const TJson* Field(const TJson& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

template <>
std::string FieldOf<std::string>(const TJson& object, const char* key)
{
    const TJson* field = Field(object, key);
    std::string text;
    if (!field || !TextOfJson(*field, text))
        return {};
    return text;
}

template <>
double FieldOf<double>(const TJson& object, const char* key)
{
    const TJson* field = Field(object, key);
    return field && field->is_number() ? field->get<double>() : 0.0;
}

template <>
int64_t FieldOf<int64_t>(const TJson& object, const char* key)
{
    const TJson* field = Field(object, key);
    if (!field || !field->is_number())
        return 0;
    if (field->is_number_unsigned())
        return field->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()) ? 0 : field->get<int64_t>();
    if (field->is_number_integer())
        return field->get<int64_t>();
    const double value = field->get<double>();
    // 2^63 is the first double past the range; NaN fails both tests.
    return value >= -9223372036854775808.0 && value < 9223372036854775808.0 ? static_cast<int64_t>(value) : 0;
}

template <>
int FieldOf<int>(const TJson& object, const char* key)
{
    const int64_t value = FieldOf<int64_t>(object, key);
    return value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max() ? int(value) : 0;
}

template <>
bool FieldOf<bool>(const TJson& object, const char* key)
{
    const TJson* field = Field(object, key);
    return field && field->is_boolean() && field->get<bool>();
}

} // namespace vidmorph
