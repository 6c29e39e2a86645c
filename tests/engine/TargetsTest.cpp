/*
 * Checks what the target presets set in the engine, and how the bitstream filter and statistics
 * file options are stored. A preset name may carry a norm, such as pal-vcd; without one the norm
 * comes from the frame rate, then from the video of the opened inputs, then from a fallback. Each
 * test therefore first sets what the preset looks at, such as rate, channels or aspect, then gives
 * the option and reads the engine's fields. Values set earlier can change the outcome, so tests
 * that try several presets reset the engine in between.
 */
#include "tests/engine/OptionFixture.h"
#include "tests/support/TestMedia.h"

#include <filesystem>
#include <regex>

namespace vidmorph {
namespace {

class TargetTest : public OptionTest {
protected:
    int Gop() { return engine.CodecOptContexts[0]->gop_size; }
    // Compares by value, so an unreduced rate such as 50/2 would still count as 25/1.
    bool FrameRateIs(int num, int den) { return av_cmp_q(engine.FrameRate, av_make_q(num, den)) == 0; }
};

TEST_F(TargetTest, ExplicitNormNeedsNoFrameRateAndLogsNothingAboutIt)
{
    // The rate is an NTSC one on purpose: the PAL size and 25 fps below can then come only from
    // the prefix. The blanks around the name must be ignored as well.
    engine.FrameRate = av_make_q(30000, 1001);
    engine.SetOption("target", " pal-vcd ");
    EXPECT_EQ(engine.FrameWidth, 352);
    EXPECT_EQ(engine.FrameHeight, 288);
    EXPECT_TRUE(FrameRateIs(25, 1));
    EXPECT_EQ(Gop(), 15);
    EXPECT_EQ(engine.VideoCodecName, "mpeg1video");
    EXPECT_EQ(engine.AudioCodecName, "mp2");
    ASSERT_NE(engine.ForcedOutputFormat, nullptr);
    EXPECT_STREQ(engine.ForcedOutputFormat->name, "vcd");
    EXPECT_EQ(engine.CodecOptContexts[0]->bit_rate, 1150000);
    // Context 0 holds the video options and context 1 the audio options, following the order of
    // the media types in libavutil.
    EXPECT_EQ(engine.CodecOptContexts[1]->bit_rate, 224000);
    EXPECT_EQ(engine.FormatOptContext->packet_size, 2324u);
    EXPECT_EQ(engine.MuxPreload, 0.44f);
    EXPECT_FLOAT_EQ(engine.FrameAspectRatio, 4.0f / 3);
    EXPECT_FALSE(Logged("Assuming PAL for target."));
    EXPECT_FALSE(Logged("Assuming NTSC for target."));
    EXPECT_TRUE(Logged("Assuming 4:3 for aspect ratio"));
}

TEST_F(TargetTest, NormFollowsTheFrameRate)
{
    struct TCase {
        AVRational Rate;
        int Width, Height;
        const char* Line;
    };
    const TCase cases[] = {
        {{25, 1}, 352, 288, "Assuming PAL for target."},
        {{24000, 1001}, 352, 240, "Assuming NTSC for target."},
        {{30000, 1001}, 352, 240, "Assuming NTSC for target."},
        {{30, 1}, 352, 240, "Assuming NTSC for target."}, // decides nothing: the option's fallback
    };
    for (const auto& c : cases) {
        // The two norms differ in height here: 288 lines for PAL and 240 for NTSC, both 352 wide.
        SCOPED_TRACE(c.Line);
        engine.Reset();
        logs.clear();
        engine.FrameRate = c.Rate;
        engine.SetOption("target", "vcd");
        EXPECT_EQ(engine.FrameWidth, c.Width);
        EXPECT_EQ(engine.FrameHeight, c.Height);
        EXPECT_TRUE(Logged(c.Line));
    }
    engine.Reset();
    logs.clear();
    // At this level the norm is still chosen, but the line about it is not logged.
    engine.Verbose = 0;
    engine.FrameRate = av_make_q(25, 1);
    engine.SetOption("target", "vcd");
    EXPECT_FALSE(Logged("Assuming PAL for target."));
}

// When the frame rate decides nothing, the first video stream of the opened
// inputs whose rate is a norm's decides.
TEST_F(TargetTest, NormFollowsTheOpenedInputsVideo)
{
    struct TCase {
        const char* File;
        int Height;
    };
    for (const TCase& c : {TCase {test::kMp4H264Aac, 288}, TCase {test::kMp4Ntsc, 240}}) {
        SCOPED_TRACE(c.File);
        engine.Reset();
        AVFormatContext* raw = nullptr;
        ASSERT_GE(lib::avformat_open_input(&raw, test::MediaPath(c.File).c_str(), nullptr, nullptr), 0);
        // The engine owns the context from here on, so it is freed even if the next check ends the
        // test early.
        engine.InputFiles[0].reset(raw);
        ASSERT_GE(lib::avformat_find_stream_info(raw, nullptr), 0);
        // The input was opened directly through the library, so the count has to be set by hand.
        engine.InputFileCount = 1;
        engine.FrameRate = av_make_q(15, 1);
        // The fallback is always the opposite of the expected norm. With 15 fps deciding nothing,
        // a height of 288 despite the fallback ntsc can come only from the input's stream.
        engine.SetTarget("vcd", "auto", c.Height == 288 ? "ntsc" : "pal");
        EXPECT_EQ(engine.FrameHeight, c.Height);
    }
}

TEST_F(TargetTest, ComponentFallbackNormAppliesWhenTheRateDecidesNothing)
{
    engine.FrameRate = av_make_q(15, 1);
    engine.SetTarget("dvd", "auto", "pal");
    EXPECT_EQ(engine.FrameWidth, 720);
    EXPECT_EQ(engine.FrameHeight, 576);
    EXPECT_TRUE(FrameRateIs(25, 1));
    EXPECT_EQ(engine.VideoCodecName, "mpeg2video");
    EXPECT_EQ(engine.AudioCodecName, "ac3");
    EXPECT_EQ(engine.AudioSampleRate, 48000);
    EXPECT_FLOAT_EQ(engine.FrameAspectRatio, 16.0f / 9);
    EXPECT_TRUE(Logged("Assuming 16:9 for aspect ratio"));

    engine.Reset();
    engine.FrameRate = av_make_q(15, 1);
    engine.SetTarget("svcd", "auto", "film");
    // The film norm has a rate of its own, 24000/1001, so it can be told apart from an NTSC
    // fallback.
    EXPECT_TRUE(FrameRateIs(24000, 1001));
}

TEST_F(TargetTest, DvPresets)
{
    // DV frames run at 25 or 29.97 only: film travels as NTSC, and the
    // codecs are DV's own whatever was named before.
    engine.SetOption("vcodec", "mpeg4");
    engine.SetOption("target", "film-dv");
    EXPECT_EQ(engine.FrameWidth, 720);
    EXPECT_EQ(engine.FrameHeight, 480);
    EXPECT_EQ(engine.FramePixFmt, AV_PIX_FMT_YUV411P);
    EXPECT_TRUE(FrameRateIs(30000, 1001));
    ASSERT_NE(engine.ForcedOutputFormat, nullptr);
    EXPECT_STREQ(engine.ForcedOutputFormat->name, "dv");
    EXPECT_EQ(engine.VideoCodecName, "dvvideo");
    EXPECT_EQ(engine.AudioCodecName, "pcm_s16le");

    engine.Reset();
    // Six channels are brought down to two here, unlike the SVCD preset, which keeps them.
    engine.AudioChannels = 6;
    engine.SetOption("target", "pal-dv50");
    EXPECT_EQ(engine.FramePixFmt, AV_PIX_FMT_YUV422P);
    EXPECT_EQ(engine.AudioChannels, 2);

    engine.Reset();
    engine.SetOption("target", "pal-dv");
    EXPECT_EQ(engine.FramePixFmt, AV_PIX_FMT_YUV420P);
}

TEST_F(TargetTest, SvcdKeepsMoreThanOneChannel)
{
    // Two channels are a lower bound for this preset: 6 stays 6, while 1 is raised to 2 further
    // down.
    engine.AudioChannels = 6;
    engine.SetOption("target", "ntsc-svcd");
    EXPECT_EQ(engine.AudioChannels, 6);
    EXPECT_EQ(engine.FrameHeight, 480);
    EXPECT_EQ(Gop(), 18);
    EXPECT_EQ(engine.PrivateOptions, (std::vector<std::pair<std::string, std::string>> {{"scan_offset", "1"}}));

    engine.Reset();
    engine.AudioChannels = 1;
    engine.SetOption("target", "ntsc-svcd");
    EXPECT_EQ(engine.AudioChannels, 2);
}

TEST_F(TargetTest, EarlierAspectIsKept)
{
    engine.SetOption("aspect", "16:9");
    engine.SetOption("target", "pal-vcd");
    EXPECT_FLOAT_EQ(engine.FrameAspectRatio, 16.0f / 9);
    EXPECT_FALSE(Logged("Assuming 4:3 for aspect ratio"));
}

TEST_F(TargetTest, UnknownTypesAndMissingRates)
{
    // The norm is settled before the type is looked up. Without a rate even the unknown xyz fails
    // on the rate, while pal-xyz brings its norm along and gets as far as the type.
    EXPECT_EQ(Failure("target", "vcd"), "frame_rate is invalid.");
    EXPECT_EQ(Failure("target", "xyz"), "frame_rate is invalid.");
    EXPECT_EQ(Failure("target", "pal-xyz"), "Unknown target type");
    engine.FrameRate = av_make_q(25, 1);
    // Names are matched by case, in the type as well as in the norm prefix. The rate is valid now,
    // so it cannot be the cause of these failures.
    EXPECT_EQ(Failure("target", "DVD"), "Unknown target type");
    EXPECT_EQ(Failure("target", "PAL-dvd"), "Unknown target type");
}

// An audio-only source has no rate, but its disc audio is the same in
// every norm: the option's fallback norm serves.
TEST_F(TargetTest, AudioAloneTakesTheFallbackNorm)
{
    for (const std::string& input : {test::MediaPath(test::kMp3Tone), test::GstMediaPath("cover_art.mp3")}) {
        logs.clear();
        // Sets the fixture up again, so the second input does not see what the first one left
        // behind.
        SetUp();
        engine.Verbose = 1;
        ASSERT_TRUE(engine.OpenInputFile(input)) << engine.LastError;
        // An empty string means that the option was accepted.
        EXPECT_EQ(Failure("target", "dvd"), "") << input;
        ASSERT_NE(engine.ForcedOutputFormat, nullptr);
        EXPECT_STREQ(engine.ForcedOutputFormat->name, "dvd");
        EXPECT_EQ(engine.AudioCodecName, "ac3");
        EXPECT_TRUE(Logged("Assuming NTSC for target.")) << input;
    }
}

TEST_F(TargetTest, BitstreamFilterChains)
{
    // Repeated options add to the same chain in order, and each stream kind has its own chain.
    // What follows the equals sign is not kept in the filter list, so remove_extra=all is stored
    // as remove_extra; an empty name, as in =x, adds nothing.
    engine.SetOption("vbsf", "dump_extra");
    engine.SetOption("vbsf", "remove_extra=all");
    engine.SetOption("absf", "=x");
    engine.SetOption("absf", "");
    engine.SetOption("sbsf", "null");
    EXPECT_EQ(engine.VideoBitstreamFilters.Filters, (std::vector<std::string> {"dump_extra", "remove_extra"}));
    EXPECT_TRUE(engine.AudioBitstreamFilters.Filters.empty());
    EXPECT_EQ(engine.SubtitleBitstreamFilters.Filters, (std::vector<std::string> {"null"}));
    // The name is trimmed before the lookup, as the message shows, and a filter that is not found
    // leaves the chain as it was.
    EXPECT_EQ(Failure("absf", " mp3_header_compress "), "Unknown bitstream filter mp3_header_compress");
    EXPECT_TRUE(engine.AudioBitstreamFilters.Filters.empty());
}

TEST_F(TargetTest, VstatsNamesAFileBesideTheProgram)
{
    engine.SetOption("vstats_file", "stats.log");
    EXPECT_EQ(engine.VstatsFileName, "stats.log");
    engine.SetOption("vstats", "");
    const std::filesystem::path name = engine.VstatsFileName;
    // On Linux this link leads to the running program, here the test binary, so the expected
    // folder does not depend on the working directory.
    EXPECT_EQ(name.parent_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    // The generated name holds six digits whose ranges fit a time of day, so the pattern checks
    // its shape rather than an exact value.
    EXPECT_TRUE(std::regex_match(name.filename().string(), std::regex("vstats_[0-2][0-9][0-5][0-9][0-6][0-9]\\.log")))
        << name;
    engine.SetVstats(false);
    EXPECT_TRUE(engine.VstatsFileName.empty());
}

} // namespace
} // namespace vidmorph
