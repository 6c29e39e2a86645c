#include "component/Manifest.h"

#include "component/Json.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vidmorph {

namespace {

namespace fs = std::filesystem;

constexpr int ManifestVersion = 1;

std::string StreamsText(const TExpectedOutput& expected)
{
    TJsonObject streams;
    streams.Add("video", expected.Video).Add("audio", expected.Audio).Add("subtitle", expected.Subtitle);
    if (expected.AtLeast)
        streams.Add("at_least", true);
    return streams.Text();
}

std::string EntryText(const TManifestEntry& entry)
{
    const TExpectedOutput& expected = entry.Expected;
    TJsonObject object;
    object.Add("index", entry.Index).Add("kind", EntryKindName(entry.Kind)).Add("input", entry.Input)
        .Add("output", entry.Output).AddRaw("args", JsonArray(entry.Args)).Add("records", entry.Records)
        .Add("duration_ms", expected.DurationMs).Add("frames", expected.Frames).Add("frame_rate", expected.FrameRate)
        .AddRaw("streams", StreamsText(expected));
    if (entry.Kind == TEntryKind::Part)
        object.Add("join", entry.Join);
    if (entry.Kind == TEntryKind::Join)
        object.AddRaw("parts", JsonArray(std::vector<int64_t>(entry.Parts.begin(), entry.Parts.end())))
            .Add("format", entry.Format);
    return object.Text();
}

// Fields of one object, each read or refused with the name of what holds it.
class TFields {
public:
    TFields(const TJson& object, std::string where) : object_(object), where_(std::move(where))
    {
        if (!std::holds_alternative<TJson::TObject>(object.Value))
            throw std::runtime_error(where_ + " is no object");
    }

    template <class T>
    const T& Get(const char* key) const
    {
        const TJson* field = object_.Find(key);
        const T* value = field ? std::get_if<T>(&field->Value) : nullptr;
        if (!value)
            throw std::runtime_error(where_ + ": " + key + (field ? " has the wrong type" : " is missing"));
        return *value;
    }

    bool Has(const char* key) const { return object_.Find(key) != nullptr; }

    int64_t Number(const char* key) const
    {
        const double value = Get<double>(key);
        if (value != static_cast<double>(static_cast<int64_t>(value)))
            throw std::runtime_error(where_ + ": " + key + " is no whole number");
        return static_cast<int64_t>(value);
    }

    std::vector<std::string> Texts(const char* key) const
    {
        std::vector<std::string> texts;
        for (const TJson& item : Get<TJson::TArray>(key)) {
            const auto* text = std::get_if<std::string>(&item.Value);
            if (!text)
                throw std::runtime_error(where_ + ": " + key + " holds something other than texts");
            texts.push_back(*text);
        }
        return texts;
    }

