/*
 * Turns a task's input and output records into lines of text and back. Two tables pair each
 * field's name with a pointer to its member, and writing and reading walk the same tables, so a
 * row added there takes part in both. ValueText and SetValue pick the text form by the member's
 * type. Text is escaped on the way out and unescaped on the way in, which keeps a field on one
 * line whatever it holds. Reading stops at the first line it cannot apply.
 */
#include "component/RecordText.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

namespace vidmorph {

namespace {

// A field of a further type needs an alternative here and a branch in both ValueText and SetValue:
// their last lines expect TTextBuffer32, and std::get would throw std::bad_variant_access for
// anything else.
template <class R>
using TField = std::variant<std::string R::*, int32_t R::*, bool R::*, float R::*, double R::*, TTextBuffer512 R::*,
    TTextBuffer32 R::*>;

template <class R>
struct TFieldRow {
    const char* Name;
    TField<R> Member;
};

// The names are the format itself, so the process that writes the text and the one that reads it
// must agree on them. The order of the rows decides the order of the lines written; reading takes
// them in any order.
const std::vector<TFieldRow<TInputOptions>>& InputFields()
{
    // Built once, on the first call; callers get a reference that stays valid.
    static const std::vector<TFieldRow<TInputOptions>> rows = {
        {"FileName", &TInputOptions::FileName},
        {"FileFormat", &TInputOptions::FileFormat},
        {"StartTime", &TInputOptions::StartTime},
        {"ProgramID", &TInputOptions::ProgramID},
        {"ExtOptions", &TInputOptions::ExtOptions},
    };
    return rows;
}

const std::vector<TFieldRow<TOutputOptions>>& OutputFields()
{
    static const std::vector<TFieldRow<TOutputOptions>> rows = {
        {"FileName", &TOutputOptions::FileName},
        {"FileExt", &TOutputOptions::FileExt},
        {"FileFormat", &TOutputOptions::FileFormat},
        {"PacketSize", &TOutputOptions::PacketSize},
        {"MuxRate", &TOutputOptions::MuxRate},
        {"MuxMaxDelay", &TOutputOptions::MuxMaxDelay},
        {"MuxPreload", &TOutputOptions::MuxPreload},
        {"AudioCodec", &TOutputOptions::AudioCodec},
        {"DisableAudio", &TOutputOptions::DisableAudio},
        {"AudioVolume", &TOutputOptions::AudioVolume},
        {"AudioChannels", &TOutputOptions::AudioChannels},
        {"AudioSampleRate", &TOutputOptions::AudioSampleRate},
        {"AudioBitrate", &TOutputOptions::AudioBitrate},
        {"AudioBitrateTolerance", &TOutputOptions::AudioBitrateTolerance},
        {"AudioLanguage", &TOutputOptions::AudioLanguage},
        {"AudioSyncMethod", &TOutputOptions::AudioSyncMethod},
        {"AudioTag", &TOutputOptions::AudioTag},
        {"VideoCodec", &TOutputOptions::VideoCodec},
        {"DisableVideo", &TOutputOptions::DisableVideo},
        {"FrameRate", &TOutputOptions::FrameRate},
        {"FrameSize", &TOutputOptions::FrameSize},
        {"FrameAspectRatio", &TOutputOptions::FrameAspectRatio},
        {"CropTop", &TOutputOptions::CropTop},
        {"CropBottom", &TOutputOptions::CropBottom},
        {"CropLeft", &TOutputOptions::CropLeft},
        {"CropRight", &TOutputOptions::CropRight},
        {"PadTop", &TOutputOptions::PadTop},
        {"PadBottom", &TOutputOptions::PadBottom},
        {"PadLeft", &TOutputOptions::PadLeft},
        {"PadRight", &TOutputOptions::PadRight},
        {"PadColor", &TOutputOptions::PadColor},
        {"GopSize", &TOutputOptions::GopSize},
        {"VideoBitrate", &TOutputOptions::VideoBitrate},
        {"VideoMaxRate", &TOutputOptions::VideoMaxRate},
        {"VideoMinRate", &TOutputOptions::VideoMinRate},
        {"VideoBitrateTolerance", &TOutputOptions::VideoBitrateTolerance},
        {"VideoBufSize", &TOutputOptions::VideoBufSize},
        {"VideoSyncMethod", &TOutputOptions::VideoSyncMethod},
        {"VideoTag", &TOutputOptions::VideoTag},
        {"VideoFilters", &TOutputOptions::VideoFilters},
        {"DisableSubtitle", &TOutputOptions::DisableSubtitle},
        {"SubtitleLanguage", &TOutputOptions::SubtitleLanguage},
        {"AllStreams", &TOutputOptions::AllStreams},
        {"CopyTimestamps", &TOutputOptions::CopyTimestamps},
        {"RecordingTime", &TOutputOptions::RecordingTime},
        {"Timestamp", &TOutputOptions::Timestamp},
        {"Year", &TOutputOptions::Year},
        {"Track", &TOutputOptions::Track},
        {"Title", &TOutputOptions::Title},
        {"Author", &TOutputOptions::Author},
        {"Copyright", &TOutputOptions::Copyright},
        {"Comment", &TOutputOptions::Comment},
        {"Album", &TOutputOptions::Album},
        {"Genre", &TOutputOptions::Genre},
        {"Target", &TOutputOptions::Target},
        {"TargetNorm", &TOutputOptions::TargetNorm},
        {"TargetDefaultNorm", &TOutputOptions::TargetDefaultNorm},
        {"CustomHook", &TOutputOptions::CustomHook},
        {"BeforeHook", &TOutputOptions::BeforeHook},
        {"VHookRanges", &TOutputOptions::VHookRanges},
        {"ExtOptions", &TOutputOptions::ExtOptions},
    };
    return rows;
}

// The backslash has to be escaped as well as the line breaks: a value such as C:\new would
// otherwise come back with a line break in place of \n. An equals sign can stay as it is, because
// the reader splits a line at the first one and no field name contains any.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string Unescaped(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing after it to stand for and is kept.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Steps over the escaped character, so that the second of two backslashes does not start
        // another escape: \\n becomes a backslash and the letter n.
        const char next = text[++i];
        // A character other than n and r stands for itself, which also covers the doubled
        // backslash.
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Writes digits significant digits, in exponent form where that is shorter; even with 17 of them
// the text stays well below the 64 bytes.
std::string RealText(double value, int digits)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    return text;
}

template <class R>
std::string ValueText(const R& record, const TField<R>& field)
{
    if (const auto* text = std::get_if<std::string R::*>(&field))
        return Escaped(record.*(*text));
    if (const auto* number = std::get_if<int32_t R::*>(&field))
        return std::to_string(record.*(*number));
    if (const auto* flag = std::get_if<bool R::*>(&field))
        return record.*(*flag) ? "1" : "0";
    // Nine significant digits are enough to get the same float back, and 17 the same double, so a
    // value survives the trip unchanged.
    if (const auto* real = std::get_if<float R::*>(&field))
        return RealText(record.*(*real), 9);
    if (const auto* real = std::get_if<double R::*>(&field))
        return RealText(record.*(*real), 17);
    if (const auto* buffer = std::get_if<TTextBuffer512 R::*>(&field))
        return Escaped(BufferText(record.*(*buffer)));
    return Escaped(BufferText(record.*std::get<TTextBuffer32 R::*>(field)));
}

// The whole text must be a number. strtod stops at the first character it cannot use, so for
// "1.5x" end falls short of the text's end. For an empty text end would match, hence the separate
// test. value is written even when the result is false.
bool ReadReal(const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return !text.empty() && end == text.c_str() + text.size();
}

// Text fields take any value; the others return false for text that does not fit their type. A
// refused value may still have changed the member, so a record is not to be used after false.
template <class R>
bool SetValue(R& record, const TField<R>& field, const std::string& text)
{
    if (const auto* member = std::get_if<std::string R::*>(&field)) {
        record.*(*member) = Unescaped(text);
        return true;
    }
    if (const auto* member = std::get_if<int32_t R::*>(&field)) {
        // Decimal digits with an optional minus; a leading plus or space is refused, and so is a
        // number beyond 32 bits. "12x" stores 12 before the check of end refuses it.
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), record.*(*member));
        return !text.empty() && ec == std::errc() && end == text.data() + text.size();
    }
    if (const auto* member = std::get_if<bool R::*>(&field)) {
        // Exactly "1" and "0" are valid; other text sets false and is then refused.
        record.*(*member) = text == "1";
        return text == "1" || text == "0";
    }
    if (const auto* member = std::get_if<float R::*>(&field)) {
        // Read into a local first, so a refused text leaves the float as it was.
        double real = 0;
        if (!ReadReal(text, real))
            return false;
        record.*(*member) = static_cast<float>(real);
        return true;
    }
    if (const auto* member = std::get_if<double R::*>(&field))
        return ReadReal(text, record.*(*member));
    if (const auto* member = std::get_if<TTextBuffer512 R::*>(&field)) {
        SetBufferText(record.*(*member), Unescaped(text));
        return true;
    }
    SetBufferText(record.*std::get<TTextBuffer32 R::*>(field), Unescaped(text));
    return true;
}

