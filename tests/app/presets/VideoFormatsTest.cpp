/*
 * Checks how a preset, the user's choices and a source are turned into an output record, how
 * faulty presets are refused, and how presets are read from and saved to an INI file. The
 * OutputOptionsTest fixture holds a working baseline of the three inputs; a test changes a few
 * fields, calls Build and compares the record. Names depend on the files beside the source, so
 * each test has a folder of its own. The later tests need no fixture: they call the code tables,
 * PresetProblem and the INI functions directly.
 */
#include "app/presets/VideoFormats.h"

#include "app/presets/ChoiceLists.h"
#include "tests/app/presets/TempFolder.h"

#include <gtest/gtest.h>

namespace vidmorph {
namespace {

using test::TempFolder;

// The baseline is an MP4 preset with a choice in each list and output beside the source. The test
// library creates a new object for each test, so changed fields do not carry over.
class OutputOptionsTest : public testing::Test {
protected:
    void SetUp() override
    {
        Source.FileName = Folder.Write("clip.avi", "x");
        // The source's rates are in bits per second, while the choices below are texts in
        // thousands: "768" becomes 768000 in the record.
        Source.AudioBitRate = 96000;
        Source.VideoBitRate = 1500000;
        Formats.VideoFormat = "mp4";
        Formats.AudioFormat = "aac";
        Formats.FileType = ".mp4";
        Choices.FrameSize = "640 x 480";
        Choices.VideoBitrate = "768";
        Choices.Framerate = "25";
        Choices.AudioBitrate = "128";
        Choices.SampleBitrate = "48000";
        Choices.ChannelIndex = 1;
        Choices.OutPath = std::string(SameAsSourceFile);
    }

    // Passes no names in use by other tasks; tests that need some call GetOutputOptions
    // themselves.
    TOutputOptions Build() const { return GetOutputOptions(Formats, Choices, Source); }
    std::string Beside(const std::string& name) const { return Folder.File(name); }

