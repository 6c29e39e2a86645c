/*
 * Turns one preset of the settings file, the user's choices and the facts of a source film into
 * the options record for a conversion. Two constant code tables translate the preset's short codes
 * into encoder names, and PresetProblem checks presets against the same tables. GetOutputOptions
 * works in a fixed order: chosen values, codecs, encoding details, the rules of the file type, the
 * fit of a turned film, and at last the file name. Each step reads what the earlier ones set, so
 * the order matters. The last functions write the choices back under the keys the readers use.
 */
#include "app/presets/VideoFormats.h"

#include "app/presets/ChoiceLists.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cctype>
#include <filesystem>
#include <functional>
#include <utility>

namespace vidmorph {

namespace {

// The native AAC encoder replaced "libfaac", which current libraries no longer have.
constexpr const char* AacEncoder = "aac";

std::string LowerCase(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for the negative values
    // a plain char can have, as in the bytes of UTF-8 names.
    std::transform(text.begin(), text.end(), text.begin(),
        [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Falls back to def whenever TryParseInt refuses the text, so a mistyped number in a choice gives
// a usable value instead of an error.
int IntegerOr(const std::string& text, int def)
{
    int value = def;
    return TryParseInt(text, value) ? value : def;
}

// The comparison is exact: other capitals or a stray blank make the text an ordinary value, which
// the callers then parse as a number or take as a folder.
bool IsSameAsSource(const std::string& text)
{
    return text == SameAsSourceFile;
}

// A decimal number with a point whatever the user's locale, as the quality keys hold it.
bool TryParseDouble(const std::string& text, double& value)
{
    const char* end = text.data() + text.size();
    const auto [ptr, error] = std::from_chars(text.data(), end, value);
    // The whole text must be used up: "23.5" passes, while "23,5" and "23.5 " stop before the end
    // and fail.
    return !text.empty() && error == std::errc() && ptr == end;
}

// "640 x 480" becomes "640x480", the form ReadBox can split; only the space character is removed,
// not tabs.
std::string WithoutBlanks(std::string text)
{
    std::erase(text, ' ');
    return text;
}

// One row of the video table. Code must be in lower case, because FindCode lowers only the text it
// looks for. The views own nothing, so they must point at text that lives as long as the program,
// such as literals.
struct TVideoCode {
    std::string_view Code;
    std::string_view Codec; // empty: no encoder chosen here (a disc target or "none" decides)
    std::string_view Tag;
    // Profile names PresetProblem accepts; with an empty list it refuses any profile.
    std::vector<std::string_view> Profiles;
    TQualityRange Quality;
};

struct TAudioCode {
    std::string_view Code;
    std::string_view Codec;
    TQualityRange Quality;
    // Only PresetProblem looks at this; AudioCodecOfCode still returns the codec's name for a row
    // marked false, so a preset has to be checked before it is used.
    bool Available = true; // whether the libraries this system runs on have the encoder
};

// Bounds of the "crf" value, where a lower number means better quality and a larger file. Both
// ends count: 51 passes for libx264 and 52 does not, while libvpx-vp9 goes on to 63.
constexpr TQualityRange Crf51 { 0, 51 };
constexpr TQualityRange Crf63 { 0, 63 };

// Built at the first call and never changed afterwards, so the row pointers FindCode hands out
// stay valid. Two codes may share an encoder, as "x264" and "h264" do; each then needs its own row
// with the same profiles and range.
const std::vector<TVideoCode>& VideoCodes()
{
    static const std::vector<TVideoCode> codes {
        { "divx", "mpeg4", "DIVX", {}, {} }, { "xvid", "libxvid", "", {}, {} },
        { "x264", "libx264", "", { "baseline", "main", "high" }, Crf51 },
        { "mp4", "mpeg4", "", {}, {} },
        { "h264", "libx264", "", { "baseline", "main", "high" }, Crf51 },
        { "mpg1", "mpeg1video", "", {}, {} }, { "mpg2", "mpeg2video", "", {}, {} },
        { "wmv1", "wmv1", "", {}, {} }, { "wmv2", "wmv2", "", {}, {} }, { "mjpg", "mjpeg", "", {}, {} },
        { "h263", "h263", "", {}, {} }, { "flv", "flv", "", {}, {} }, { "msm4", "msmpeg4", "", {}, {} },
        { "msv2", "msmpeg4v2", "", {}, {} },
        { "x265", "libx265", "", { "main" }, Crf51 }, { "hevc", "libx265", "", { "main" }, Crf51 },
        { "vp9", "libvpx-vp9", "", {}, Crf63 }, { "av1", "libsvtav1", "", {}, Crf63 },
        { "theora", "libtheora", "", {}, {} },
        { StreamCopyCode, StreamCopyCode, "", {}, {} }, { NoStreamCode, "", "", {}, {} },
    };
    return codes;
}

// The two quality scales run in opposite directions: 0 is the best for libmp3lame, 10 for
// libvorbis. A row's range limits the number but does not say which end is better.
const std::vector<TAudioCode>& AudioCodes()
{
    static const std::vector<TAudioCode> codes {
        { "aac", AacEncoder, {} }, { "acc", AacEncoder, {} }, { "ac3", "ac3", {} }, { "flac", "flac", {} },
        { "mp3", "libmp3lame", { 0, 9 } }, { "pcm8", "adpcm_ima_qt", {} }, { "pcm", "libmp3lame", { 0, 9 } },
        { "wav", "adpcm_ima_wav", {} }, { "amr", "libamr_nb", {}, false }, { "wma1", "wmav1", {} },
        { "wma2", "wmav2", {} }, { "mp2", "mp2", {} }, { "opus", "libopus", {} },
        { "vorbis", "libvorbis", { 0, 10 } }, { "pcm16", "pcm_s16le", {} },
        { StreamCopyCode, StreamCopyCode, {} }, { NoStreamCode, "", {} },
    };
    return codes;
}

// The containers that hold several sounds and a subtitle codec of their own.
constexpr std::string_view AllStreamsTypes[] = { ".mkv", ".mp4", ".mov" };

// The picture formats a preset may ask an encoder for.
constexpr std::string_view PixelFormats[] = {
    "yuv420p", "yuvj420p", "yuv422p", "yuv444p", "yuv420p10le", "yuv422p10le", "yuv444p10le" };

// No code at all is the first row of "any other": the container's own codec.
template <class TCode>
const TCode* FindCode(const std::vector<TCode>& codes, const std::string& code)
{
    // Static because its address is returned. An empty code thus gives a row with an empty Codec,
    // which callers can tell from the null pointer that stands for an unknown code.
    static const TCode containerDefault {};
    if (code.empty())
        return &containerDefault;
    const std::string key = LowerCase(code);
    const auto found = std::find_if(codes.begin(), codes.end(), [&](const TCode& c) { return c.Code == key; });
    return found == codes.end() ? nullptr : &*found;
}

const TVideoCode* FindVideoCode(const std::string& code)
{
    return FindCode(VideoCodes(), code);
}

const TAudioCode* FindAudioCode(const std::string& code)
{
    return FindCode(AudioCodes(), code);
}

// Fills the end of PresetProblem's sentences, which must read well with both results: "is not one
// of the encoder libx264" or "is not one of this preset".
std::string EncoderName(std::string_view codec)
{
    return codec.empty() ? std::string("this preset") : "the encoder " + std::string(codec);
}

bool InQualityRange(const std::string& text, const TQualityRange& range)
{
    double value = 0;
    // Fractions count, so 23.5 lies in 0 to 51 and 51.5 does not. The text "nan" parses as a
    // number but fails both comparisons, and a range whose Min is above its Max holds nothing.
    return TryParseDouble(text, value) && range.Min <= range.Max && value >= range.Min && value <= range.Max;
}

// A group of preset file types and the changes they force on finished options. Apply may also
// replace suffix, which becomes the ending of the output name. Types are compared exactly, with
// their point and in lower case.
struct TOutputType {
    std::vector<std::string> Types;
    std::function<void(TOutputOptions&, std::string& suffix)> Apply;
};

// Checked in order; only the first row whose type matches applies.
const std::vector<TOutputType>& OutputTypes()
{
    static const std::vector<TOutputType> types {
        { { ".flv", ".swf" }, [](TOutputOptions& o, std::string&) {
             const int rate = o.AudioSampleRate;
             // Any other rate, such as 48000 or the -1 for "not set", becomes 22050; the three
             // listed are left alone.
             if (rate != 11025 && rate != 22050 && rate != 44100)
                 o.AudioSampleRate = 22050;
         } },
        { { ".ogg" }, [](TOutputOptions& o, std::string&) {
             o.VideoCodec = "libtheora";
             o.AudioCodec = "flac";
         } },
        { { ".psp" }, [](TOutputOptions& o, std::string& suffix) {
             // The file will end in ".mp4", which does not tell this container from plain MP4, so
             // the format is named outright.
             o.FileFormat = "psp";
             o.VideoCodec = "mpeg4";
             o.AudioCodec = AacEncoder;
             o.AudioSampleRate = 24000;
             // About 14.99 frames a second, half the NTSC rate of 30000/1001. It replaces whatever
             // rate the user chose.
             o.FrameRate = "15000/1001";
             suffix = "_psp.mp4";
         } },
        { { ".ipod" }, [](TOutputOptions& o, std::string& suffix) {
             o.VideoCodec = "mpeg4";
             o.AudioCodec = AacEncoder;
             o.FrameSize = "320x240";
             suffix = "_ipod.mp4";
         } },
        { { ".rm10" }, [](TOutputOptions& o, std::string& suffix) {
             // The preset's type only selects the RealVideo version; the ending of the file itself
             // comes from suffix and is ".rm" for both versions.
             o.VideoCodec = "rv10";
             suffix = "_rv10.rm";
         } },
        { { ".rm20" }, [](TOutputOptions& o, std::string& suffix) {
             o.VideoCodec = "rv20";
             suffix = "_rv20.rm";
         } },
        { { ".mp4", ".wmv" }, [](TOutputOptions&, std::string&) { } },
        // A preset that keeps the video as it is keeps it in Matroska too.
        { { ".mkv" }, [](TOutputOptions& o, std::string&) {
             if (o.VideoCodec != StreamCopyCode)
                 o.VideoCodec = "libx264";
         } },
        { { ".wma" }, [](TOutputOptions& o, std::string&) {
             // Turning the video off here also makes EncodesVideo false, so FitTurnedSource is not
             // called afterwards.
             o.DisableVideo = true;
             o.AudioCodec = "wmav2";
         } },
        { { ".3gp" }, [](TOutputOptions& o, std::string&) {
             // The bound itself counts: 32000 becomes 12200, while 33000 stays.
             if (o.AudioBitrate <= 32000)
                 o.AudioBitrate = 12200;
         } },
    };
    return types;
}

// Applies the first matching row of the output types; the disc types come last.
void ApplyOutputType(const std::string& fileType, TOutputOptions& options, std::string& suffix)
{
    for (const auto& type : OutputTypes()) {
        if (std::find(type.Types.begin(), type.Types.end(), fileType) != type.Types.end()) {
            type.Apply(options, suffix);
            return;
        }
    }
    if (const int target = DiscTargetOfType(fileType); target != 0) {
        options.Target = target;
        options.TargetNorm = 0;
        options.TargetDefaultNorm = 1;
    }
}

// ".dvd" gives "_dvd_auto.mpg"; the point is dropped so that the name has only the one before
// "mpg".
std::string DiscSuffix(const std::string& fileType)
{
    const std::string name = fileType.starts_with('.') ? fileType.substr(1) : fileType;
    return "_" + name + "_auto.mpg";
}

std::string OutputBaseName(const TConvertChoices& choices, const std::string& sourceFile)
{
    const std::filesystem::path source(sourceFile);
    // stem() drops only the last ending: "/films/a.b.avi" gives "/films/a.b" here, or "/out/a.b"
    // with the output folder "/out".
    if (IsSameAsSource(choices.OutPath))
        return (source.parent_path() / source.stem()).string();
    std::string folder = choices.OutPath;
    // An empty folder gets no slash, as that would move the output to the root folder; the name
    // then stays relative to the current folder.
    if (!folder.empty() && !folder.ends_with('/'))
        folder += '/';
    return folder + source.stem().string();
}

// File systems take names of up to 255 bytes: a source whose name is near
// that gets it shortened, on a character boundary, to make room for the
// ending the output name adds.
std::string FittingName(const std::string& base, const std::string& ending)
{
    constexpr size_t MaxNameBytes = 255;
    // The limit holds for the last part of a path alone, so the folder's length is neither counted
    // nor cut.
    const size_t slash = base.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    if (base.size() - nameStart + ending.size() <= MaxNameBytes)
        return base + ending;
    // The ending is kept whole and the base pays for it: "_(new).mp4" takes 10 bytes and leaves
    // 245 for the name.
    size_t keep = ending.size() < MaxNameBytes ? MaxNameBytes - ending.size() : 0;
    // Looks at the first byte that would be cut off. If it is a UTF-8 continuation byte (binary
    // 10xxxxxx), the cut would split a character, so it moves back: with a two-byte letter at
    // bytes 244 and 245, keep falls from 245 to 244. The index is in range because the name is
    // longer than keep whenever this point is reached with keep above 0.
    while (keep > 0 && (static_cast<unsigned char>(base[nameStart + keep]) & 0xC0) == 0x80)
        --keep;
    return base.substr(0, nameStart + keep) + ending;
}

// base_(new)suffix, or with a running number when that is another task's
// output or input, or exists and must not be overwritten. Overwriting never
// reaches a file of the batch: another task's output would be replaced by
// this one, and an input not yet read would be lost.
std::string OutputFileName(const std::string& base, const std::string& suffix, bool overwrite,
    const TNamesInUse& namesInUse)
{
    // A name whose state cannot be read is not taken here: creating the
    // output then fails with the system's reason.
    const auto taken = [&](const std::string& name) {
        std::error_code error;
        return namesInUse.Contains(name) || (!overwrite && std::filesystem::exists(name, error));
    };
    // The names tried are "clip_(new).mp4", "clip_(new_1).mp4", "clip_(new_2).mp4" and so on. Each
    // is fitted afresh from the full base, since a longer number leaves less room for a long name.
    std::string name = FittingName(base, "_(new)" + suffix);
    for (int n = 1; taken(name); ++n)
        name = FittingName(base, "_(new_" + std::to_string(n) + ")" + suffix);
    return name;
}

void AddExtOption(TOutputOptions& options, const std::string& key, const std::string& value)
{
    // One "key=value" per line, with nothing escaped: a line break inside a value would begin
    // another option.
    options.ExtOptions += key + "=" + value + "\n";
}

// A copied stream keeps its own size, rate and bit rate; an encoded one
// gets the preset's picture format, profile and quality. A quality takes the
// bit rate's place: "b=0", as VP9 and AV1 would otherwise aim at the
// library's default rate instead.
void ApplyVideoEncoding(const TVideoFormats& formats, const TConvertChoices& choices, TOutputOptions& options)
{
    // VideoCodec and DisableVideo must be set before this call. Clearing the texts and writing -1
    // takes back the values GetOutputOptions has already filled in from the choices.
    if (options.VideoCodec == StreamCopyCode || options.DisableVideo) {
        options.FrameSize.clear();
        options.FrameRate.clear();
        options.VideoBitrate = -1;
        return;
    }
    if (!formats.PixelFormat.empty())
        AddExtOption(options, "pix_fmt", formats.PixelFormat);
    if (!formats.Profile.empty())
        AddExtOption(options, "profile", formats.Profile);
    // The preset decides whether quality is used at all; the choice only replaces the number. A
    // preset with "23" and a choice of "20" gives "crf=20", an empty choice gives "crf=23", and a
    // choice for a preset without quality is ignored.
    if (!formats.VideoQuality.empty()) {
        options.VideoBitrate = -1;
        AddExtOption(options, "crf", choices.VideoQuality.empty() ? formats.VideoQuality : choices.VideoQuality);
        AddExtOption(options, "b", "0");
    }
}

// The audio counterpart of ApplyVideoEncoding, with the same need for the codec to be set first
// and the same rule that the choice only replaces a quality the preset has.
void ApplyAudioEncoding(const TVideoFormats& formats, const TConvertChoices& choices, TOutputOptions& options)
{
    if (options.AudioCodec == StreamCopyCode || options.DisableAudio) {
        options.AudioSampleRate = -1;
        options.AudioChannels = -1;
        options.AudioBitrate = -1;
        return;
    }
    if (!formats.AudioQuality.empty()) {
        options.AudioBitrate = -1;
        AddExtOption(options, "aq", choices.AudioQuality.empty() ? formats.AudioQuality : choices.AudioQuality);
    }
}

// An empty codec counts as no, because the container's own encoder is not known here. The answer
// can change once ApplyOutputType has run, as a type may set the codec or turn the video off, so
// GetOutputOptions asks again.
bool EncodesVideo(const TOutputOptions& options)
{
    return !options.VideoCodec.empty() && options.VideoCodec != StreamCopyCode && !options.DisableVideo;
}

// The source's size made even, keeping its aspect ratio: encoders of 4:2:0
// pictures refuse an odd size. Empty when the size is unknown or even.
std::string EvenFrameSize(int width, int height)
{
    // A side below 2 covers the unknown size of 0 and also a single pixel, which could only be
    // rounded down to nothing.
    if (width < 2 || height < 2 || (width % 2 == 0 && height % 2 == 0))
        return {};
    const int evenWidth = width - width % 2;
    // Halving before rounding and doubling after gives the nearest even height. For 853x480 the
    // width becomes 852, the exact height 479.44, half of it rounds to 240, and the result is
    // "852x480".
    const long evenHeight = 2 * std::lround(height * static_cast<double>(evenWidth) / width / 2);
    return std::to_string(evenWidth) + "x" + std::to_string(evenHeight);
}

// A box "WxH"; false when text is not one.
bool ReadBox(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const char* end = text.data() + text.size();
    // Both numbers must fill their side of the "x" completely, so "320x", "320 x240" and
    // "320x240x2" are refused. width and height may already be overwritten when the result is
    // false.
    const auto [widthEnd, widthError] = std::from_chars(text.data(), text.data() + x, width);
    const auto [heightEnd, heightError] = std::from_chars(text.data() + x + 1, end, height);
    return widthError == std::errc() && heightError == std::errc() && widthEnd == text.data() + x && heightEnd == end
        && width > 0 && height > 0;
}

// A film that stands upright only when turned on its side (a phone's)
// keeps its shape inside the preset's box instead of being stretched across
// it: the turned picture scaled to fit, at even sizes. The H.263 encoder
// takes only its own sizes: there the box is kept, the picture framed in
// black.
void FitTurnedSource(const TSourceInfo& source, TOutputOptions& options)
{
    int boxWidth = 0, boxHeight = 0;
    // Without a box there is nothing to fit into: an empty FrameSize, meaning the source's own
    // size, leaves the options untouched.
    if ((source.Rotation != 90 && source.Rotation != 270) || source.Width <= 0 || source.Height <= 0
        || !ReadBox(options.FrameSize, boxWidth, boxHeight))
        return;
    // The smaller ratio makes both sides fit. A 720x1280 picture in a 640x480 box has the ratios
    // 0.889 and 0.375, and 0.375 gives 270x480.
    const double scale = std::min(static_cast<double>(boxWidth) / source.Width,
        static_cast<double>(boxHeight) / source.Height);
    // Rounding to an even number can step past the box or, for a very narrow picture, down to 0;
    // the clamp prevents both.
    const int width = std::clamp(2 * static_cast<int>(std::lround(source.Width * scale / 2)), 2, boxWidth);
    const int height = std::clamp(2 * static_cast<int>(std::lround(source.Height * scale / 2)), 2, boxHeight);
    options.FrameSize = std::to_string(width) + "x" + std::to_string(height);
    if (options.VideoCodec != "h263")
        return;
    // Dividing by 4 and doubling keeps the left and top bars even, and the other side takes the
    // rest so that the sum is exactly the box. A picture 162 wide in a box of 352 leaves 190: 94
    // on the left and 96 on the right.
    options.PadLeft = (boxWidth - width) / 4 * 2;
    options.PadRight = boxWidth - width - options.PadLeft;
    options.PadTop = (boxHeight - height) / 4 * 2;
    options.PadBottom = boxHeight - height - options.PadTop;
    // The aspect is that of the whole framed picture, whose pixels stay square.
    options.FrameAspectRatio = std::to_string(boxWidth) + ":" + std::to_string(boxHeight);
}

} // namespace

// Presets are numbered from 0 without gaps in the name, "VideoFormat0" being the first.
// IsOwnSection recognises settings files by this same pattern, so the two have to change together.
std::string PresetSection(int index)
{
    return "VideoFormat" + std::to_string(index);
}

// Reads without judging: a missing key gives the default shown, and a wrong value is passed on as
// it stands for PresetProblem to report.
TVideoFormats ReadVideoFormat(const TIniFile& file, int index)
{
    const std::string section = PresetSection(index);
    TVideoFormats formats;
    formats.VideoFormat = file.ReadString(section, "VideoFormat", "");
    formats.AudioFormat = file.ReadString(section, "AudioFormat", "");
    formats.IsPSP = file.ReadString(section, "IsPSP", "");
    formats.Edit = file.ReadInteger(section, "Edit", 1);
    formats.FileType = file.ReadString(section, "FileType", "");
    formats.PixelFormat = file.ReadString(section, "PixelFormat", "");
    formats.Profile = file.ReadString(section, "Profile", "");
    formats.FastStart = file.ReadInteger(section, "FastStart", 0);
    formats.AllStreams = file.ReadInteger(section, "AllStreams", 0);
    ReadVideoDefaults(file, index, formats);
    ReadAudioDefaults(file, index, formats);
    return formats;
}

// Sets only these four fields and leaves the rest of formats alone. A missing key empties its
// field instead of keeping the earlier value.
void ReadVideoDefaults(const TIniFile& file, int index, TVideoFormats& formats)
{
    const std::string section = PresetSection(index);
    formats.FrameSize = file.ReadString(section, "FrameSize", "");
    formats.VideoBitrate = file.ReadString(section, "VideoBitrate", "");
    formats.Framerate = file.ReadString(section, "Framerate", "");
    formats.VideoQuality = file.ReadString(section, "VideoQuality", "");
}

void ReadAudioDefaults(const TIniFile& file, int index, TVideoFormats& formats)
{
    const std::string section = PresetSection(index);
    formats.AudioBitrate = file.ReadString(section, "AudioBitrate", "");
    formats.SampleBitrate = file.ReadString(section, "SampleBitrate", "");
    // An index, not a count: GetOutputOptions adds 1 to the chosen index, so the default of 1
    // means two channels.
    formats.Channels = file.ReadInteger(section, "Channels", 1);
    formats.AudioQuality = file.ReadString(section, "AudioQuality", "");
}

std::vector<std::string> ReadPresetTitles(const TIniFile& settings)
{
    // A title's place in the list is its preset's index, so a section without a title still adds
    // an empty one. A count of zero or less gives an empty list.
    const int count = settings.ReadInteger("Options", "FormatNum", 0);
    std::vector<std::string> titles;
    for (int i = 0; i < count; ++i)
        titles.push_back(settings.ReadString(PresetSection(i), "Title", ""));
    return titles;
}

// An empty codec comes back for an empty code, for "no stream" and for an unknown code alike;
// callers that must tell them apart need PresetProblem or the code itself.
TVideoCodecChoice VideoCodecOfCode(const std::string& code)
{
    if (const TVideoCode* known = FindVideoCode(code))
        return { std::string(known->Codec), std::string(known->Tag) };
    return {};
}

std::string AudioCodecOfCode(const std::string& code)
{
    if (const TAudioCode* known = FindAudioCode(code))
        return std::string(known->Codec);
    return {};
}

// Reports the first problem found, or an empty text for a usable preset. The codes are checked
// first because the later tests read the table rows they point to.
std::string PresetProblem(const TVideoFormats& formats, const std::string& title)
{
    const std::string preset = "Preset \"" + title + "\": ";
    const TVideoCode* video = FindVideoCode(formats.VideoFormat);
    if (!video)
        return preset + "unknown video code \"" + formats.VideoFormat + "\" in key \"VideoFormat\"";
    const TAudioCode* audio = FindAudioCode(formats.AudioFormat);
    if (!audio)
        return preset + "unknown audio code \"" + formats.AudioFormat + "\" in key \"AudioFormat\"";
    if (!audio->Available)
        return preset + "the audio code \"" + formats.AudioFormat + "\" in key \"AudioFormat\" has no encoder in "
            "the libraries this system runs on";
    // Without a named encoder a picture format cannot be checked, so one is refused for a copied
    // stream, for no stream and for the container's own codec.
    const bool encodesVideo = !video->Codec.empty() && video->Codec != StreamCopyCode;
    if (!formats.PixelFormat.empty()
        && (!encodesVideo || std::find(std::begin(PixelFormats), std::end(PixelFormats), formats.PixelFormat)
                == std::end(PixelFormats)))
        return preset + "picture format \"" + formats.PixelFormat + "\" in key \"PixelFormat\" is not one for "
            + EncoderName(video->Codec);
    // A profile must match the encoder's own list exactly: "high" passes for libx264 but not for
    // libx265, which has only "main" here.
    if (!formats.Profile.empty()
        && std::find(video->Profiles.begin(), video->Profiles.end(), formats.Profile) == video->Profiles.end())
        return preset + "profile \"" + formats.Profile + "\" in key \"Profile\" is not one of "
            + EncoderName(video->Codec);
    if (!formats.VideoQuality.empty() && !InQualityRange(formats.VideoQuality, video->Quality))
        return preset + "quality \"" + formats.VideoQuality + "\" in key \"VideoQuality\" is not one that "
            + EncoderName(video->Codec) + " takes";
    if (!formats.AudioQuality.empty() && !InQualityRange(formats.AudioQuality, audio->Quality))
        return preset + "quality \"" + formats.AudioQuality + "\" in key \"AudioQuality\" is not one that "
            + EncoderName(std::string(audio->Codec)) + " takes";
    if (formats.AllStreams != 0 && formats.AllStreams != 1)
        return preset + "\"" + std::to_string(formats.AllStreams) + "\" in key \"AllStreams\" is neither 0 nor 1";
    if (formats.AllStreams == 1
        && std::find(std::begin(AllStreamsTypes), std::end(AllStreamsTypes), formats.FileType) == std::end(AllStreamsTypes))
        return preset + "a " + formats.FileType + " file cannot hold every stream of the source (key \"AllStreams\")";
    return {};
}

// An unknown code gives the default range instead of an error, so callers need no check of their
// own.
TQualityRange VideoQualityRange(const std::string& code)
{
    const TVideoCode* video = FindVideoCode(code);
    return video ? video->Quality : TQualityRange {};
}

TQualityRange AudioQualityRange(const std::string& code)
{
    const TAudioCode* audio = FindAudioCode(code);
    return audio ? audio->Quality : TQualityRange {};
}

// Gives 1 for ".vcd", 2 for ".svcd", 3 for ".dvd" and 0 for a type such as ".mp4"; callers use 0
// as "not a disc".
int DiscTargetOfType(const std::string& fileType)
{
    // An empty type is found everywhere by a substring search, but names no disc.
    if (fileType.empty() || std::string_view(".vcd.svcd.dvd").find(fileType) == std::string_view::npos)
        return 0;
    if (fileType == ".vcd")
        return 1;
    if (fileType == ".svcd")
        return 2;
    return 3;
}

TOutputOptions GetOutputOptions(const TVideoFormats& formats, const TConvertChoices& choices,
    const TSourceInfo& source, const TNamesInUse& namesInUse)
{
    TOutputOptions options {}; // a fresh record holds the "not set" defaults
    std::string suffix = formats.FileType;

    if (IsSameAsSource(choices.AudioBitrate))
        options.AudioBitrate = static_cast<int32_t>(source.AudioBitRate);
    else
        options.AudioBitrate = IntegerOr(choices.AudioBitrate, 64) * 1000;
    // For "same as source" nothing is assigned, and the record's "not set" default remains; frame
    // size and frame rate are treated the same way.
    if (!IsSameAsSource(choices.SampleBitrate))
        options.AudioSampleRate = IntegerOr(choices.SampleBitrate, 22050);
    options.AudioChannels = choices.ChannelIndex + 1;
    options.AudioVolume = -1;

    if (!IsSameAsSource(choices.FrameSize))
        options.FrameSize = WithoutBlanks(choices.FrameSize);
    if (IsSameAsSource(choices.VideoBitrate))
        options.VideoBitrate = static_cast<int32_t>(source.VideoBitRate);
    else
        options.VideoBitrate = IntegerOr(choices.VideoBitrate, 200) * 1000;
    if (!IsSameAsSource(choices.Framerate))
        options.FrameRate = choices.Framerate;

    const TVideoCodecChoice video = VideoCodecOfCode(formats.VideoFormat);
    options.VideoCodec = video.Codec;
    options.VideoTag = video.Tag;
    options.AudioCodec = AudioCodecOfCode(formats.AudioFormat);
    // The empty codec of a "no stream" row looks just like the container's default, so the code
    // itself is compared, in lower case as in FindCode.
    options.DisableVideo = LowerCase(formats.VideoFormat) == NoStreamCode;
    options.DisableAudio = LowerCase(formats.AudioFormat) == NoStreamCode;
    // Must come after the codec is known and before ApplyVideoEncoding. Only an unset size is made
    // even; a size the user chose is kept as it is.
    if (options.FrameSize.empty() && EncodesVideo(options))
        options.FrameSize = EvenFrameSize(source.Width, source.Height);
    ApplyVideoEncoding(formats, choices, options);
    ApplyAudioEncoding(formats, choices, options);
    // Puts the index at the front of an MP4 or MOV file, so that playback can begin before the
    // whole file has arrived.
    if (formats.FastStart == 1)
        AddExtOption(options, "movflags", "+faststart");
    options.AllStreams = formats.AllStreams == 1;

    // Runs after the choices and codecs are in place because its rows override them: an ".ipod"
    // preset gets 320x240 and mpeg4 whatever was chosen.
    ApplyOutputType(formats.FileType, options, suffix);
    // After the output type, which may set the box (iPod).
    if (EncodesVideo(options))
        FitTurnedSource(source, options);
    options.Timestamp = 0;
    if (DiscTargetOfType(formats.FileType) != 0)
        suffix = DiscSuffix(formats.FileType);
    options.FileExt = suffix;

    // The name is only found, not reserved. A caller preparing several tasks must add each result
    // to namesInUse before asking for the next, or two tasks can get the same name.
    options.FileName = OutputFileName(OutputBaseName(choices, source.FileName), suffix, choices.Overwrite, namesInUse);
    return options;
}

TInputOptions GetInputOptions(const TSourceInfo& source)
{
    TInputOptions options {};
    options.FileName = source.FileName;
    options.FileFormat = source.ForceFormat;
    return options;
}

void SavePresetParameters(TIniFile& settings, int presetIndex, const TConvertChoices& choices)
{
    // The texts are stored as the user left them, "same as source" included, so that they read
    // back as the same choices. "Channels" holds the index that ReadAudioDefaults expects, not the
    // number of channels.
    std::vector<std::pair<std::string, std::string>> values {
        { "FrameSize", choices.FrameSize }, { "VideoBitrate", choices.VideoBitrate },
        { "Framerate", choices.Framerate }, { "AudioBitrate", choices.AudioBitrate },
        { "SampleBitrate", choices.SampleBitrate }, { "Channels", std::to_string(choices.ChannelIndex) } };
    // Only a preset with a quality shows the quality boxes.
    if (!choices.VideoQuality.empty())
        values.emplace_back("VideoQuality", choices.VideoQuality);
    if (!choices.AudioQuality.empty())
        values.emplace_back("AudioQuality", choices.AudioQuality);
    settings.WriteSectionValues(PresetSection(presetIndex), values);
}

void SaveSettings(TIniFile& settings, int presetIndex, const TConvertChoices& choices)
{
    // The preset is written first: if that throws, the "Options" section still names the earlier
    // preset and folder.
    SavePresetParameters(settings, presetIndex, choices);
    // The flags are written as "1" and "0" because LoadConvertSettings reads them as integers and
    // takes only 1 as true.
    settings.WriteSectionValues("Options", {
        { "OutputFormat", std::to_string(presetIndex) },
        { "ConvertToSamePath", choices.ConvertToSamePath ? "1" : "0" },
        { "OverwriteExistFile", choices.Overwrite ? "1" : "0" },
        { "RecentOutputFolder", choices.OutPath } });
}

} // namespace vidmorph
