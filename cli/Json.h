#pragma once
// Just enough JSON for one event object per line.
#include <cstdint>
#include <string>

namespace vidmorph::cli {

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

} // namespace vidmorph::cli
