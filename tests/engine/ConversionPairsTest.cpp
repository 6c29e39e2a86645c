// Every codec pair the shipped presets use, converted from generated inputs
// and read back.
#include "tests/engine/ConversionFixture.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

struct TPairCase {
    const char* Name;
    const char* Input;
    TOptions Options;
    const char* Suffix;
    // Expected: empty video codec means an audio-only output.
    const char* VideoCodec;
    int Width, Height;
    AVRational FrameRate;
    const char* AudioCodec;
    int SampleRate, Channels;
    uint32_t Tag = 0; // video codec tag, when the pair names one
};

void PrintTo(const TPairCase& c, std::ostream* os)
{
    *os << c.Name;
}

// Where a file's first stream starts: the output's time 0.
double StartOf(const TFileFacts& facts)
{
    double start = 1e9;
    for (const TStreamFacts& stream : facts.Streams)
        start = std::min(start, stream.Start);
    return start;
}

constexpr uint32_t Tag(char a, char b, char c, char d)
{
    return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16
        | static_cast<uint32_t>(d) << 24;
}

const TPairCase kPairs[] = {
    {"mp4_mpeg4_aac", kMp4H264Aac, {{"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "320x240"}}, ".mp4", "mpeg4", 320,
        240, {25, 1}, "aac", 44100, 2},
    {"mp4_libx264_aac", kMpegPsMpeg2Mp2, {{"vcodec", "libx264"}, {"acodec", "aac"}, {"s", "320x240"}, {"ar", "48000"}},
        ".mp4", "h264", 320, 240, {25, 1}, "aac", 48000, 2},
    {"avi_divx_mp3", kMp4Ntsc,
        {{"vcodec", "mpeg4"}, {"vtag", "DIVX"}, {"acodec", "libmp3lame"}, {"s", "320x240"}, {"r", "30000/1001"},
            {"ar", "44100"}},
        ".avi", "mpeg4", 320, 240, {30000, 1001}, "mp3", 44100, 2, Tag('D', 'I', 'V', 'X')},
    {"avi_xvid_mp3", kAviMpeg4Mp3, {{"vcodec", "libxvid"}, {"acodec", "libmp3lame"}, {"s", "320x240"}}, ".avi",
        "mpeg4", 320, 240, {25, 1}, "mp3", 44100, 2},
    {"vcd", kMp4H264Aac, {{"target", "pal-vcd"}}, ".mpg", "mpeg1video", 352, 288, {25, 1}, "mp2", 44100, 2},
    {"svcd", kMpegPal4x3, {{"target", "pal-svcd"}}, ".mpg", "mpeg2video", 480, 576, {25, 1}, "mp2", 44100, 2},
    {"dvd", kMp4Ntsc, {{"target", "ntsc-dvd"}}, ".vob", "mpeg2video", 720, 480, {30000, 1001}, "ac3", 48000, 2},
    {"flv_mp3_22050", kMp4H264Aac, {{"vcodec", "flv"}, {"acodec", "libmp3lame"}, {"s", "320x240"}, {"ar", "22050"}},
        ".flv", "flv1", 320, 240, {25, 1}, "mp3", 22050, 2},
    {"asf_wmv2_wmav2", kAviMpeg4Mp3, {{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"s", "320x240"}}, ".asf", "wmv2", 320,
        240, {25, 1}, "wmav2", 44100, 2},
    // The input's last audio stream sets the default rate and channels: the
    // first one is resampled and mixed down to them.
    {"ogg_theora_flac", kMkvTwoAudio, {{"vcodec", "libtheora"}, {"acodec", "flac"}, {"s", "320x240"}}, ".ogg",
        "theora", 320, 240, {25, 1}, "flac", 48000, 1},
    {"rm_rv10_ac3", kMp4H264Aac, {{"vcodec", "rv10"}, {"acodec", "ac3"}, {"s", "320x240"}}, ".rm", "rv10", 320, 240,
        {25, 1}, "ac3", 44100, 2},
    {"rm_rv20_ac3", kMpegPsMpeg2Mp2, {{"vcodec", "rv20"}, {"acodec", "ac3"}, {"s", "320x240"}, {"ar", "48000"}}, ".rm",
        "rv20", 320, 240, {25, 1}, "ac3", 48000, 2},
    {"3gp_h263_aac", kMp4Ntsc,
        {{"vcodec", "h263"}, {"acodec", "aac"}, {"s", "176x144"}, {"r", "15"}, {"ar", "32000"}, {"ac", "1"}}, ".3gp",
        "h263", 176, 144, {15, 1}, "aac", 32000, 1},
    {"psp_mpeg4_aac", kMp4H264Aac,
        {{"f", "psp"}, {"vcodec", "mpeg4"}, {"acodec", "aac"}, {"s", "320x240"}, {"r", "15000/1001"}, {"ar", "24000"}},
        ".mp4", "mpeg4", 320, 240, {15000, 1001}, "aac", 24000, 2},
    {"mkv_libx264_aac_late_audio", kMkvLateAudio, {{"vcodec", "libx264"}, {"acodec", "aac"}, {"s", "320x240"}},
        ".mkv", "h264", 320, 240, {25, 1}, "aac", 44100, 2},
    // The DV muxer needs sound for every picture from the first one on.
    {"dv", kMpegPal4x3, {{"target", "pal-dv"}, {"async", "1"}}, ".dv", "dvvideo", 720, 576, {25, 1}, "pcm_s16le", 48000, 2},
    {"wma_from_mono_wav", kWavMono, {{"acodec", "wmav2"}, {"ac", "2"}}, ".wma", "", 0, 0, {0, 1}, "wmav2", 44100, 2},
};

class ConversionPairs : public ConversionTest, public ::testing::WithParamInterface<TPairCase> { };

TEST_P(ConversionPairs, ConvertsAndReadsBack)
{
    const TPairCase& c = GetParam();
    const std::string output = OutputPath(c.Suffix);
    ASSERT_EQ(Convert(c.Input, {}, output, c.Options), "");

    TFileFacts in, out;
    ASSERT_TRUE(ReadFacts(MediaPath(c.Input), in));
    ASSERT_TRUE(ReadFacts(output, out));
    const TStreamFacts* audio = out.First(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Codec, c.AudioCodec);
    EXPECT_EQ(audio->SampleRate, c.SampleRate);
    EXPECT_EQ(audio->Channels, c.Channels);
    const TStreamFacts* inAudio = in.First(AVMEDIA_TYPE_AUDIO);
    // Encoders prime and pad their last frame: one packet more is allowed.
    // Audio that starts late is preceded by silence, so it ends where the
    // input's ends, counted from the input's start.
    const double audioPacket = (audio->End - audio->Start) / audio->Packets;
    EXPECT_NEAR(audio->End - audio->Start, inAudio->End - StartOf(in), 0.05 + audioPacket) << "audio duration";

    if (*c.VideoCodec == '\0') {
        EXPECT_EQ(out.First(AVMEDIA_TYPE_VIDEO), nullptr);
        return;
    }
    const TStreamFacts* video = out.First(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, c.VideoCodec);
    EXPECT_EQ(video->Width, c.Width);
    EXPECT_EQ(video->Height, c.Height);
    EXPECT_EQ(av_cmp_q(video->FrameRate, c.FrameRate), 0)
        << video->FrameRate.num << "/" << video->FrameRate.den;
    if (c.Tag != 0) {
        EXPECT_EQ(video->Tag, c.Tag);
    }
    const TStreamFacts* inVideo = in.First(AVMEDIA_TYPE_VIDEO);
    // Pictures are dropped only once the output is 1.1 frames ahead.
    EXPECT_NEAR(video->End - video->Start, inVideo->End - inVideo->Start, 1.1 * av_q2d(av_inv_q(c.FrameRate)))
        << "video duration";
    EXPECT_NEAR(video->End, audio->End, 0.1) << "audio and video end together";
}

INSTANTIATE_TEST_SUITE_P(Pairs, ConversionPairs, ::testing::ValuesIn(kPairs),
    [](const ::testing::TestParamInfo<TPairCase>& info) { return std::string(info.param.Name); });

} // namespace

} // namespace vidmorph
