// The presets shipped beside the executable: their titles, and that every
// encoder and muxer they lead to exists in the libraries this system runs on.
#include "app/presets/ChoiceLists.h"
#include "app/presets/Settings.h"
#include "app/presets/VideoFormats.h"
#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/LibAV.h"
#include "tests/app/presets/StoredChoices.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace vidmorph {
namespace {

template <size_t N>
bool IsItem(const std::array<std::string_view, N>& items, const std::string& text)
{
    return std::find(items.begin(), items.end(), text) != items.end();
}

const std::string DataFolder = VIDMORPH_DATA_DIR;
const std::string PreviousSettings = VIDMORPH_TEST_DATA_DIR "/Vidmorph-3.00.ini";

int ShippedCount()
{
    return static_cast<int>(ReadPresetTitles(TIniFile(DataFolder + "/Vidmorph.ini")).size());
}

// The design's eighteen come first, each with every value it had in the
// previous version; what a newer version adds comes after them.
TEST(ShippedPresets, TheDesignsEighteenComeFirstAsTheyWere)
{
    const TIniFile settings(DataFolder + "/Vidmorph.ini");
    const TIniFile previous(PreviousSettings);
    for (int i = 0; i < 18; ++i) {
        for (const auto& [key, value] : previous.ReadSectionValues(PresetSection(i)))
            EXPECT_EQ(settings.ReadString(PresetSection(i), key, "<missing>"), value) << PresetSection(i) << " " << key;
    }
    const std::vector<std::string> expected {
        "MP4 MPEG-4 Video (*.mp4)",
        "iPod MPEG-4 Video (320x240, 4:3) - High Quanlity",
        "iPod MPEG-4 Video (320x180, 16:9) - High Quanlity",
        "iPod MPEG-4 Video (320x240, 4:3)",
        "iPod MPEG-4 Video (320x180, 16:9)",
        "iPod MPEG-4 Video (320x240, 4:3) - Low Quanlity, Less File Size",
        "iPod MPEG-4 Video (320x180, 16:9) - Low Quanlity, Less File Size",
        "PSP MPEG-4 Video (368x208)",
        "PSP MPEG-4 Video (368x208) - High Quanlity",
        "PSP AVC Video (368x208)",
        "MP4 MPEG-4 AVC Video (*.mp4)",
        "DivX Video Format (*.avi)",
        "XviD Video Format (*.avi)",
        "Archor Video (*.avi)",
        "Creative Zen Vision (*.avi)",
        "iRiver PMP-100 (*.avi)",
        "MPEG-1/VCD Video (*.mpg)",
        "MPEG-2/SVCD/DVD Video (*.mpg)",
    };
    const std::vector<std::string> titles = ReadPresetTitles(settings);
    ASSERT_GT(titles.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 18), expected);
    const auto convert = LoadConvertSettings(settings);
    EXPECT_EQ(convert.OutputFormat, 0);
    EXPECT_TRUE(convert.ConvertToSamePath);
}

TEST(ShippedPresets, FactoryParametersMatchTheSettingsAndTheLists)
{
    const TIniFile settings(DataFolder + "/Vidmorph.ini");
    const TIniFile factory(DataFolder + "/VideoFormat.dat");
    for (int i = 0; i < ShippedCount(); ++i) {
        EXPECT_EQ(factory.ReadString(PresetSection(i), "Title", ""), settings.ReadString(PresetSection(i), "Title", ""));
        const auto preset = ReadVideoFormat(settings, i);
        const auto defaults = ReadVideoFormat(factory, i);
        EXPECT_EQ(preset.FrameSize, defaults.FrameSize) << i;
        EXPECT_EQ(preset.VideoBitrate, defaults.VideoBitrate) << i;
        EXPECT_EQ(preset.Framerate, defaults.Framerate) << i;
        EXPECT_EQ(preset.AudioBitrate, defaults.AudioBitrate) << i;
        EXPECT_EQ(preset.SampleBitrate, defaults.SampleBitrate) << i;
        EXPECT_EQ(preset.Channels, defaults.Channels) << i;
        EXPECT_EQ(preset.VideoQuality, defaults.VideoQuality) << i;
        EXPECT_EQ(preset.AudioQuality, defaults.AudioQuality) << i;
        EXPECT_FALSE(preset.FileType.empty()) << i;
        // A value outside its list would leave the dialog's list without a selection.
        EXPECT_TRUE(IsItem(FrameSizeItems, preset.FrameSize)) << i;
        EXPECT_TRUE(IsItem(VideoBitrateItems, preset.VideoBitrate)) << i;
        EXPECT_TRUE(IsItem(FramerateItems, preset.Framerate)) << i;
        EXPECT_TRUE(IsItem(AudioBitrateItems, preset.AudioBitrate)) << i;
        EXPECT_TRUE(IsItem(SampleRateItems, preset.SampleBitrate)) << i;
        EXPECT_TRUE(preset.Channels == 0 || preset.Channels == 1) << i;
    }
}

// A source's 10-bit or 4:4:4 pictures kept as they are give files that
// phones and players cannot show: every preset that makes pictures names
// the 8-bit 4:2:0 its devices need, and the H.264 and H.265 ones a profile.
TEST(ShippedPresets, EveryPresetNamesThePicturesItsDevicesNeed)
{
    const TIniFile settings(DataFolder + "/Vidmorph.ini");
    for (int i = 0; i < ShippedCount(); ++i) {
        const auto preset = ReadVideoFormat(settings, i);
        const std::string encoder = VideoCodecOfCode(preset.VideoFormat).Codec;
        if (encoder.empty() || encoder == StreamCopyCode)
            continue;
        EXPECT_EQ(preset.PixelFormat, "yuv420p") << i;
        if (encoder == "libx264" || encoder == "libx265") {
            EXPECT_FALSE(preset.Profile.empty()) << i;
        }
    }
}

// Every preset the file holds, however many: one with a code or value its
// encoder does not take is refused when loaded, and would fail here.
TEST(ShippedPresets, EveryPresetNamesEncodersAndAMuxerTheLibrariesHave)
{
    ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError();
    const TIniFile settings(DataFolder + "/Vidmorph.ini");
    const std::vector<std::string> titles = ReadPresetTitles(settings);
    for (int i = 0; i < static_cast<int>(titles.size()); ++i) {
        const auto preset = ReadVideoFormat(settings, i);
        SCOPED_TRACE(preset.FileType + " preset " + std::to_string(i));
        EXPECT_EQ(PresetProblem(preset, titles[static_cast<size_t>(i)]), "");
        TConvertChoices choices = test::StoredChoices(preset);
        choices.OutPath = "Same as source file";
        const auto options = GetOutputOptions(preset, choices, TSourceInfo { "/nowhere/clip.avi", "", 0, 0 });
        // Disc targets choose their own codecs; every other preset names both
        // streams' codecs, or leaves one out.
        if (options.Target == 0) {
            EXPECT_TRUE(!options.VideoCodec.empty() || options.DisableVideo);
            EXPECT_TRUE(!options.AudioCodec.empty() || options.DisableAudio);
        }
        for (const std::string& codec : { options.VideoCodec, options.AudioCodec }) {
            if (!codec.empty() && codec != StreamCopyCode) {
                EXPECT_NE(lib::avcodec_find_encoder_by_name(codec.c_str()), nullptr) << codec;
            }
        }
        const char* format = options.FileFormat.empty() ? nullptr : options.FileFormat.c_str();
        EXPECT_NE(lib::av_guess_format(format, options.FileName.c_str(), nullptr), nullptr) << options.FileName;
    }
}

} // namespace
} // namespace vidmorph