    std::vector<int> Numbers(const char* key) const
    {
        std::vector<int> numbers;
        for (const TJson& item : Get<TJson::TArray>(key)) {
            const auto* number = std::get_if<double>(&item.Value);
            if (!number)
                throw std::runtime_error(where_ + ": " + key + " holds something other than numbers");
            numbers.push_back(static_cast<int>(*number));
        }
        return numbers;
    }

private:
    const TJson& object_;
    const std::string where_;
};

TEntryKind KindFromName(const std::string& name, const std::string& where)
{
    for (const TEntryKind kind : {TEntryKind::Task, TEntryKind::Part, TEntryKind::Join}) {
        if (name == EntryKindName(kind))
            return kind;
    }
    throw std::runtime_error(where + ": unknown kind " + name);
}

TManifestEntry EntryFrom(const TJson& json, size_t position)
{
    const std::string where = "entry " + std::to_string(position);
    const TFields fields(json, where);
    TManifestEntry entry;
    entry.Index = static_cast<int>(fields.Number("index"));
    if (entry.Index != static_cast<int>(position))
        throw std::runtime_error(where + " has index " + std::to_string(entry.Index));
    entry.Kind = KindFromName(fields.Get<std::string>("kind"), where);
    entry.Input = fields.Get<std::string>("input");
    entry.Output = fields.Get<std::string>("output");
    entry.Args = fields.Texts("args");
    entry.Records = fields.Get<std::string>("records");
    entry.Expected.DurationMs = fields.Number("duration_ms");
    entry.Expected.Frames = fields.Number("frames");
    entry.Expected.FrameRate = fields.Get<std::string>("frame_rate");
    const TJson* streamCounts = json.Find("streams");
    if (!streamCounts)
        throw std::runtime_error(where + ": streams is missing");
    const TFields streams(*streamCounts, where + " streams");
    entry.Expected.Video = static_cast<int>(streams.Number("video"));
    entry.Expected.Audio = static_cast<int>(streams.Number("audio"));
    entry.Expected.Subtitle = static_cast<int>(streams.Number("subtitle"));
    entry.Expected.AtLeast = streams.Has("at_least") && streams.Get<bool>("at_least");
    if (entry.Kind == TEntryKind::Part)
        entry.Join = static_cast<int>(fields.Number("join"));
    if (entry.Kind == TEntryKind::Join) {
        entry.Parts = fields.Numbers("parts");
        entry.Format = fields.Get<std::string>("format");
    }
    return entry;
}

// A part names its join and the join its parts, each within the manifest.
void CheckLinks(const TManifest& manifest)
{
    const auto count = static_cast<int>(manifest.Entries.size());
    for (const TManifestEntry& entry : manifest.Entries) {
        const std::string where = "entry " + std::to_string(entry.Index);
        if (entry.Kind == TEntryKind::Part
            && (entry.Join < 0 || entry.Join >= count || manifest.Entries[size_t(entry.Join)].Kind != TEntryKind::Join))
            throw std::runtime_error(where + ": join " + std::to_string(entry.Join) + " is no join entry");
        for (const int part : entry.Parts) {
            if (part < 0 || part >= count || manifest.Entries[size_t(part)].Join != entry.Index)
                throw std::runtime_error(where + ": part " + std::to_string(part) + " is no part of it");
        }
    }
}

} // namespace

const char* EntryKindName(TEntryKind kind)
{
    switch (kind) {
    case TEntryKind::Task:
        return "task";
    case TEntryKind::Part:
        return "part";
    case TEntryKind::Join:
        return "join";
    }
    return "";
}

// One entry a line, so that a person can read it and tools can compare them.
std::string ManifestText(const TManifest& manifest)
{
    std::string text = "{\"vidmorph_manifest\": " + std::to_string(ManifestVersion) + ", \"program\": "
        + JsonString(manifest.Program) + ", \"settings\": " + JsonString(manifest.Settings) + ",\n \"entries\": [";
    for (size_t i = 0; i < manifest.Entries.size(); ++i)
        text += (i == 0 ? "\n  " : ",\n  ") + EntryText(manifest.Entries[i]);
    return text + "\n ]}\n";
}

TManifest ManifestFromText(const std::string& text)
{
    TJson document;
    try {
        document = TJsonReader(text).Document();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("not JSON: ") + e.what());
    }
    const TFields fields(document, "the manifest");
    if (!fields.Has("vidmorph_manifest"))
        throw std::runtime_error("no vidmorph manifest");
    if (fields.Number("vidmorph_manifest") != ManifestVersion)
        throw std::runtime_error("manifest version " + std::to_string(fields.Number("vidmorph_manifest"))
            + " is not " + std::to_string(ManifestVersion));
    TManifest manifest;
    manifest.Program = fields.Get<std::string>("program");
    manifest.Settings = fields.Get<std::string>("settings");
    const TJson::TArray& entries = fields.Get<TJson::TArray>("entries");
    for (size_t i = 0; i < entries.size(); ++i)
        manifest.Entries.push_back(EntryFrom(entries[i], i));
    CheckLinks(manifest);
    return manifest;
}

bool WriteManifest(const TManifest& manifest, const std::string& path, std::string& error)
{
    const fs::path target(path);
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".tmp"
        + std::to_string(::getpid()));
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << ManifestText(manifest);
        file.close();
        if (!file) {
            error = "cannot write " + temporary.string();
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code code;
    fs::rename(temporary, target, code);
    if (code) {
        error = "cannot rename " + temporary.string() + " to " + path + ": " + code.message();
        fs::remove(temporary, code);
        return false;
    }
    return true;
}

TManifest ReadManifest(const std::string& path)
{
    std::error_code code;
    if (!fs::is_regular_file(path, code))
        throw std::runtime_error("no manifest " + path);
    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    if (file.bad())
        throw std::runtime_error("cannot read manifest " + path);
    try {
        return ManifestFromText(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
}

} // namespace vidmorph
