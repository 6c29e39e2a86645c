#include "component/Json.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace vidmorph {

namespace {

// Length of the UTF-8 sequence starting at i, or 0 when it is not valid.
size_t Utf8SequenceLength(const std::string& text, size_t i)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    return length;
}

} // namespace

std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const size_t length = Utf8SequenceLength(text, i)) {
            out.append(text, i, length);
            i += length - 1;
        } else {
            out += "\\ufffd";
        }
    }
    return out + "\"";
}

void TJsonObject::Key(const char* key)
{
    if (body_.size() > 1)
        body_ += ',';
    body_ += JsonString(key);
    body_ += ':';
}

TJsonObject& TJsonObject::Add(const char* key, const std::string& value)
{
    return AddRaw(key, JsonString(value));
}

TJsonObject& TJsonObject::Add(const char* key, int64_t value)
{
    return AddRaw(key, std::to_string(value));
}

TJsonObject& TJsonObject::Add(const char* key, double value)
{
    if (!std::isfinite(value))
        return AddRaw(key, "null");
    char text[64];
    std::snprintf(text, sizeof text, "%.6g", value);
    return AddRaw(key, text);
}

TJsonObject& TJsonObject::Add(const char* key, bool value)
{
    return AddRaw(key, value ? "true" : "false");
}

TJsonObject& TJsonObject::AddRaw(const char* key, const std::string& value)
{
    Key(key);
    body_ += value;
    return *this;
}

TJsonFlat TFlatJsonReader::Object()
{
    TJsonFlat object;
    Expect('{');
    if (!Accept('}')) {
        do {
            std::string key = String();
            Expect(':');
            object[key] = Value();
        } while (Accept(','));
        Expect('}');
    }
    if (pos_ != text_.size())
        throw std::runtime_error("text after the object");
    return object;
}

bool TFlatJsonReader::Accept(char c)
{
    if (Peek() != c)
        return false;
    ++pos_;
    return true;
}

void TFlatJsonReader::Expect(char c)
{
    if (!Accept(c))
        throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(pos_));
}

std::string TFlatJsonReader::String()
{
    Expect('"');
    std::string value;
    while (Peek() != '"') {
        char c = text_.at(pos_++);
        if (static_cast<unsigned char>(c) < 0x20)
            throw std::runtime_error("raw control character");
        if (c == '\\') {
            c = text_.at(pos_++);
            static const std::map<char, char> escapes = {
                {'"', '"'}, {'\\', '\\'}, {'/', '/'}, {'n', '\n'}, {'r', '\r'}, {'t', '\t'}, {'b', '\b'}, {'f', '\f'}};
            if (c == 'u') {
                CodePoint(value);
                continue;
            }
            c = escapes.at(c);
        }
        value += c;
    }
    ++pos_;
    return value;
}

// A \uXXXX escape as UTF-8. Our writer escapes only control characters and
// U+FFFD, so surrogate pairs are not joined.
void TFlatJsonReader::CodePoint(std::string& value)
{
    size_t used = 0;
    const unsigned long code = std::stoul(text_.substr(pos_, 4), &used, 16);
    if (used != 4)
        throw std::runtime_error("bad \\u escape at " + std::to_string(pos_));
    pos_ += 4;
    if (code < 0x80) {
        value += static_cast<char>(code);
    } else if (code < 0x800) {
        value += static_cast<char>(0xC0 | (code >> 6));
        value += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        value += static_cast<char>(0xE0 | (code >> 12));
        value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        value += static_cast<char>(0x80 | (code & 0x3F));
    }
}

TJsonValue TFlatJsonReader::Value()
{
    if (Peek() == '"')
        return String();
    for (const auto& [word, value] :
        {std::pair<const char*, TJsonValue> {"true", true}, {"false", false}, {"null", nullptr}}) {
        if (text_.compare(pos_, std::strlen(word), word) == 0) {
            pos_ += std::strlen(word);
            return value;
        }
    }
    size_t used = 0;
    const double number = std::stod(text_.substr(pos_), &used);
    pos_ += used;
    return number;
}

const TJson* TJson::Find(const std::string& key) const
{
    const auto* object = std::get_if<TObject>(&Value);
    if (!object)
        return nullptr;
    const auto found = object->find(key);
    return found == object->end() ? nullptr : &found->second;
}

std::string JsonArray(const std::vector<std::string>& texts)
{
    std::string text = "[";
    for (const std::string& item : texts)
        text += (text.size() > 1 ? "," : "") + JsonString(item);
    return text + "]";
}

std::string JsonArray(const std::vector<int64_t>& numbers)
{
    std::string text = "[";
    for (const int64_t item : numbers)
        text += (text.size() > 1 ? "," : "") + std::to_string(item);
    return text + "]";
}

TJson TJsonReader::Document()
{
    TJson document = Any();
    SkipSpace();
    if (pos_ != text_.size())
        throw std::runtime_error("text after the value at " + std::to_string(pos_));
    return document;
}

void TJsonReader::SkipSpace()
{
    while (Peek() == ' ' || Peek() == '\n' || Peek() == '\r' || Peek() == '\t')
        ++pos_;
}

TJson TJsonReader::Any()
{
    SkipSpace();
    TJson value;
    if (Accept('[')) {
        TJson::TArray array;
        SkipSpace();
        if (!Accept(']')) {
            do
                array.push_back(Any());
            while ((SkipSpace(), Accept(',')));
            Expect(']');
        }
        value.Value = std::move(array);
    } else if (Accept('{')) {
        TJson::TObject object;
        SkipSpace();
        if (!Accept('}')) {
            do {
                SkipSpace();
                std::string key = String();
                SkipSpace();
                Expect(':');
                object[key] = Any();
                SkipSpace();
            } while (Accept(','));
            Expect('}');
        }
        value.Value = std::move(object);
    } else {
        if (pos_ >= text_.size())
            throw std::runtime_error("the text ends where a value should be");
        std::visit([&](auto&& scalar) { value.Value = scalar; }, Value());
    }
    return value;
}

} // namespace vidmorph