// Writes every row, values at their defaults included, so the result does not depend on what the
// reader's records start with.
template <class R>
void AppendFields(std::string& text, const char* prefix, const R& record, const std::vector<TFieldRow<R>>& rows)
{
    for (const auto& row : rows)
        text += std::string(prefix) + row.Name + "=" + ValueText(record, row.Member) + "\n";
}

// Sets the field named name of record; false when rows have no such field
// or the value does not fit it.
template <class R>
bool SetField(R& record, const std::vector<TFieldRow<R>>& rows, const std::string& name, const std::string& value)
{
    for (const auto& row : rows) {
        if (name == row.Name)
            return SetValue(record, row.Member, value);
    }
    // An unknown name is reported and not skipped, so a setting cannot get lost silently between
    // two processes whose tables differ.
    return false;
}

} // namespace

// The prefix tells the records apart where they share a field name, as with FileName and
// ExtOptions.
std::string RecordsToText(const TInputOptions& input, const TOutputOptions& output)
{
    std::string text;
    AppendFields(text, "in.", input, InputFields());
    AppendFields(text, "out.", output, OutputFields());
    return text;
}

// Lines are applied as they are read: when one is refused, the fields of the lines before it are
// already set. A field named twice keeps the later value, and an empty text succeeds without
// changing anything.
bool RecordsFromText(const std::string& text, TInputOptions& input, TOutputOptions& output, std::string& error)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The last line may lack its line break; start then lands past the end and the loop stops.
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        // Splitting at the first equals sign leaves later ones to the value: "in.ExtOptions=an=1"
        // gives the key in.ExtOptions and the value an=1.
        const size_t eq = line.find('=');
        const std::string key = line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
        // A line without an equals sign fails here, a blank one included. The 3 and 4 are the
        // lengths of the prefixes.
        const bool set = eq != std::string::npos
            && ((key.starts_with("in.") && SetField(input, InputFields(), key.substr(3), value))
                || (key.starts_with("out.") && SetField(output, OutputFields(), key.substr(4), value)));
        if (!set) {
            error = "bad task record line: " + line;
            return false;
        }
    }
    return true;
}

} // namespace vidmorph
