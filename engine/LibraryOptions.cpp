// Generic library options: values held by option contexts that are never
// used for coding, recorded by name, and copied into every real context the
// file operations open.
#include "engine/FFmpeg.h"

#include "engine/OptionParsers.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vidmorph {

namespace {

// Codec option contexts in the order video, audio, data, subtitle,
// attachment, with the option flag that each one's lookup asks for.
constexpr int CodecTypeFlags[] = {
    AV_OPT_FLAG_VIDEO_PARAM, AV_OPT_FLAG_AUDIO_PARAM, 0, AV_OPT_FLAG_SUBTITLE_PARAM, 0};

// Old generic names whose option was renamed.
constexpr std::pair<std::string_view, std::string_view> RenamedOptions[] = {
    {"gop", "g"},
};

std::string CurrentName(const std::string& name)
{
    for (const auto& [old, current] : RenamedOptions)
        if (name == old)
            return std::string(current);
    return name;
}

bool IsBlank(const std::string& text)
{
    return TrimBlanks(text).empty();
}

// An option of some codec's or muxer's own class (not of the generic class).
const AVOption* FindPrivateOption(const AVClass* genericClass, const std::string& name)
{
    return lib::av_opt_find(&genericClass, name.c_str(), nullptr, 0,
        AV_OPT_SEARCH_CHILDREN | AV_OPT_SEARCH_FAKE_OBJ);
}

// Whether the generic option can take the value: a number, or for an option
// with named values, each word one of its names. Asked before setting, as a
// refused value logs an error line for every context tried.
bool GenericTakes(const TCustomFFmpeg& engine, const AVOption* generic, const std::string& value)
{
    if (!generic || !generic->unit)
        return true;
    char* end = nullptr;
    std::strtod(value.c_str(), &end);
    if (end && *end == '\0')
        return true;
    size_t at = 0;
    while (at < value.size()) {
        const size_t start = (value[at] == '+' || value[at] == '-') ? at + 1 : at;
        const size_t stop = value.find_first_of("+-", start);
        const std::string word = value.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
        at = stop == std::string::npos ? value.size() : stop;
        if (!word.empty() && !lib::av_opt_find(engine.CodecOptContexts[0].get(), word.c_str(), generic->unit, 0, 0))
            return false;
    }
    return true;
}

// Options that moved from the generic classes into codecs' or muxers' own
// classes ("muxrate", "mpeg_quant", ...) are kept as text; flag words that
// became options of their own ("flags=+scan_offset") are split off the
// generic value and kept the same way.
bool SetPrivateOption(TCustomFFmpeg& engine, const std::string& name, const std::string& value)
{
    // A generic name is taken for a private one only when the value is none
    // of its names ("profile=baseline" is libx264's, not the generic
    // number), and never for flags: some codec's own "flags" must not
    // swallow a rejected generic "flags" value.
    const AVOption* generic = lib::av_opt_find(engine.CodecOptContexts[0].get(), name.c_str(), nullptr, 0, 0);
    if ((!generic || (generic->type != AV_OPT_TYPE_FLAGS && !GenericTakes(engine, generic, value)))
        && (FindPrivateOption(lib::avcodec_get_class(), name) || FindPrivateOption(lib::avformat_get_class(), name))) {
        engine.PrivateOptions.emplace_back(name, value);
        engine.OptNames.push_back(name);
        return true;
    }
    if (!generic || generic->type != AV_OPT_TYPE_FLAGS || !generic->unit)
        return false;
    std::string kept;
    bool split = false;
    size_t at = 0;
    while (at < value.size()) {
        const char sign = (value[at] == '+' || value[at] == '-') ? value[at] : '+';
        const size_t start = (value[at] == '+' || value[at] == '-') ? at + 1 : at;
        const size_t end = value.find_first_of("+-", start);
        const std::string word = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        at = end == std::string::npos ? value.size() : end;
        if (word.empty())
            continue;
        if (lib::av_opt_find(engine.CodecOptContexts[0].get(), word.c_str(), generic->unit, 0, 0)) {
            kept += sign + word;
        } else if (FindPrivateOption(lib::avcodec_get_class(), word)) {
            engine.PrivateOptions.emplace_back(word, sign == '-' ? "0" : "1");
            engine.OptNames.push_back(word);
            split = true;
        }
    }
    if (!split)
        return false;
    if (!kept.empty())
        engine.SetLibraryOption(name, kept);
    return true;
}

// The codec's or muxer's own options of a context, never its generic ones:
// a value kept for libx264's "profile" would be refused, with an error line,
// by the generic number that every other encoder has under that name.
void* OwnOptionHolder(void* target, const char* key, int flags)
{
    for (void* child = lib::av_opt_child_next(target, nullptr); child; child = lib::av_opt_child_next(target, child))
        if (lib::av_opt_find(child, key, nullptr, flags, 0))
            return child;
    return nullptr;
}

} // namespace

