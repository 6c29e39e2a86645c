// The option table: one row per option name with its value form and its
// handler, the dispatcher over it, and the typed setters through which the
// component hands over record fields that have no option name.
#include "engine/FFmpeg.h"

#include "binding/TextFormat.h"
#include "engine/OptionParsers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace vidmorph {

namespace {

// Tells SetOption which conversion to run before the handler. None and Text convert nothing; Int
// and Int64 differ in the accepted range but both deliver through TOptionValue::Int.
enum class TValueForm { None, Text, Int, Int64, Float };

// Name and Text refer to the arguments of SetOption, so a handler must copy what it wants to keep.
// Int and Float stay 0 unless the row's form fills them.
struct TOptionValue {
    const std::string& Name;
    const std::string& Text;
    int64_t Int = 0;
    double Float = 0;
};

using TOptionHandler = void (*)(TCustomFFmpeg&, const TOptionValue&);

// Handler is a plain function pointer, so a row can hold a named function or a lambda without
// captures, and the whole table can be constexpr.
struct TOptionRow {
    std::string_view Name;
    TValueForm Form;
    TOptionHandler Handler;
};

// Gives a name a row of its own, so that SetOption accepts it with a log line instead of trying it
// as a library option.
void DoNothing(TCustomFFmpeg& e, const TOptionValue& v)
{
    e.Log(1, "Do nothing: option - " + v.Name);
}

// Throwing from a row also keeps SetOption from handing the same name to the libraries.
void NotSupported(TCustomFFmpeg&, const TOptionValue& v)
{
    throw FFMpegException("TODO: option - " + v.Name);
}

// "pgmyuv" is read and written by the image2 format; the flag tells the
// input opening to use the pgmyuv decoder.
std::string FormatName(TCustomFFmpeg& e, const std::string& name)
{
    if (name != "pgmyuv")
        return name;
    e.PgmyuvCompat = 1;
    e.Log(1, "pgmyuv format is deprecated, use image2");
    return "image2";
}

void SetFormat(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text.empty())
        return;
    const std::string name = FormatName(e, v.Text);
    // A name may exist only as an input or only as an output format, so both are looked up and one
    // hit is enough. Both pointers are replaced, which means a name known on one side clears an
    // earlier choice on the other.
    e.ForcedInputFormat = lib::av_find_input_format(name.c_str());
    e.ForcedOutputFormat = lib::av_guess_format(name.c_str(), nullptr, nullptr);
    if (!e.ForcedInputFormat && !e.ForcedOutputFormat)
        throw FFMpegException(FormatText("Unknown input or output format: %s", v.Text));
}

void AddStreamMap(TCustomFFmpeg& e, const TOptionValue& v)
{
    // Parsing and the room check both come before the store, so a failure leaves the maps and
    // their count as they were.
    const TStreamMap map = ParseStreamMap(v.Text);
    if (e.StreamMapCount >= MaxStreamMaps)
        throw FFMpegException("Too many stream maps: at most " + std::to_string(MaxStreamMaps) + " are allowed");
    e.StreamMaps[e.StreamMapCount++] = map;
}

void AddMetaDataMap(TCustomFFmpeg& e, const TOptionValue& v)
{
    const TMetaDataMap map = ParseMetaDataMap(v.Text);
    // The count is also the index of the next free slot, so it must be below MaxMetaDataMaps
    // before the store.
    if (e.MetaDataMapCount >= MaxMetaDataMaps)
        throw FFMpegException(
            "Too many meta data maps: at most " + std::to_string(MaxMetaDataMaps) + " are allowed");
    e.MetaDataMaps[e.MetaDataMapCount++] = map;
}

void SetRecordingTime(TCustomFFmpeg& e, const TOptionValue& v)
{
    // The limit is cut to whole milliseconds: 1234567 us becomes 1234 ms and is stored as 1234000.
    // Anything under one millisecond, including negative times, leaves the earlier limit in force.
    const int64_t ms = ParseTimeValue(v.Name, v.Text, true) / 1000;
    if (ms <= 0)
        return;
    e.RecordingTime = ms * 1000;
    e.UpdateExpectedDuration();
}

void SetInputTsScale(TCustomFFmpeg& e, const TOptionValue& v)
{
    const TTsScale scale = ParseTsScale(v.Text);
    // The scale belongs to the input opened next; there is none after the last slot.
    if (e.InputFileCount >= MaxFiles)
        throw FFMpegException("Too many input files: at most " + std::to_string(MaxFiles) + " are allowed");
    // InputFileCount is the slot the next input will take, so this option has to come before the
    // input it is meant for. ParseTsScale has already checked the stream index.
    e.InputTsScale[e.InputFileCount][scale.StreamIndex] = scale.Scale;
}