    TempFolder Folder;
    TSourceInfo Source;
    TVideoFormats Formats;
    TConvertChoices Choices;
};

TEST_F(OutputOptionsTest, ListsBecomeRecordValues)
{
    const auto o = Build();
    // The name is built from the stem "clip", the mark "_(new)" and FileExt.
    EXPECT_EQ(o.FileName, Beside("clip_(new).mp4"));
    EXPECT_EQ(o.FileExt, ".mp4");
    EXPECT_EQ(o.FrameSize, "640x480");
    EXPECT_EQ(o.VideoBitrate, 768000);
    EXPECT_EQ(o.FrameRate, "25");
    EXPECT_EQ(o.AudioBitrate, 128000);
    EXPECT_EQ(o.AudioSampleRate, 48000);
    // The list index is one less than the channel count: index 1 gives 2 channels, and -1, in a
    // later test, gives 0.
    EXPECT_EQ(o.AudioChannels, 2);
    EXPECT_EQ(o.AudioVolume, -1);
    EXPECT_EQ(o.VideoCodec, "mpeg4");
    EXPECT_EQ(o.AudioCodec, "aac");
    EXPECT_EQ(o.Timestamp, 0.0);
    EXPECT_EQ(o.Target, 0);
}

TEST_F(OutputOptionsTest, SameAsSourceLeavesValuesToTheSource)
{
    Choices.FrameSize = Choices.Framerate = Choices.VideoBitrate = Choices.AudioBitrate = Choices.SampleBitrate =
        std::string(SameAsSourceFile);
    const auto o = Build();
    EXPECT_EQ(o.FrameSize, "");
    EXPECT_EQ(o.FrameRate, "");
    // Bit rates are filled in from the source's own figures, whereas size and frame rate stay
    // empty and the sample rate becomes -1, which leaves them open.
    EXPECT_EQ(o.VideoBitrate, 1500000);
    EXPECT_EQ(o.AudioBitrate, 96000);
    EXPECT_EQ(o.AudioSampleRate, -1);
}

TEST_F(OutputOptionsTest, EmptyListsGiveTheFallbacksOfAMissingSettingsFile)
{
    // Source keeps its 96000 and 1500000. An empty choice is not the same as "Same as source
    // file": it leads to the fixed fallbacks below, not to the source's rates.
    Formats = TVideoFormats {};
    Choices = TConvertChoices {};
    Choices.OutPath = std::string(SameAsSourceFile);
    Choices.ChannelIndex = 1; // the channel list still shows "Stereo"
    const auto o = Build();
    EXPECT_EQ(o.AudioBitrate, 64000);
    EXPECT_EQ(o.AudioSampleRate, 22050);
    EXPECT_EQ(o.VideoBitrate, 200000);
    EXPECT_EQ(o.AudioChannels, 2);
    EXPECT_EQ(o.VideoCodec, "");
    EXPECT_EQ(o.AudioCodec, "");
    EXPECT_EQ(o.FileExt, "");
    EXPECT_EQ(o.FileName, Beside("clip_(new)"));

    Choices.ChannelIndex = -1;
    EXPECT_EQ(Build().AudioChannels, 0);
}

TEST_F(OutputOptionsTest, ExistingNamesAreNumberedUnlessOverwriting)
{
    Folder.Write("clip_(new).mp4", "");
    // The number goes inside the mark, before the extension, and rises until a name is free.
    EXPECT_EQ(Build().FileName, Beside("clip_(new_1).mp4"));
    Folder.Write("clip_(new_1).mp4", "");
    EXPECT_EQ(Build().FileName, Beside("clip_(new_2).mp4"));
    // With overwriting on, files on disk no longer count, so the plain name comes back although it
    // exists.
    Choices.Overwrite = true;
    EXPECT_EQ(Build().FileName, Beside("clip_(new).mp4"));
}

// Two tasks writing one file lose the first one's result, overwriting or not.
TEST_F(OutputOptionsTest, AnotherTasksOutputIsNeverReused)
{
    Folder.Write("clip_(new).mp4", "");
    // The plain name exists on disk in every case. With overwriting, names in InUse alone push the
    // number up, and an unrelated name does not. Without it both sources count: the plain name is
    // on disk and number 1 is in use, so number 2 is taken.
    const struct {
        bool Overwrite;
        std::set<std::string> InUse;
        const char* Expected;
    } cases[] = {
        {true, {Beside("clip_(new).mp4")}, "clip_(new_1).mp4"},
        {true, {Beside("clip_(new).mp4"), Beside("clip_(new_1).mp4")}, "clip_(new_2).mp4"},
        {true, {Beside("other_(new).mp4")}, "clip_(new).mp4"},
        {false, {Beside("clip_(new_1).mp4")}, "clip_(new_2).mp4"},
    };
    for (const auto& c : cases) {
        Choices.Overwrite = c.Overwrite;
        EXPECT_EQ(GetOutputOptions(Formats, Choices, Source, c.InUse).FileName, Beside(c.Expected)) << c.Expected;
    }
}

// A file name holds at most 255 bytes: a source name near that is cut, never
// inside a character, to leave room for the ending, numbered or not.
TEST_F(OutputOptionsTest, ANameNearTheLimitIsShortenedToFit)
{
    const std::string accent = "\xC3\xA9"; // é, two bytes
    // The ending "_(new).mp4" takes 10 bytes, and 245 + 10 = 255. The numbered "_(new_1).mp4"
    // takes 12, which leaves 243 for the stem. In the last case a cut at 245 would split the
    // two-byte character after 244 letters, so the whole character goes.
    const std::string cut = std::string(245, 'a');
    const struct {
        std::string Stem;
        std::string InUse;
        std::string Expected;
    } cases[] = {
        {cut, "", cut + "_(new).mp4"},
        {std::string(250, 'a'), "", cut + "_(new).mp4"},
        {std::string(250, 'a'), cut + "_(new).mp4", std::string(243, 'a') + "_(new_1).mp4"},
        {std::string(244, 'a') + accent + "b", "", std::string(244, 'a') + "_(new).mp4"},
    };
    for (const auto& c : cases) {
        // The source is named but not created: building the record does not need it to exist.
        Source.FileName = Folder.File(c.Stem + ".avi");
        const std::set<std::string> inUse = c.InUse.empty() ? std::set<std::string> {} : std::set {Beside(c.InUse)};
        EXPECT_EQ(GetOutputOptions(Formats, Choices, Source, inUse).FileName, Beside(c.Expected)) << c.Expected;
    }
}

TEST_F(OutputOptionsTest, OutputFolderTakesTheNameWithoutFolderAndExtension)
{
    TempFolder out;
    Choices.OutPath = out.Path.string() + "/";
    EXPECT_EQ(GetOutputOptions(Formats, Choices, Source).FileName, out.File("clip_(new).mp4"));
    // The expected name stays without a number because the call above created no file; it only
    // chose a name.
    Choices.OutPath = out.Path.string(); // a stored folder without its trailing delimiter
    EXPECT_EQ(GetOutputOptions(Formats, Choices, Source).FileName, out.File("clip_(new).mp4"));
}

TEST_F(OutputOptionsTest, PspOverridesFormatCodecsRatesAndSuffix)
{
    // The preset asks for h264 and mp3, and the choices for 48000 Hz and 25 frames. The type
    // overrules all four, with 15000/1001 giving about 14.985 frames a second.
    Formats.FileType = ".psp";
    Formats.VideoFormat = "h264";
    Formats.AudioFormat = "mp3";
    const auto o = Build();
    EXPECT_EQ(o.FileFormat, "psp");
    EXPECT_EQ(o.VideoCodec, "mpeg4");
    EXPECT_EQ(o.AudioCodec, "aac");
    EXPECT_EQ(o.AudioSampleRate, 24000);
    EXPECT_EQ(o.FrameRate, "15000/1001");
    // The device suffix is part of FileExt, so it follows the "_(new)" mark in the full name.
    EXPECT_EQ(o.FileExt, "_psp.mp4");
    EXPECT_EQ(o.FileName, Beside("clip_(new)_psp.mp4"));
}

TEST_F(OutputOptionsTest, IpodFixesTheFrameSize)
{
    Formats.FileType = ".ipod";
    const auto o = Build();
    // The baseline choice of "640 x 480" is overruled by the type.
    EXPECT_EQ(o.FrameSize, "320x240");
    EXPECT_EQ(o.AudioCodec, "aac");
    EXPECT_EQ(o.FileName, Beside("clip_(new)_ipod.mp4"));
}

TEST_F(OutputOptionsTest, DiscTypesSetTheTargetAndItsSuffix)
{
    // A named type is needed because the loop runs over a braced list, whose elements must all
    // share one type.
    struct Case {
        const char* Type;
        int Target;
        const char* Suffix;
    };
    for (const Case& c : { Case { ".vcd", 1, "_vcd_auto.mpg" }, Case { ".svcd", 2, "_svcd_auto.mpg" },
             Case { ".dvd", 3, "_dvd_auto.mpg" } }) {
        Formats.FileType = c.Type;
        const auto o = Build();
        EXPECT_EQ(o.Target, c.Target) << c.Type;
        EXPECT_EQ(o.TargetNorm, 0) << c.Type;
        EXPECT_EQ(o.TargetDefaultNorm, 1) << c.Type;
        EXPECT_EQ(o.FileExt, c.Suffix) << c.Type;
        EXPECT_EQ(o.FileName, Beside(std::string("clip_(new)") + c.Suffix)) << c.Type;
    }
}

TEST(DiscTargetOfType, FindsTheTypeInsideTheDiscNames)
{
    EXPECT_EQ(DiscTargetOfType(".vcd"), 1);
    EXPECT_EQ(DiscTargetOfType(".svcd"), 2);
    EXPECT_EQ(DiscTargetOfType(".dvd"), 3);
    // The result 3 is what remains for a text found in the disc names that equals neither ".vcd"
    // nor ".svcd"; it does not mean that ".dvd" was recognised.
    EXPECT_EQ(DiscTargetOfType("vcd"), 3); // found inside, but not exactly ".vcd"
    EXPECT_EQ(DiscTargetOfType(".DVD"), 0); // exact case
    // A substring search finds the empty text everywhere, so this pins that it still counts as no
    // disc type.
    EXPECT_EQ(DiscTargetOfType(""), 0);
    EXPECT_EQ(DiscTargetOfType(".mpg"), 0);
}

TEST_F(OutputOptionsTest, FlashKeepsOnlyItsThreeSampleRates)
{
    Formats.FileType = ".flv";
    // A rate outside the three becomes 22050, not the nearest of them: 48000 drops to 22050
    // although 44100 is closer.
    for (const auto& [chosen, expected] : { std::pair { "48000", 22050 }, { "44100", 44100 }, { "22050", 22050 },
             { "11025", 11025 }, { "8000", 22050 } }) {
        Choices.SampleBitrate = chosen;
        EXPECT_EQ(Build().AudioSampleRate, expected) << chosen;
    }
    Formats.FileType = ".swf";
    Choices.SampleBitrate = "32000";
    EXPECT_EQ(Build().AudioSampleRate, 22050);
}

TEST_F(OutputOptionsTest, ThreeGppLowAudioBitRateBecomesAmrRate)
{
    Formats.FileType = ".3gp";
    // 16 and 32 both turn into 12200 bits per second, while 48 passes through as 48000. The change
    // therefore lies above 32 and no higher than 48.
    for (const auto& [chosen, expected] : { std::pair { "32", 12200 }, { "16", 12200 }, { "48", 48000 } }) {
        Choices.AudioBitrate = chosen;
        EXPECT_EQ(Build().AudioBitrate, expected) << chosen;
    }
}

TEST_F(OutputOptionsTest, OnlyTheFirstMatchingTypeApplies)
{
    Formats.FileType = ".wma";
    auto o = Build();
    EXPECT_TRUE(o.DisableVideo);
    EXPECT_EQ(o.AudioCodec, "wmav2");
    Formats.FileType = ".ogg";
    o = Build();
    // The type's own codecs win over the baseline's "mp4" and "aac" codes.
    EXPECT_EQ(o.VideoCodec, "libtheora");
    EXPECT_EQ(o.AudioCodec, "flac");
    Formats.FileType = ".MP4"; // types compare exactly: no row applies
    // With no type row in the way, the codec comes from the preset's code, and the extension keeps
    // its capitals.
    Formats.VideoFormat = "xvid";
    o = Build();
    EXPECT_EQ(o.VideoCodec, "libxvid");
    EXPECT_EQ(o.FileName, Beside("clip_(new).MP4"));
}

// What a device needs of the encoder travels as engine options beside the record.
TEST_F(OutputOptionsTest, PictureFormatProfileAndFastStartBecomeEngineOptions)
{
    Formats.VideoFormat = "h264";
    Formats.PixelFormat = "yuv420p";
    Formats.Profile = "high";
    Formats.FastStart = 1;
    const auto o = Build();
    // One key=value per line, each closed by a line break, in this order. The plus sign adds
    // faststart to the muxer's flags instead of replacing them; it moves the index to the front,
    // so playback can begin before the whole file has arrived.
    EXPECT_EQ(o.ExtOptions, "pix_fmt=yuv420p\nprofile=high\nmovflags=+faststart\n");
    // Unlike a quality, these options leave the chosen bit rate in force.
    EXPECT_EQ(o.VideoBitrate, 768000);
}

// A quality takes the bit rate's place: the dialog's box when it shows one,
// else the preset's own.
TEST_F(OutputOptionsTest, AQualityReplacesTheBitRate)
{
    Formats.VideoFormat = "vp9";
    Formats.AudioFormat = "mp3";
    Formats.VideoQuality = "33";
    Formats.AudioQuality = "2";
    auto o = Build();
    // The chosen 768 and 128 are dropped to -1, so no bit rate competes with the quality.
    EXPECT_EQ(o.VideoBitrate, -1);
    EXPECT_EQ(o.AudioBitrate, -1);
    // The b=0 matters for VP9: with a bit rate above zero, crf merely limits the quality instead
    // of holding it constant.
    EXPECT_EQ(o.ExtOptions, "crf=33\nb=0\naq=2\n");
    // The preset still says 33 and 2; the values in Choices go first.
    Choices.VideoQuality = "40";
    Choices.AudioQuality = "5";
    o = Build();
    EXPECT_EQ(o.ExtOptions, "crf=40\nb=0\naq=5\n");
}

TEST_F(OutputOptionsTest, CopiedStreamsKeepTheirOwnSizeRateAndBitRate)
{
    Formats.VideoFormat = "copy";
    // The capitals check that the copy code is recognised in either case and stored in lower case.
    Formats.AudioFormat = "COPY";
    Formats.FileType = ".mkv";
    // A picture format needs an encoder, so it must vanish from ExtOptions when the stream is
    // copied.
    Formats.PixelFormat = "yuv420p";
    const auto o = Build();
    EXPECT_EQ(o.VideoCodec, "copy");
    EXPECT_EQ(o.AudioCodec, "copy");
    EXPECT_EQ(o.FrameSize, "");
    EXPECT_EQ(o.FrameRate, "");
    EXPECT_EQ(o.VideoBitrate, -1);
    EXPECT_EQ(o.AudioBitrate, -1);
    EXPECT_EQ(o.AudioSampleRate, -1);
    // For a copied stream this is -1, not the 0 that an unselected channel list gives.
    EXPECT_EQ(o.AudioChannels, -1);
    EXPECT_EQ(o.ExtOptions, "");
    Formats.VideoFormat = "h264";
    EXPECT_EQ(Build().VideoCodec, "libx264");
}

TEST_F(OutputOptionsTest, NoneLeavesTheStreamOut)
{
    // "none" removes the stream, which differs from an empty code: that one also gives an empty
    // codec but leaves the choice to the container.
    Formats.VideoFormat = "none";
    Formats.AudioFormat = "flac";
    Formats.FileType = ".flac";
    const auto o = Build();
    EXPECT_TRUE(o.DisableVideo);
    EXPECT_FALSE(o.DisableAudio);
    EXPECT_EQ(o.VideoCodec, "");
    EXPECT_EQ(o.FrameSize, "");
    EXPECT_EQ(o.AudioCodec, "flac");
}

// 4:2:0 encoders refuse an odd size; the source's is rounded keeping its shape.
TEST_F(OutputOptionsTest, AnOddSourceSizeIsMadeEven)
{
    Formats.VideoFormat = "h264";
    Choices.FrameSize = std::string(SameAsSourceFile);
    // The sizes agree with a width rounded down to even and a height scaled along to the nearest
    // even number. For 321x241 the width becomes 320 and the height 320 * 241 / 321 = 240.2, so
    // 240; for 1919x1080 the height comes to 1079.4, so 1080. A size that is already even, or
    // unknown as 0x0, gives an empty text and no scaling.
    const struct {
        int Width, Height;
        const char* Size;
    } cases[] = { { 321, 241, "320x240" }, { 320, 241, "320x242" }, { 1919, 1080, "1918x1080" }, { 175, 143, "174x142" }, { 640, 360, "" },
        { 0, 0, "" } };
    for (const auto& c : cases) {
        Source.Width = c.Width;
        Source.Height = c.Height;
        EXPECT_EQ(Build().FrameSize, c.Size) << c.Width << "x" << c.Height;
    }
    Formats.VideoFormat = "copy";
    Source.Width = 321;
    EXPECT_EQ(Build().FrameSize, "");
}

// A phone's film that stands upright turned on its side keeps its shape in
// the preset's box; H.263, which takes only its own sizes, frames it in black.
TEST_F(OutputOptionsTest, ATurnedSourceFitsThePresetsBox)
{
    // The results take 120x160 as the shape to keep, 3:4. A box 240 high gives a width of 240 * 3
    // / 4 = 180, and one 208 high gives 156.
    Source.Width = 120;
    Source.Height = 160;
    // A quarter turn, 90 or 270, fits the picture into the box; 0 and 180 use the box as it
    // stands. For H.263 the picture is 108x144, and 34 + 108 + 34 fills the width of 176, with the
    // aspect fixed at 176:144. A pad of -1 means that none is set, while PadTop 0 belongs to a
    // frame that needs nothing above.
    const struct {
        int Rotation;
        const char *Code, *Type, *Box, *Size;
        int PadLeft, PadRight, PadTop;
        const char* Aspect;
    } cases[] = {{90, "mp4", ".mp4", "320 x 240", "180x240", -1, -1, -1, ""},
        {90, "mp4", ".ipod", "320 x 240", "180x240", -1, -1, -1, ""},
        {270, "h264", ".mp4", "368 x 208", "156x208", -1, -1, -1, ""},
        {90, "h263", ".3gp", "176 x 144", "108x144", 34, 34, 0, "176:144"},
        {0, "mp4", ".mp4", "320 x 240", "320x240", -1, -1, -1, ""},
        {180, "mp4", ".mp4", "320 x 240", "320x240", -1, -1, -1, ""},
        {90, "mp4", ".mp4", "Same as source file", "", -1, -1, -1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Code) + " " + c.Box + " turned " + std::to_string(c.Rotation));
        // Each field the cases vary is set in every round, so nothing remains from the round
        // before.
        Source.Rotation = c.Rotation;
        Formats.VideoFormat = c.Code;
        Formats.FileType = c.Type;
        Choices.FrameSize = c.Box;
        const TOutputOptions o = Build();
        EXPECT_EQ(o.FrameSize, c.Size);
        EXPECT_EQ(o.PadLeft, c.PadLeft);
        EXPECT_EQ(o.PadRight, c.PadRight);
        EXPECT_EQ(o.PadTop, c.PadTop);
        EXPECT_EQ(o.FrameAspectRatio, c.Aspect);
    }
}

// A preset is refused when loaded, naming itself and the key at fault.
TEST(PresetProblem, NamesThePresetAndTheKey)
{
    // A preset without a fault, from which the cases below start. An empty result from
    // PresetProblem means that it is accepted.
    TVideoFormats good;
    good.VideoFormat = "h264";
    good.AudioFormat = "aac";
    good.PixelFormat = "yuv420p";
    good.Profile = "high";
    good.VideoQuality = "23";
    EXPECT_EQ(PresetProblem(good, "Phone"), "");
    // No code at all leaves the choice to the container, as it always did.
    EXPECT_EQ(PresetProblem(TVideoFormats {}, "Bare"), "");
    // Each case spoils one field, so the message can be tied to one key. The texts name the
    // encoder the code leads to, libx264 for "h264", and tell an unknown code ("aac+") from a
    // known one without an encoder ("amr"). Quality 52 is just past the top of libx264's usual 0
    // to 51 scale.
    const struct {
        const char* Key;
        const char* Value;
        const char* Problem;
    } cases[] = {
        { "VideoFormat", "h266", "unknown video code \"h266\" in key \"VideoFormat\"" },
        { "AudioFormat", "aac+", "unknown audio code \"aac+\" in key \"AudioFormat\"" },
        { "AudioFormat", "amr", "the audio code \"amr\" in key \"AudioFormat\" has no encoder in the libraries this system runs on" },
        { "PixelFormat", "yuv9000p", "picture format \"yuv9000p\" in key \"PixelFormat\" is not one for the encoder libx264" },
        { "Profile", "ultra", "profile \"ultra\" in key \"Profile\" is not one of the encoder libx264" },
        { "VideoQuality", "52", "quality \"52\" in key \"VideoQuality\" is not one that the encoder libx264 takes" },
        { "VideoQuality", "high", "quality \"high\" in key \"VideoQuality\" is not one that the encoder libx264 takes" },
        { "AudioQuality", "2", "quality \"2\" in key \"AudioQuality\" is not one that the encoder aac takes" },
    };
    for (const auto& c : cases) {
        TVideoFormats formats = good;
        // Made a string because comparing two char pointers with == would compare addresses, not
        // text.
        const std::string key = c.Key;
        // Refers to the member that the key names, so the assignment below changes formats itself.
        // The last branch takes whatever key is left: a case with a new key needs its own branch,
        // or it would change AudioQuality.
        std::string& field = key == "VideoFormat" ? formats.VideoFormat
            : key == "AudioFormat"                 ? formats.AudioFormat
            : key == "PixelFormat"                 ? formats.PixelFormat
            : key == "Profile"                     ? formats.Profile
            : key == "VideoQuality"                ? formats.VideoQuality
                                                   : formats.AudioQuality;
        field = c.Value;
        EXPECT_EQ(PresetProblem(formats, "Phone"), std::string("Preset \"Phone\": ") + c.Problem);
    }
    // Every stream of the source, where the container holds several sounds and subtitles.
    TVideoFormats allStreams = good;
    allStreams.AllStreams = 1;
    for (const char* type : { ".mkv", ".mp4", ".mov" }) {
        allStreams.FileType = type;
        EXPECT_EQ(PresetProblem(allStreams, "Phone"), "") << type;
    }
    allStreams.FileType = ".flv";
    EXPECT_EQ(PresetProblem(allStreams, "Phone"),
        "Preset \"Phone\": a .flv file cannot hold every stream of the source (key \"AllStreams\")");
    // Back to a container that can hold every stream, so the value 2 is the one fault left.
    allStreams.FileType = ".mkv";
    allStreams.AllStreams = 2;
    EXPECT_EQ(PresetProblem(allStreams, "Phone"), "Preset \"Phone\": \"2\" in key \"AllStreams\" is neither 0 nor 1");
    TVideoFormats copy = good;
    copy.VideoFormat = "copy";
    // Profile and quality are cleared so that the picture format alone is left to be refused for a
    // copied stream.
    copy.Profile.clear();
    copy.VideoQuality.clear();
    EXPECT_NE(PresetProblem(copy, "Remux"), "") << "a copied stream has no picture format to choose";
}

TEST(CodeTables, VideoCodesIgnoreCase)
{
    for (const char* code : { "DivX", "divx", "DIVX" }) {
        const auto choice = VideoCodecOfCode(code);
        EXPECT_EQ(choice.Codec, "mpeg4") << code;
        // The tag is what sets this code apart: "mp4" leads to the same encoder but, as checked
        // below, carries no tag.
        EXPECT_EQ(choice.Tag, "DIVX") << code;
    }
    EXPECT_EQ(VideoCodecOfCode("H264").Codec, "libx264");
    EXPECT_EQ(VideoCodecOfCode("X264").Codec, "libx264");
    EXPECT_EQ(VideoCodecOfCode("Mpg2").Codec, "mpeg2video");
    EXPECT_EQ(VideoCodecOfCode("msv2").Codec, "msmpeg4v2");
    EXPECT_EQ(VideoCodecOfCode("Theora").Codec, "libtheora");
    EXPECT_EQ(VideoCodecOfCode("AV1").Codec, "libsvtav1");
    // An unknown code gives an empty codec, not a failure; PresetProblem is what turns it into a
    // message.
    EXPECT_EQ(VideoCodecOfCode("h266").Codec, "");
    EXPECT_EQ(VideoCodecOfCode("mp4").Tag, "");
}

TEST(CodeTables, AudioCodesIgnoreCaseAndAacUsesTheNativeEncoder)
{
    EXPECT_EQ(AudioCodecOfCode("AAC"), "aac");
    EXPECT_EQ(AudioCodecOfCode("acc"), "aac");
    EXPECT_EQ(AudioCodecOfCode("Mp3"), "libmp3lame");
    // "pcm" leads to the MP3 encoder, and "pcm8" to an ADPCM one; neither stores plain samples.
    EXPECT_EQ(AudioCodecOfCode("pcm"), "libmp3lame");
    EXPECT_EQ(AudioCodecOfCode("pcm8"), "adpcm_ima_qt");
    EXPECT_EQ(AudioCodecOfCode("WMA2"), "wmav2");
    EXPECT_EQ(AudioCodecOfCode("mp2"), "mp2");
    EXPECT_EQ(AudioCodecOfCode("Opus"), "libopus");
    EXPECT_EQ(AudioCodecOfCode("aac+"), "");
}

TEST(Presets, SectionsAreReadWithTheirDefaults)
{
    TempFolder folder;
    // FormatNum says 3, but section VideoFormat1 is left out on purpose. The title with a comma
    // checks that a value is not split there.
    TIniFile ini(folder.Write("Vidmorph.ini",
        "[Options]\nFormatNum=3\n[VideoFormat0]\nTitle=A, with comma\nVideoFormat=mp4\nEdit=0\n"
        "FrameSize=320 x 240\nChannels=0\n[VideoFormat2]\nTitle=C\n"));
    // The count follows FormatNum, not the sections found, so the gap yields an empty title and
    // the third preset keeps its index 2.
    EXPECT_EQ(ReadPresetTitles(ini), (std::vector<std::string> { "A, with comma", "", "C" }));
    const auto first = ReadVideoFormat(ini, 0);
    EXPECT_EQ(first.VideoFormat, "mp4");
    EXPECT_EQ(first.Edit, 0);
    EXPECT_EQ(first.FrameSize, "320 x 240");
    EXPECT_EQ(first.Channels, 0);
    // No section belongs to index -1, so the defaults show: Edit and Channels are 1. The zeros
    // read from the first preset are therefore real values from the file.
    const auto missing = ReadVideoFormat(ini, -1);
    EXPECT_EQ(missing.Edit, 1);
    EXPECT_EQ(missing.Channels, 1);
    EXPECT_EQ(missing.FileType, "");
}

TEST(Presets, SaveSettingsWritesThePresetParametersAndTheChoice)
{
    TempFolder folder;
    // The title and FormatNum are here to be left alone: saving must change the preset's
    // parameters and the options without touching them.
    TIniFile ini(folder.Write("Vidmorph.ini", "[Options]\nFormatNum=2\n[VideoFormat1]\nTitle=B, b\nFrameSize=80 x 60\n"));
    TConvertChoices choices;
    choices.FrameSize = "640 x 480";
    choices.VideoBitrate = "1000";
    choices.Framerate = "Same as source file";
    choices.AudioBitrate = "128";
    choices.SampleBitrate = "44100";
    choices.ChannelIndex = 0;
    choices.ConvertToSamePath = false;
    choices.Overwrite = true;
    choices.OutPath = "/data/out/";
    // The index 1 names the section that receives the parameters and is also stored as
    // OutputFormat, the preset chosen last.
    SaveSettings(ini, 1, choices);

    TIniFile saved(ini.FileName());
    const auto preset = ReadVideoFormat(saved, 1);
    EXPECT_EQ(saved.ReadString("VideoFormat1", "Title", ""), "B, b");
    EXPECT_EQ(preset.FrameSize, "640 x 480");
    EXPECT_EQ(preset.VideoBitrate, "1000");
    EXPECT_EQ(preset.Framerate, "Same as source file");
    EXPECT_EQ(preset.AudioBitrate, "128");
    EXPECT_EQ(preset.SampleBitrate, "44100");
    EXPECT_EQ(preset.Channels, 0);
    // The fallback of -1 is a value that none of these keys is given, so a key that was not
    // written cannot pass.
    EXPECT_EQ(saved.ReadInteger("Options", "OutputFormat", -1), 1);
    EXPECT_EQ(saved.ReadInteger("Options", "ConvertToSamePath", -1), 0);
    EXPECT_EQ(saved.ReadInteger("Options", "OverwriteExistFile", -1), 1);
    EXPECT_EQ(saved.ReadString("Options", "RecentOutputFolder", ""), "/data/out/");
    EXPECT_EQ(saved.ReadInteger("Options", "FormatNum", -1), 2);
}

TEST(Presets, InputRecordNamesTheSourceAndItsForcedFormat)
{
    const auto input = GetInputOptions(TSourceInfo { "/v/clip.ts", "mpegts", 0, 0 });
    EXPECT_EQ(input.FileName, "/v/clip.ts");
    EXPECT_EQ(input.FileFormat, "mpegts");
    // The start time and the program are left unset, marked by -1; a start of 0 would be a real
    // position.
    EXPECT_EQ(input.StartTime, -1);
    EXPECT_EQ(input.ProgramID, -1);
}

} // namespace
} // namespace vidmorph
