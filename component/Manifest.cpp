/*
 * Turns a manifest into text and back, and checks on the way in whatever the rest of the program
 * would otherwise have to doubt. Writing builds a hand-laid header with one JSON object per entry,
 * then hands the text on to be sealed and stored. Reading undoes those steps in reverse: unseal,
 * parse within limits, read the header, read each entry, and last compare the entries with each
 * other. Both directions share the key names and the kind names, so a change to one side has to be
 * made on the other. Reading reports a refusal by throwing std::runtime_error, and no partly
 * filled manifest is returned.
 */
#include "component/Manifest.h"

#include "component/Json.h"
#include "component/ManifestTrust.h"

#include <limits>
#include <stdexcept>

namespace vidmorph {

namespace {

// The reader accepts exactly this number, neither older nor newer, so raising it refuses the
// manifests already written.
constexpr int ManifestVersion = 1;

// A manifest may come from anyone who could write the file: it is refused
// past these rather than read at any cost. A manifest is four levels deep,
// and its longest texts are an entry's records.
constexpr TJsonLimits ManifestLimits {64u << 20, 16, 1u << 20};

// Kept as int64_t so that range checks compare in 64 bits; a value that passed with this upper
// bound and a low of 0 can be cast to int without loss.
constexpr int64_t MaxInt = std::numeric_limits<int>::max();
// Lengths and frame counts stay exact as doubles too.
constexpr int64_t MaxCount = int64_t(1) << 53;

TJson StreamsJson(const TExpectedOutput& expected)
{
    TJsonObject streams;
    streams.Add("video", expected.Video).Add("audio", expected.Audio).Add("subtitle", expected.Subtitle);
    // Written only when true; EntryFrom takes a missing at_least as false, so both forms read back
    // alike.
    if (expected.AtLeast)
        streams.Add("at_least", true);
    return streams.Json();
}

TJson EntryJson(const TManifestEntry& entry)
{
    const TExpectedOutput& expected = entry.Expected;
    TJsonObject object;
    object.Add("index", entry.Index).Add("kind", EntryKindName(entry.Kind)).Add("input", entry.Input)
        .Add("output", entry.Output).Add("args", JsonTexts(entry.Args)).Add("records", entry.Records)
        .Add("duration_ms", expected.DurationMs).Add("frames", expected.Frames).Add("frame_rate", expected.FrameRate)
        .Add("streams", StreamsJson(expected));
    if (entry.Kind == TEntryKind::Part)
        object.Add("join", entry.Join);
    if (entry.Kind == TEntryKind::Join) {
        // Starts as an explicit array: a join without parts is then written as [], while a default
        // TJson would be null, which the reader refuses as no list.
        TJson parts = TJson::array();
        for (const int part : entry.Parts)
            parts.push_back(part);
        object.Add("parts", std::move(parts)).Add("format", entry.Format);
    }
    return object.Json();
}

// Fields of one object, each read or refused with the name of what holds it.
class TFields {
public:
    // Keeps a reference to the object, so the JSON value must outlive this reader and must not be
    // a temporary. The lookups below rely on the check here that it is an object.
    TFields(const TJson& object, std::string where) : object_(object), where_(std::move(where))
    {
        if (!object.is_object())
            throw std::runtime_error(where_ + " is no object");
    }

    bool Has(const char* key) const { return object_.contains(key); }

    // The reference returned points into the document and is valid only as long as that is.
    const TJson& Get(const char* key) const
    {
        const auto found = object_.find(key);
        if (found == object_.end())
            throw std::runtime_error(where_ + ": " + key + " is missing");
        return *found;
    }

    std::string Text(const char* key) const { return TextOf(Get(key), key); }

    bool Flag(const char* key) const
    {
        const TJson& flag = Get(key);
        if (!flag.is_boolean())
            throw std::runtime_error(where_ + ": " + key + " is neither true nor false");
        return flag.get<bool>();
    }

    int64_t Whole(const char* key, int64_t low, int64_t high) const { return WholeOf(Get(key), key, low, high); }

    const TJson& Array(const char* key) const
    {
        const TJson& array = Get(key);
        if (!array.is_array())
            throw std::runtime_error(where_ + ": " + key + " is no list");
        return array;
    }

    std::vector<std::string> Texts(const char* key) const
    {
        std::vector<std::string> texts;
        for (const TJson& item : Array(key))
            texts.push_back(TextOf(item, key));
        return texts;
    }