// An empty value means "not given" and keeps what the field held.
void SetText(std::string& field, const std::string& value)
{
    if (!value.empty())
        field = value;
}

// "b", "vb", "ab": bits per second; a small value is probably meant in kbit/s.
void SetBitRate(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text.empty())
        return;
    // The library parses the number, suffixes included, and the result is read back below to judge
    // its size. This way "128" draws the warning, while "128k" is seen as 128000 and does not.
    if (!e.SetLibraryOption(v.Name, v.Text))
        throw FFMpegException(FormatText("Invalid value %s for option %s", v.Text.c_str(), v.Name.c_str()));
    if (!e.LogCallback)
        return;
    // Of the three names only "ab" starts with 'a', so it reads context 1; "b" and "vb" read
    // context 0.
    AVCodecContext* context = e.CodecOptContexts[v.Name[0] == 'a' ? 1 : 0].get();
    int64_t bitRate = 0;
    if (lib::av_opt_get_int(context, "b", 0, &bitRate) >= 0 && bitRate > 0 && bitRate < 1000)
        e.Log(1, "WARNING: The bitrate parameter is set too low. It takes bits/s as argument, not kbits/s");
}

void SetFrameRate(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text.empty())
        return;
    // Parsed into a local first, so a refused text leaves the earlier FrameRate untouched.
    AVRational rate {0, 0};
    if (lib::av_parse_video_rate(&rate, v.Text.c_str()) < 0)
        throw FFMpegException("Incorrect frame rate");
    e.FrameRate = rate;
}

void SetFrameSize(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text.empty())
        return;
    int width = 0, height = 0;
    // The library accepts both "640x480" and its size names such as "vga".
    if (lib::av_parse_video_size(&width, &height, v.Text.c_str()) < 0)
        throw FFMpegException("Incorrect frame size");
    e.FrameWidth = width;
    e.FrameHeight = height;
    if (width % 2 != 0 || height % 2 != 0)
        throw FFMpegException("Frame size must be a multiple of 2");
}

void SetAspect(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text.empty())
        return;
    const float ratio = ParseAspectRatio(v.Text);
    // ParseAspectRatio reports unusable text as 0 rather than by throwing, so the error is raised
    // here.
    if (ratio == 0)
        throw FFMpegException("Incorrect aspect ratio specification.");
    e.FrameAspectRatio = ratio;
}

void ListFormats(TCustomFFmpeg& e, bool pixel)
{
    if (!e.LogCallback)
        return;
    const int last = pixel ? 39 : 4;
    // Format -1 makes the library return the column headings, so the list starts with a title
    // line.
    for (int format = -1; format <= last; ++format) {
        char line[128] = {};
        if (pixel)
            lib::av_get_pix_fmt_string(line, sizeof line, static_cast<AVPixelFormat>(format));
        else
            lib::av_get_sample_fmt_string(line, sizeof line, static_cast<AVSampleFormat>(format));
        // The library pads its columns with blanks, which are trimmed before logging.
        e.Log(1, TrimBlanks(line));
    }
}

void SetPixelFormat(TCustomFFmpeg& e, const TOptionValue& v)
{
    // "list" only writes the known formats to the log and leaves the chosen pixel format as it
    // was.
    if (v.Text == "list")
        ListFormats(e, true);
    else
        e.FramePixFmt = lib::av_get_pix_fmt(v.Text.c_str());
}

void SetSampleFormat(TCustomFFmpeg& e, const TOptionValue& v)
{
    if (v.Text == "list")
        ListFormats(e, false);
    else
        e.AudioSampleFmt = lib::av_get_sample_fmt(v.Text.c_str());
}

// Crops cut the frame size as it stands now: the input's, or the last "s".
void Crop(int value, int& crop, int& frameSide, const char* side, const char* direction)
{
    if (value < 0)
        return;
    if (value % 2 != 0)
        throw FFMpegException(std::string(side) + " crop size must be a multiple of 2");
    // The limit is what remains of the side, not its original length. With a height of 480, a top
    // crop of 20 leaves 460, and a bottom crop of 460 is then refused. The frame size must
    // therefore be known first: against a side of 0 even a crop of 0 fails.
    if (value >= frameSide)
        throw FFMpegException(std::string(direction)
            + " crop dimensions are outside the range of the original image.\n"
              "Remember to crop first and scale second.");
    crop = value;
    frameSide -= value;
}