bool TCustomFFmpeg::SetLibraryOption(const std::string& name, const std::string& value)
{
    if (IsBlank(name) || IsBlank(value) || !CodecOptContexts[0])
        return false;
    const std::string libName = CurrentName(name);
    const char* key = libName.c_str();
    const AVOption* record = nullptr;
    const AVOption* generic = lib::av_opt_find(CodecOptContexts[0].get(), key, nullptr, 0, 0);
    const bool genericTakes = GenericTakes(*this, generic, value);
    // "b" has been the video's rate since "ab" took the sound's.
    const size_t contexts = libName == "b" ? 1 : CodecOptContexts.size();
    for (size_t i = 0; genericTakes && i < contexts; ++i) {
        const int type = CodecTypeFlags[i];
        if (!CodecOptContexts[i] || !lib::av_opt_find(CodecOptContexts[0].get(), key, nullptr, type, 0))
            continue;
        const bool set = lib::av_opt_set(CodecOptContexts[i].get(), key, value.c_str(), 0) >= 0;
        record = set ? lib::av_opt_find(CodecOptContexts[i].get(), key, nullptr, 0, 0) : nullptr;
    }
    if (!record && !generic && FormatOptContext && lib::av_opt_set(FormatOptContext.get(), key, value.c_str(), 0) >= 0)
        record = lib::av_opt_find(FormatOptContext.get(), key, nullptr, 0, 0);
    if (!record && !generic && ScalerOptContext && lib::av_opt_set(ScalerOptContext.get(), key, value.c_str(), 0) >= 0)
        record = lib::av_opt_find(ScalerOptContext.get(), key, nullptr, 0, 0);
    if (!record && libName.size() > 1) {
        const int index = libName[0] == 'a' ? 1 : libName[0] == 'v' ? 0 : libName[0] == 's' ? 3 : -1;
        const char* rest = key + 1;
        if (index >= 0 && lib::av_opt_set(CodecOptContexts[index].get(), rest, value.c_str(), 0) >= 0)
            record = lib::av_opt_find(CodecOptContexts[index].get(), rest, nullptr, 0, 0);
    }
    if (!record && !SetPrivateOption(*this, libName, value))
        return false;
    if (record)
        OptNames.emplace_back(record->name);
    if (CodecOptContexts[0]->debug || (FormatOptContext && FormatOptContext->debug))
        SetVerbose(2);
    return true;
}

bool TCustomFFmpeg::IsLibraryOption(const std::string& name) const
{
    if (IsBlank(name) || !CodecOptContexts[0])
        return false;
    const std::string libName = CurrentName(name);
    const char* key = libName.c_str();
    const auto inGeneric = [&](const char* option) {
        return lib::av_opt_find(CodecOptContexts[0].get(), option, nullptr, 0, 0)
            || (FormatOptContext && lib::av_opt_find(FormatOptContext.get(), option, nullptr, 0, 0))
            || (ScalerOptContext && lib::av_opt_find(ScalerOptContext.get(), option, nullptr, 0, 0));
    };
    const bool prefixed = libName.size() > 1 && (libName[0] == 'a' || libName[0] == 'v' || libName[0] == 's');
    return inGeneric(key) || (prefixed && inGeneric(key + 1)) || FindPrivateOption(lib::avcodec_get_class(), libName)
        || FindPrivateOption(lib::avformat_get_class(), libName);
}

bool TCustomFFmpeg::SetLibraryOptionInt(const std::string& name, int value)
{
    return SetLibraryOption(name, std::to_string(value));
}

void TCustomFFmpeg::ApplyLibraryOptions(void* target, void* source, int flags) const
{
    if (!target)
        return;
    for (const std::string& name : OptNames) {
        const char* key = name.c_str();
        const std::pair<std::string, std::string>* pending = nullptr;
        for (const auto& option : PrivateOptions)
            if (option.first == name)
                pending = &option;
        if (pending) {
            if (void* own = OwnOptionHolder(target, key, flags))
                lib::av_opt_set(own, key, pending->second.c_str(), 0);
            continue;
        }
        if (!source)
            continue;
        const AVOption* record = lib::av_opt_find(source, key, nullptr, 0, 0);
        uint8_t* text = nullptr;
        if (!record || (record->flags & flags) != flags || lib::av_opt_get(source, key, 0, &text) < 0)
            continue;
        const AVMemoryPtr<uint8_t> owned(text);
        if (text)
            lib::av_opt_set(target, key, reinterpret_cast<const char*>(text), AV_OPT_SEARCH_CHILDREN);
    }
}

bool TCustomFFmpeg::FindCodecByName(const std::string& name, AVMediaType type, AVCodecID& codecId, bool encoder)
{
    codecId = AV_CODEC_ID_NONE;
    if (name.empty())
        return true;
    const AVCodec* codec = encoder ? lib::avcodec_find_encoder_by_name(name.c_str())
                                   : lib::avcodec_find_decoder_by_name(name.c_str());
    const char* kind = encoder ? "encoder" : "decoder";
    char message[512];
    if (!codec) {
        std::snprintf(message, sizeof message, "Unknown %s '%s'", kind, name.c_str());
        LastError = message;
        return false;
    }
    if (codec->type != type) {
        std::snprintf(message, sizeof message, "Invalid %s type '%s'", kind, name.c_str());
        LastError = message;
        return false;
    }
    codecId = codec->id;
    return true;
}

} // namespace vidmorph