    // The cast to int is exact only while low and high themselves lie within int, which is up to
    // the caller.
    std::vector<int> Wholes(const char* key, int64_t low, int64_t high) const
    {
        std::vector<int> numbers;
        for (const TJson& item : Array(key))
            numbers.push_back(static_cast<int>(WholeOf(item, key, low, high)));
        return numbers;
    }

private:
    // No name, argument or record holds a NUL: the system would read such a
    // name only up to it, as another file's.
    std::string TextOf(const TJson& value, const char* key) const
    {
        std::string text;
        // Decoding comes before the NUL check, so a NUL written in the escaped form is found too:
        // {"bytes": "a%00b"} decodes to three bytes and is refused.
        if (!TextOfJson(value, text))
            throw std::runtime_error(where_ + ": " + key + " holds something other than text");
        if (text.find('\0') != std::string::npos)
            throw std::runtime_error(where_ + ": " + key + " holds a NUL byte");
        return text;
    }

    // A number is taken only as written, a whole one within its range:
    // 1e300 or 4294967296 is never cut down to something that fits.
    int64_t WholeOf(const TJson& number, const char* key, int64_t low, int64_t high) const
    {
        // True for signed and unsigned integers alike, but not for 3.0, which the parser holds as
        // a floating-point number. Only a number is quoted in the message; a text here could be
        // very long.
        if (!number.is_number_integer())
            throw std::runtime_error(where_ + ": " + key + (number.is_number() ? " " + number.dump() : std::string())
                + " is no whole number");
        // Values above the int64_t range are stored unsigned and must be compared as such first:
        // 18446744073709551615 read as int64_t would become -1. The cast of high requires that it
        // is not negative.
        const bool past = number.is_number_unsigned() && number.get<uint64_t>() > static_cast<uint64_t>(high);
        if (past || number.get<int64_t>() < low || number.get<int64_t>() > high)
            throw std::runtime_error(where_ + ": " + key + " " + number.dump() + " is not within " + std::to_string(low)
                + " to " + std::to_string(high));
        return number.get<int64_t>();
    }