void Pad(int value, int& pad, const char* side)
{
    // Negative means "not given". Unlike Crop, padding leaves the frame size alone, so the order
    // of pad options does not matter.
    if (value < 0)
        return;
    if (value % 2 != 0)
        throw FFMpegException(std::string(side) + " pad size must be a multiple of 2");
    pad = value;
}

void SetQScale(TCustomFFmpeg& e, const TOptionValue& v)
{
    // Stated as the accepted range and then negated, so a value that compares false with
    // everything would be refused as well. Zero is outside, 255 inside.
    if (!(v.Float > 0.0 && v.Float <= 255.0))
        throw FFMpegException("qscale must be > 0.0 and <= 255");
    e.VideoQScale = static_cast<float>(v.Float);
}

// A copy flag stays set for the rest of the output file, even when a codec
// name follows it.
void ChooseCodec(const std::string& value, int& streamCopy, std::string& codecName)
{
    if (value.empty())
        return;
    // Cleared first so that "copy" does not leave an earlier codec name behind.
    codecName.clear();
    if (value == "copy")
        streamCopy = 1;
    else
        codecName = value;
}

void SetPass(TCustomFFmpeg& e, const TOptionValue& v)
{
    // Tested on the 64-bit value before it is narrowed, and before DoPass changes.
    if (v.Int != 1 && v.Int != 2)
        throw FFMpegException("pass number can be only 1 or 2");
    e.DoPass = static_cast<int>(v.Int);
}

void SetCodecTag(uint32_t& tag, const std::string& value, const char* kind)
{
    // An empty value keeps the tag; any other text must have exactly four characters or
    // ParseCodecTag throws.
    if (!value.empty())
        tag = ParseCodecTag(value, kind);
}

// "newvideo", "newaudio", "newsubtitle": one more stream of that kind in the
// most recently opened output file.
void AddStreamToLastOutput(TCustomFFmpeg& e, void (TCustomFFmpeg::*create)(AVFormatContext*))
{
    // Guards the index below, which would be -1 with no output open. The stream kind comes in as a
    // pointer to member, so the three options share this check.
    if (e.OutputFileCount <= 0)
        throw FFMpegException("At least one output file must be specified");
    (e.*create)(e.OutputFiles[e.OutputFileCount - 1].get());
}

int AsInt(const TOptionValue& v)
{
    // The cast loses nothing for rows of form Int, because StrToInt has already refused values
    // outside int. An Int64 row must read v.Int directly, as "fs" does.
    return static_cast<int>(v.Int);
}

// These macros expand to lambdas without captures, which convert to TOptionHandler. FLAG can only
// switch a field on: it writes 1 and ignores the value.
#define FLAG(field) [](TCustomFFmpeg& e, const TOptionValue&) { e.field = 1; }
#define INT(field) [](TCustomFFmpeg& e, const TOptionValue& v) { e.field = AsInt(v); }
#define FLOAT(field) [](TCustomFFmpeg& e, const TOptionValue& v) { e.field = static_cast<float>(v.Float); }
// Going through SetText means an empty value keeps the field. Rows that assign v.Text themselves,
// such as "alang" or "tvstd", let an empty value clear it.
#define TEXT(field) [](TCustomFFmpeg& e, const TOptionValue& v) { SetText(e.field, v.Text); }

constexpr TValueForm None = TValueForm::None;
constexpr TValueForm Text = TValueForm::Text;
constexpr TValueForm Int = TValueForm::Int;
constexpr TValueForm Int64 = TValueForm::Int64;
constexpr TValueForm Float = TValueForm::Float;

