#pragma once
// Just enough JSON for one event object per line.
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vidmorph {

// A JSON string literal, quotes included. Bytes that are not UTF-8 become
// U+FFFD, so a library message in another encoding still gives valid JSON.
std::string JsonString(const std::string& text);

// Builds {"key":value,...} in the order the fields are added.
class TJsonObject {
public:
    TJsonObject& Add(const char* key, const std::string& value);
    TJsonObject& Add(const char* key, const char* value) { return Add(key, std::string(value)); }
    TJsonObject& Add(const char* key, int64_t value);
    TJsonObject& Add(const char* key, int value) { return Add(key, static_cast<int64_t>(value)); }
    TJsonObject& Add(const char* key, double value); // not finite: null
    TJsonObject& Add(const char* key, bool value);
    // value must already be JSON.
    TJsonObject& AddRaw(const char* key, const std::string& value);
    std::string Text() const { return body_ + "}"; }

private:
    void Key(const char* key);
    std::string body_ = "{";
};

// A JSON value as the event lines use them: flat objects of strings,
// numbers, booleans and null.
using TJsonValue = std::variant<std::nullptr_t, bool, double, std::string>;
using TJsonFlat = std::map<std::string, TJsonValue>;

// A field of the type asked for, or that type's empty value when the field
// is missing or of another type: an event line lacking a field carries none.
template <class T>
T FieldOf(const TJsonFlat& object, const char* key)
{
    const auto found = object.find(key);
    const T* value = found == object.end() ? nullptr : std::get_if<T>(&found->second);
    return value ? *value : T {};
}

class TFlatJsonReader {
public:
    explicit TFlatJsonReader(const std::string& text) : text_(text) { }
    // Throws std::runtime_error on anything that is not one flat object
    // filling the whole text.
    TJsonFlat Object();

protected:
    char Peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool Accept(char c);
    void Expect(char c);
    std::string String();
    void CodePoint(std::string& value);
    TJsonValue Value();

    const std::string& text_;
    size_t pos_ = 0;
};

// A JSON value of any shape, for files such as a job manifest.
struct TJson {
    using TArray = std::vector<TJson>;
    using TObject = std::map<std::string, TJson>;
    std::variant<std::nullptr_t, bool, double, std::string, TArray, TObject> Value;

    // The member, or nullptr when this is no object or has no such member.
    const TJson* Find(const std::string& key) const;
};

// A JSON array of the texts, or of the numbers.
std::string JsonArray(const std::vector<std::string>& texts);
std::string JsonArray(const std::vector<int64_t>& numbers);

// Reads one JSON value of any shape, white space allowed between tokens.
class TJsonReader : private TFlatJsonReader {
public:
    explicit TJsonReader(const std::string& text) : TFlatJsonReader(text) { }
    // Throws std::runtime_error on anything that is not one value filling the whole text.
    TJson Document();

private:
    void SkipSpace();
    TJson Any();
};

} // namespace vidmorph
