// Files other programs wrote: frame rates whose time bases some encoders
// cannot code, and cover art (an attached picture) beside the audio.
#include "tests/engine/ConversionFixture.h"
#include "tests/support/MediaInfo.h"

#include <ostream>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

struct TRateSource {
    const char* Name;
    double Rate;
    double DurationS;
};
const TRateSource kPhoneClip {"rate_90000_2999.mp4", 90000.0 / 2999, 60 * 2999 / 90000.0};
const TRateSource kMjpegAvi {"mjpeg_500000_33333.avi", 500000.0 / 33333, 30 * 33333 / 500000.0};

struct TRateCase {
    const char* Codec;
    const char* ReadBackCodec;
    const char* Extension;
    const TRateSource* Source;
    double ExpectedRate;
};

void PrintTo(const TRateCase& c, std::ostream* out)
{
    *out << c.Codec << c.Extension << " from " << c.Source->Name;
}

class EncoderRateTest : public ConversionTest, public ::testing::WithParamInterface<TRateCase> { };

// With the source's rate kept, every encoder gets the nearest rate it can
// code: the mpeg4 family a time base of 16 bits, MPEG-1 and MPEG-2 one of
// their standard rates (MPEG-1's 15 fps is unofficial), the others the
// source's own.
TEST_P(EncoderRateTest, ConvertsAtTheNearestRateTheEncoderTakes)
{
    const TRateCase& c = GetParam();
    const std::string output = OutputPath(c.Extension);
    ASSERT_EQ(Convert(GstMediaPath(c.Source->Name).c_str(), {}, output,
                  {{"vcodec", c.Codec}, {"s", "352x288"}, {"b", "800000"}}),
        "");

    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    const TStreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, c.ReadBackCodec);
    // Whether the last source picture's span is filled with repeats is the
    // business of the timing path, not of the rate: it may come short.
    const double sourceFrameInOutputFrames = c.ExpectedRate / c.Source->Rate;
    EXPECT_NEAR(video->Packets, c.Source->DurationS * c.ExpectedRate, 1.0 + sourceFrameInOutputFrames);
    EXPECT_NEAR(av_q2d(video->FrameRate), c.ExpectedRate, 0.01 * c.ExpectedRate);
    const std::string told = MediaInfo(output, "Video;%FrameRate%");
    if (!told.empty()) {
        EXPECT_NEAR(std::atof(told.c_str()), c.ExpectedRate, 0.01 * c.ExpectedRate) << "mediainfo";
    }
}

std::string RateCaseName(const ::testing::TestParamInfo<TRateCase>& info)
{
    return std::string(info.param.Codec) + (info.param.Source == &kPhoneClip ? "_phone" : "_mjpeg");
}

INSTANTIATE_TEST_SUITE_P(OddSourceRates, EncoderRateTest,
    ::testing::Values(TRateCase {"mpeg4", "mpeg4", ".mp4", &kPhoneClip, kPhoneClip.Rate},
        TRateCase {"mpeg4", "mpeg4", ".avi", &kMjpegAvi, kMjpegAvi.Rate},
        TRateCase {"mpeg1video", "mpeg1video", ".mpg", &kPhoneClip, 30.0},
        TRateCase {"mpeg1video", "mpeg1video", ".mpg", &kMjpegAvi, 24000.0 / 1001},
        TRateCase {"mpeg2video", "mpeg2video", ".mpg", &kPhoneClip, 30.0},
        TRateCase {"mpeg2video", "mpeg2video", ".mpg", &kMjpegAvi, 15.0},
        TRateCase {"h263", "h263", ".3gp", &kPhoneClip, kPhoneClip.Rate},
        TRateCase {"h263p", "h263", ".mov", &kMjpegAvi, kMjpegAvi.Rate},
        TRateCase {"flv", "flv1", ".flv", &kPhoneClip, kPhoneClip.Rate},
        TRateCase {"msmpeg4v2", "msmpeg4v2", ".avi", &kMjpegAvi, kMjpegAvi.Rate},
        TRateCase {"msmpeg4", "msmpeg4v3", ".avi", &kPhoneClip, kPhoneClip.Rate},
        TRateCase {"wmv1", "wmv1", ".asf", &kMjpegAvi, kMjpegAvi.Rate},
        TRateCase {"wmv2", "wmv2", ".wmv", &kPhoneClip, kPhoneClip.Rate}),
    RateCaseName);

// An MP3's cover picture is no moving video: the output takes the audio
// only, whole.
TEST_F(ConversionTest, CoverArtIsNotTakenForVideo)
{
    const std::string cover = GstMediaPath("cover_art.mp3");
    TFileFacts source;
    ASSERT_TRUE(ReadFacts(cover, source));
    const TStreamFacts* sourceAudio = source.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(sourceAudio, nullptr);

    const std::string output = OutputPath(".mp4");
    ASSERT_EQ(Convert(cover.c_str(), {}, output, {{"vcodec", "mpeg4"}, {"acodec", "aac"}}), "");
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO), nullptr);
    const TStreamFacts* audio = facts.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_NEAR(audio->End - audio->Start, sourceAudio->End - sourceAudio->Start, 0.05);
}

// Beside a real video, in either order of the inputs, the cover picture
// neither feeds the output video nor lends it its 90000 fps.
TEST_F(ConversionTest, CoverArtBesideARealVideoLeavesItsRateAlone)
{
    const std::string cover = GstMediaPath("cover_art.mp3");
    const std::string clip = GstMediaPath(kPhoneClip.Name);
    for (const bool coverFirst : {false, true}) {
        SCOPED_TRACE(coverFirst ? "cover first" : "cover last");
        engine.Reset();
        ASSERT_TRUE(engine.OpenInputFile(coverFirst ? cover : clip)) << engine.LastError;
        const std::string output = OutputPath(coverFirst ? "_cover_first.avi" : "_cover_last.avi");
        ASSERT_EQ(Convert((coverFirst ? clip : cover).c_str(), {}, output,
                      {{"vcodec", "msmpeg4"}, {"acodec", "libmp3lame"}}),
            "");
        TFileFacts facts;
        ASSERT_TRUE(ReadFacts(output, facts));
        const TStreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->Width, 320);
        EXPECT_NEAR(av_q2d(video->FrameRate), kPhoneClip.Rate, 0.01);
        EXPECT_NEAR(video->Packets, 60, 1);
        EXPECT_NE(facts.First(AVMEDIA_TYPE_AUDIO), nullptr);
    }
}

} // namespace

} // namespace vidmorph