// Searched from the top with exact, case-sensitive comparison, and the first match wins. A name
// listed here is not offered to the libraries, so adding a row takes that name away from them.
constexpr TOptionRow OptionTable[] = {
    // General and container options
    {"L", None, DoNothing},
    {"h", None, DoNothing},
    {"version", None, DoNothing},
    {"formats", None, DoNothing},
    {"i", None, DoNothing},
    {"y", None, DoNothing},
    {"benchmark", None, DoNothing},
    {"f", Text, SetFormat},
    {"map", Text, AddStreamMap},
    {"map_meta_data", Text, AddMetaDataMap},
    {"t", Text, SetRecordingTime},
    {"fs", Int64, [](TCustomFFmpeg& e, const TOptionValue& v) { e.LimitFileSize = v.Int; }},
    {"ss", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            // Stores whatever time was parsed, zero and negative included, whereas SetStartTimeUs
            // ignores those. The expected duration depends on the start and is recomputed at once.
            e.StartTime = ParseTimeValue(v.Name, v.Text, true);
            e.UpdateExpectedDuration();
        }},
    {"itsoffset", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) { e.InputTsOffset = ParseTimeValue(v.Name, v.Text, true); }},
    {"itsscale", Text, SetInputTsScale},
    {"timestamp", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            // The date arrives in microseconds and is stored in whole seconds, rounded to the
            // nearest: 1500000 becomes 2.
            e.RecTimestamp = std::llround(ParseTimeValue(v.Name, v.Text, false) / 1000000.0);
        }},
    {"title", Text, TEXT(Title)},
    {"author", Text, TEXT(Author)},
    {"copyright", Text, TEXT(Copyright)},
    {"comment", Text, TEXT(Comment)},
    {"genre", Text, TEXT(Genre)},
    {"album", Text, TEXT(Album)},
    {"dframes", Int, INT(MaxFrames[2])},
    {"dump", None, FLAG(DoPktDump)},
    {"hex", None, FLAG(DoHexDump)},
    {"re", None, FLAG(RateEmu)},
    {"loop_input", None, FLAG(LoopInput)},
    {"loop_output", Int, INT(LoopOutput)},
    {"v", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { e.SetVerbose(AsInt(v)); }},
    {"target", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.SetTargetOption(v.Text); }},
    {"threads", None, NotSupported},
    {"vsync", Int, INT(VideoSyncMethod)},
    {"async", Int, INT(AudioSyncMethod)},
    {"adrift_threshold", Float, FLOAT(AudioDriftThreshold)},
    {"vglobal", Int, INT(VideoGlobalHeader)},
    {"copyts", None, FLAG(CopyTs)},
    {"shortest", None, FLAG(Shortest)},
    {"dts_delta_threshold", Float, FLOAT(DtsDeltaThreshold)},
    {"programid", Int, INT(ProgramId)},
    {"xerror", None, FLAG(ExitOnError)},
    {"isync", None, FLAG(InputSync)},
    {"muxdelay", Float, FLOAT(MuxMaxDelay)},
    {"muxpreload", Float, FLOAT(MuxPreload)},
    // Video options
    {"b", Text, SetBitRate},
    {"vb", Text, SetBitRate},
    {"vframes", Int, INT(MaxFrames[0])},
    {"r", Text, SetFrameRate},
    {"s", Text, SetFrameSize},
    {"aspect", Text, SetAspect},
    {"pix_fmt", Text, SetPixelFormat},
    {"croptop", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) { Crop(AsInt(v), e.CropTop, e.FrameHeight, "Top", "Vertical"); }},
    {"cropbottom", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            // Shares FrameHeight with "croptop", so the second of the two is measured against what
            // the first left.
            Crop(AsInt(v), e.CropBottom, e.FrameHeight, "Bottom", "Vertical");
        }},
    {"cropleft", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            // Left and right both cut FrameWidth: from 640, 16 on each side leaves 608.
            Crop(AsInt(v), e.CropLeft, e.FrameWidth, "Left", "Horizontal");
        }},
    {"cropright", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            Crop(AsInt(v), e.CropRight, e.FrameWidth, "Right", "Horizontal");
        }},
    {"padtop", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { Pad(AsInt(v), e.PadTop, "Top"); }},
    {"padbottom", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { Pad(AsInt(v), e.PadBottom, "Bottom"); }},
    {"padleft", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { Pad(AsInt(v), e.PadLeft, "Left"); }},
    {"padright", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { Pad(AsInt(v), e.PadRight, "Right"); }},
    {"padcolor", Int, [](TCustomFFmpeg& e, const TOptionValue& v) { e.PadColor = RgbToPadColor(AsInt(v)); }},
    {"intra", None, FLAG(IntraOnly)},
    {"vn", None, FLAG(VideoDisable)},
    {"newvideo", None,
        [](TCustomFFmpeg& e, const TOptionValue&) { AddStreamToLastOutput(e, &TCustomFFmpeg::new_video_stream); }},
    {"vdt", Int, INT(VideoDiscard)},
    {"qscale", Float, SetQScale},
    {"rc_override", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.VideoRcOverride = v.Text; }},
    {"vcodec", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) { ChooseCodec(v.Text, e.VideoStreamCopy, e.VideoCodecName); }},
    {"me_threshold", Int, INT(MeThreshold)},
    {"sameq", None, FLAG(SameQuality)},
    {"pass", Int, SetPass},
    {"passlogfile", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.PassLogFileName = v.Text; }},
    {"deinterlace", None, FLAG(DoDeinterlace)},
    {"psnr", None, FLAG(DoPsnr)},
    {"vstats", None, [](TCustomFFmpeg& e, const TOptionValue&) { e.SetVstats(true); }},
    {"vstats_file", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.SetVstatsFile(v.Text); }},
    {"vfilters", Text, TEXT(VideoFilters)},
    {"vhook", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.AddVideoHook(v.Text); }},
    {"intra_matrix", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { ParseMatrix(v.Text, e.IntraMatrix); }},
    {"inter_matrix", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { ParseMatrix(v.Text, e.InterMatrix); }},
    {"top", Int, INT(TopFieldFirst)},
    {"dc", Int, INT(IntraDcPrecision)},
    {"vtag", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { SetCodecTag(e.VideoCodecTag, v.Text, "video"); }},
    {"qphist", None, FLAG(QpHist)},
    {"vc", Int, INT(VideoChannel)},
    {"tvstd", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.VideoStandard = v.Text; }},
    // Audio options
    {"ab", Text, SetBitRate},
    {"aframes", Int, INT(MaxFrames[1])},
    {"aq", Float, FLOAT(AudioQScale)},
    {"ar", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            // Zero or a negative rate keeps the current setting.
            if (v.Int > 0)
                e.AudioSampleRate = AsInt(v);
        }},
    {"ac", Int,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            if (v.Int > 0)
                e.AudioChannels = AsInt(v);
        }},
    {"an", None, FLAG(AudioDisable)},
    {"newaudio", None,
        [](TCustomFFmpeg& e, const TOptionValue&) { AddStreamToLastOutput(e, &TCustomFFmpeg::new_audio_stream); }},
    {"acodec", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) { ChooseCodec(v.Text, e.AudioStreamCopy, e.AudioCodecName); }},
    {"atag", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { SetCodecTag(e.AudioCodecTag, v.Text, "audio"); }},
    {"vol", Int, INT(AudioVolume)},
    {"alang", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.AudioLanguage = v.Text; }},
    {"sample_fmt", Text, SetSampleFormat},
    // Subtitle, bitstream filter and preset options
    {"sn", None, FLAG(SubtitleDisable)},
    {"newsubtitle", None,
        [](TCustomFFmpeg& e, const TOptionValue&) {
            AddStreamToLastOutput(e, &TCustomFFmpeg::new_subtitle_stream);
        }},
    {"scodec", Text,
        [](TCustomFFmpeg& e, const TOptionValue& v) {
            ChooseCodec(v.Text, e.SubtitleStreamCopy, e.SubtitleCodecName);
        }},
    {"slang", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.SubtitleLanguage = v.Text; }},
    {"absf", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.AddBitstreamFilter(v.Name, v.Text); }},
    {"vbsf", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.AddBitstreamFilter(v.Name, v.Text); }},
    {"sbsf", Text, [](TCustomFFmpeg& e, const TOptionValue& v) { e.AddBitstreamFilter(v.Name, v.Text); }},
    {"apre", None, DoNothing},
    {"vpre", None, DoNothing},
    {"spre", None, DoNothing},
};