    const TJson& object_;
    const std::string where_;
};

// Compares with the names EntryKindName gives, so writer and reader cannot drift apart. A new kind
// must be added to this list as well, or its entries are refused as unknown.
TEntryKind KindFromName(const std::string& name, const std::string& where)
{
    for (const TEntryKind kind : {TEntryKind::Task, TEntryKind::Part, TEntryKind::Join}) {
        if (name == EntryKindName(kind))
            return kind;
    }
    // The name may be as long as any text: a message shows its start.
    constexpr size_t Shown = 20;
    throw std::runtime_error(where + ": unknown kind " + (name.size() > Shown ? name.substr(0, Shown) + "..." : name));
}

// A task child takes "--task-output OUTPUT ... --threads=N -- INPUT", the
// entry's own files: the run sets the threads there, and what is checked
// about the entry's files is what the child is given.
void CheckArgs(const TManifestEntry& entry, const std::string& where)
{
    const std::vector<std::string>& args = entry.Args;
    const size_t count = args.size();
    // The count is tested first in each condition, because count - 2 on a shorter list would wrap
    // around and index far outside it.
    if (count < 2 || args[count - 2] != "--" || args[count - 1] != entry.Input)
        throw std::runtime_error(where + ": args do not end with -- and the entry's input");
    if (count < 3 || !args[count - 3].starts_with("--threads="))
        throw std::runtime_error(where + ": args have no --threads= before --");
    // Five is the shortest list that fits: --task-output, OUTPUT, --threads=N, --, INPUT. With
    // four, the output and the --threads= argument would be the same element.
    if (count < 5 || args[0] != "--task-output" || args[1] != entry.Output)
        throw std::runtime_error(where + ": args do not start with --task-output and the entry's output");
}

TManifestEntry EntryFrom(const TJson& json, size_t position)
{
    const std::string where = "entry " + std::to_string(position);
    const TFields fields(json, where);
    TManifestEntry entry;
    entry.Index = static_cast<int>(fields.Whole("index", 0, MaxInt));
    // The index has to equal the entry's place in the list, which lets CheckLinks use join and
    // part numbers directly as subscripts.
    if (entry.Index != static_cast<int>(position))
        throw std::runtime_error(where + " has index " + std::to_string(entry.Index));
    entry.Kind = KindFromName(fields.Text("kind"), where);
    entry.Input = fields.Text("input");
    entry.Output = fields.Text("output");
    entry.Args = fields.Texts("args");
    entry.Records = fields.Text("records");
    entry.Expected.DurationMs = fields.Whole("duration_ms", 0, MaxCount);
    entry.Expected.Frames = fields.Whole("frames", 0, MaxCount);
    entry.Expected.FrameRate = fields.Text("frame_rate");
    const TFields streams(fields.Get("streams"), where + " streams");
    entry.Expected.Video = static_cast<int>(streams.Whole("video", 0, MaxInt));
    entry.Expected.Audio = static_cast<int>(streams.Whole("audio", 0, MaxInt));
    entry.Expected.Subtitle = static_cast<int>(streams.Whole("subtitle", 0, MaxInt));
    // Has is asked first because Flag throws on a missing key; a value that is present but not
    // boolean is still refused.
    entry.Expected.AtLeast = streams.Has("at_least") && streams.Flag("at_least");
    if (entry.Kind == TEntryKind::Part)
        entry.Join = static_cast<int>(fields.Whole("join", 0, MaxInt));
    // A join has no task arguments to check, though its args must still be present as a list of
    // texts.
    if (entry.Kind == TEntryKind::Join) {
        entry.Parts = fields.Wholes("parts", 0, MaxInt);
        entry.Format = fields.Text("format");
    } else {
        CheckArgs(entry, where);
    }
    return entry;
}

// A part names its join and the join its parts, each within the manifest.
void CheckLinks(const TManifest& manifest)
{
    // Runs once all entries are read, since a part may name a join that comes later. With entries
    // 0 and 1 naming join 2, entry 2 may list parts 0 and 1; listing a part whose join is another
    // entry is refused. The range tests stand before each subscript.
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

// These names are stored in manifests, so renaming one makes existing files unreadable.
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
    // The header is put together by hand to control the line breaks, but each text still goes
    // through JsonLineText, which quotes and escapes it.
    std::string text = "{\"vidmorph_manifest\": " + std::to_string(ManifestVersion) + ", \"program\": "
        + JsonLineText(JsonText(manifest.Program)) + ", \"settings\": " + JsonLineText(JsonText(manifest.Settings))
        + ", \"folders\": " + JsonLineText(JsonTexts(manifest.Folders)) + ",\n \"entries\": [";
    for (size_t i = 0; i < manifest.Entries.size(); ++i)
        text += (i == 0 ? "\n  " : ",\n  ") + JsonLineText(EntryJson(manifest.Entries[i]));
    return text + "\n ]}\n";
}

TManifest ManifestFromText(const std::string& text)
{
    // Declared outside the try block because the field readers and the entries list below refer
    // into it.
    TJson document;
    try {
        document = ParseJson(text, ManifestLimits);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("not JSON as a manifest holds it: ") + e.what());
    }
    const TFields fields(document, "the manifest");
    if (!fields.Has("vidmorph_manifest"))
        throw std::runtime_error("no vidmorph manifest");
    // Checked before the other fields, so that a manifest of another version is reported as that
    // and not as lacking some key.
    const int64_t version = fields.Whole("vidmorph_manifest", 0, MaxInt);
    if (version != ManifestVersion)
        throw std::runtime_error("manifest version " + std::to_string(version) + " is not "
            + std::to_string(ManifestVersion));
    TManifest manifest;
    manifest.Program = fields.Text("program");
    manifest.Settings = fields.Text("settings");
    manifest.Folders = fields.Texts("folders");
    const TJson& entries = fields.Array("entries");
    // Keeps positions within int, to which EntryFrom and CheckLinks cast them.
    if (entries.size() > static_cast<size_t>(MaxInt))
        throw std::runtime_error("too many entries");
    for (size_t i = 0; i < entries.size(); ++i)
        manifest.Entries.push_back(EntryFrom(entries[i], i));
    CheckLinks(manifest);
    return manifest;
}

// The text is complete before it is sealed; the result and the error text are those of the file
// write.
bool WriteManifest(const TManifest& manifest, const std::string& path, std::string& error)
{
    return WriteOwnManifestFile(path, SealedManifestText(ManifestText(manifest)), error);
}

// Failures of reading, unsealing and parsing all leave here as one exception type with the path in
// front, as in "manifest PATH: entry 2: frames -1 is not within 0 to 9007199254740992".
TManifest ReadManifest(const std::string& path)
{
    try {
        return ManifestFromText(UnsealedManifestText(ReadOwnManifestFile(path)));
    } catch (const std::exception& e) {
        throw std::runtime_error("manifest " + path + ": " + e.what());
    }
}

} // namespace vidmorph