#undef FLAG
#undef INT
#undef FLOAT
#undef TEXT

} // namespace

// Looks the name up in OptionTable first, then among the library options, and throws if neither
// takes it. For a table row the value is converted before the handler runs, so a malformed number
// throws without touching any field.
void TCustomFFmpeg::SetOption(const std::string& name, const std::string& value)
{
    for (const TOptionRow& row : OptionTable) {
        if (row.Name != name)
            continue;
        // The remaining members start at 0, and only the one named by the row's form is filled in.
        TOptionValue converted {name, value};
        switch (row.Form) {
        case TValueForm::Int:
            converted.Int = StrToInt(value);
            break;
        case TValueForm::Int64:
            converted.Int = StrToInt64(value);
            break;
        case TValueForm::Float:
            converted.Float = StrToFloat(value);
            break;
        // The value passes through unchecked, so a flag row given "0" still sets its flag.
        case TValueForm::None:
        case TValueForm::Text:
            break;
        }
        row.Handler(*this, converted);
        return;
    }
    // SetLibraryOption does not say why it failed, so IsLibraryOption is asked afterwards to tell
    // an unknown name from a refused value.
    if (SetLibraryOption(name, value))
        return;
    // A misspelt name or a value the libraries refuse would otherwise be
    // dropped without a word and the conversion run without it.
    if (!IsLibraryOption(name))
        throw FFMpegException(FormatText("Unknown option %s", name.c_str()));
    // A blank value for a known library option is let through silently and counts as "not given".
    if (!TrimBlanks(value).empty())
        throw FFMpegException(FormatText("Invalid value %s for option %s", value.c_str(), name.c_str()));
}

// Sets the input side alone, where the "f" option looks up both sides. An empty name keeps the
// earlier choice.
void TCustomFFmpeg::SetInputFormat(const std::string& name)
{
    if (name.empty())
        return;
    // FormatName may swap the name and set PgmyuvCompat, so the lookup has to use its result; the
    // message below shows the name as given.
    ForcedInputFormat = lib::av_find_input_format(FormatName(*this, name).c_str());
    if (!ForcedInputFormat)
        throw FFMpegException(FormatText("Unknown input format: %s", name));
}

void TCustomFFmpeg::SetOutputFormat(const std::string& name)
{
    if (name.empty())
        return;
    // Only the format name is passed; with no file name or MIME type the library has nothing else
    // to guess from.
    ForcedOutputFormat = lib::av_guess_format(FormatName(*this, name).c_str(), nullptr, nullptr);
    if (!ForcedOutputFormat)
        throw FFMpegException(FormatText("Unknown output format: %s", name));
}

// Zero is a valid volume and is stored; a negative number means "not given".
void TCustomFFmpeg::SetAudioVolume(int volume)
{
    if (volume >= 0)
        AudioVolume = volume;
}

// Takes any value, negative ones included, so there is no "not given" here.
void TCustomFFmpeg::SetAudioSyncMethod(int method)
{
    AudioSyncMethod = method;
}

void TCustomFFmpeg::SetVideoSyncMethod(int method)
{
    VideoSyncMethod = method;
}

// Zero and negative keep the current delay, while the "muxdelay" option stores any number it is
// given.
void TCustomFFmpeg::SetMuxMaxDelay(float seconds)
{
    if (seconds > 0)
        MuxMaxDelay = seconds;
}

void TCustomFFmpeg::SetMuxPreload(float seconds)
{
    if (seconds > 0)
        MuxPreload = seconds;
}

// Zero or less stands for no year and keeps the stored one.
void TCustomFFmpeg::SetYear(int year)
{
    if (year > 0)
        Year = year;
}

void TCustomFFmpeg::SetTrack(int track)
{
    if (track > 0)
        Track = track;
}

void TCustomFFmpeg::SetRecordingTimeMs(int milliseconds)
{
    if (milliseconds <= 0)
        return;
    // Widened before multiplying, because an hour is 3600000 ms and its 3600000000 us would not
    // fit in an int.
    RecordingTime = int64_t(milliseconds) * 1000;
    UpdateExpectedDuration();
}

// Derives RecordingTimeMs from the recording limit, the longest input and the start time, so it
// has to run again after a change to any of them. The shorter of limit and remaining input wins,
// and -1 means neither is known. With a limit of 10 s, an input of 60 s and a start at 55 s, 5 s
// remain and the result is 5000.
void TCustomFFmpeg::UpdateExpectedDuration()
{
    int64_t expected = RecordingTime == NoRecordingLimit ? -1 : RecordingTime;
    if (LongestInputUs > 0) {
        // A start beyond the end of the input leaves 0 rather than a negative length, which would
        // be taken for "unknown" below.
        const int64_t held = std::max<int64_t>(LongestInputUs - StartTime, 0);
        expected = expected < 0 ? held : std::min(expected, held);
    }
    RecordingTimeMs = expected < 0 ? -1 : expected / 1000;
}

void TCustomFFmpeg::SetStartTimeUs(int64_t microseconds)
{
    if (microseconds > 0)
        StartTime = microseconds;
    // Runs even when the start was ignored, so the call also refreshes the duration from the other
    // fields.
    UpdateExpectedDuration();
}

void TCustomFFmpeg::SetProgramId(int programId)
{
    // Program 0 is accepted; only negative numbers mean "not given".
    if (programId >= 0)
        ProgramId = programId;
}

} // namespace vidmorph
