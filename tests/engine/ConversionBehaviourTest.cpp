// Frame-rate and audio synchronisation, frame limits, stop requests, the
// statistics file, and the pixels of cropped, scaled and padded pictures.
#include "tests/engine/ConversionFixture.h"

#include <cmath>
#include <fstream>
#include <regex>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

const TOptions kVideoOnlyMpeg4 = {{"an", ""}, {"vcodec", "mpeg4"}, {"qscale", "2"}};

TOptions With(TOptions options, const TOptions& more)
{
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

int VideoPackets(const std::string& path)
{
    TFileFacts facts;
    if (!ReadFacts(path, facts) || !facts.First(AVMEDIA_TYPE_VIDEO))
        return -1;
    return facts.First(AVMEDIA_TYPE_VIDEO)->Packets;
}

TEST_F(ConversionTest, FasterOutputRateDuplicatesEveryPicture)
{
    engine.Verbose = 3;
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "50"}, {"vsync", "1"}})),
        "");
    // 75 pictures at 25 fps: nearly every one is due two frames after the
    // one before, and each repeat is one more packet.
    EXPECT_GE(engine.DupFrames, 72);
    EXPECT_EQ(engine.DropFrames, 0);
    EXPECT_EQ(CountLogged("*** 1 dup!"), engine.DupFrames);
    EXPECT_EQ(VideoPackets(output), 75 + engine.DupFrames);
}

// A frame-threaded decoder hands pictures out several packets late: they
// must keep their own times, not the times of the packets read meanwhile.
TEST_F(ConversionTest, FrameThreadedDecodingKeepsPicturesOnTime)
{
    engine.CodecThreadCount = 8;
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "25"}, {"vsync", "1"}})),
        "");
    EXPECT_EQ(engine.DupFrames, 0);
    EXPECT_EQ(engine.DropFrames, 0);
    EXPECT_EQ(VideoPackets(output), 75);
}

TEST_F(ConversionTest, SlowerOutputRateDropsPictures)
{
    engine.Verbose = 3;
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "10"}, {"vsync", "1"}})),
        "");
    const int written = VideoPackets(output);
    EXPECT_GE(written, 30);
    EXPECT_LE(written, 32);
    EXPECT_EQ(engine.DropFrames, 75 - written);
    EXPECT_EQ(engine.DupFrames, 0);
    EXPECT_EQ(CountLogged("*** drop!"), engine.DropFrames);
}

TEST_F(ConversionTest, RetimingNeverDropsOrDuplicates)
{
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "50"}, {"vsync", "2"}})),
        "");
    EXPECT_EQ(engine.DropFrames + engine.DupFrames, 0);
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    const TStreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video->Packets, 75);
    EXPECT_NEAR(video->End - video->Start, 3.0, 0.05); // the pictures keep their times
}

TEST_F(ConversionTest, FrameLimitHoldsAgainstDuplicates)
{
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "50"}, {"vframes", "10"}})),
        "");
    EXPECT_EQ(VideoPackets(output), 10);
}

// The reading stops at the recording time, but decoders, encoders and the
// other streams of the file still hold later units: none may reach the file.
// The copied input has no B-frames, so its decoding order is its display order.
TEST_F(ConversionTest, RecordingTimeHoldsForWhatIsStillBuffered)
{
    struct TCase {
        const char* Name;
        const char* Input;
        TOptions Options;
        double AudioPacket; // seconds
    };
    const TCase cases[] = {
        {"encoded", kMp4H264Aac, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, 1152.0 / 44100},
        {"copied", kAviMpeg4Mp3, {{"vcodec", "copy"}, {"acodec", "copy"}}, 1152.0 / 44100},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SetUp();
        const std::string output = OutputPath(std::string("_") + c.Name + ".mkv");
        ASSERT_EQ(Convert(c.Input, {}, output, With(c.Options, {{"t", "1"}})), "");
        TFileFacts facts;
        ASSERT_TRUE(ReadFacts(output, facts));
        const TStreamFacts* video = facts.First(AVMEDIA_TYPE_VIDEO);
        const TStreamFacts* audio = facts.First(AVMEDIA_TYPE_AUDIO);
        ASSERT_TRUE(video && audio);
        EXPECT_NEAR(video->End - video->Start, 1.0 - 0.02, 0.02 + 1e-6); // within one frame below 1 s
        EXPECT_NEAR(audio->End - audio->Start, 1.0, c.AudioPacket + 1e-6);
    }
}

TEST_F(ConversionTest, StopEndsDuplicateRun)
{
    engine.Verbose = 3;
    // Every picture is due ten frames after the one before; the stop comes
    // with the first repeat run, before its first frame.
    const auto log = engine.LogCallback;
    engine.LogCallback = [&](TCustomFFmpeg* sender, int level, const std::string& text) {
        log(sender, level, text);
        if (text.find(" dup!") != std::string::npos)
            engine.Stop();
    };
    const std::string output = OutputPath(".avi");
    EXPECT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"r", "250"}})),
        "not finished");
    // At most the first picture, which may be on time; without the stop the
    // output would hold some 750 frames.
    EXPECT_LE(VideoPackets(output), 1);
}

TEST_F(ConversionTest, LateAudioIsPaddedWithSilence)
{
    engine.Verbose = 3;
    const std::string output = OutputPath(".wav");
    ASSERT_EQ(Convert(kMkvLateAudio, {}, output, {{"vn", ""}, {"acodec", "pcm_s16le"}, {"async", "1"}}), "");
    EXPECT_TRUE(Logged("adding 22050 audio samples of silence"));
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    ASSERT_TRUE(DecodeSamples(output, samples, channels, rate));
    ASSERT_EQ(channels, 2);
    ASSERT_GT(samples.size(), 2u * 23000);
    const auto loudest = [&](size_t from, size_t to) {
        int peak = 0;
        for (size_t i = from; i < to; ++i)
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        return peak;
    };
    EXPECT_EQ(loudest(0, 2 * 22050), 0);
    // The input's first frame is its encoder's quiet priming.
    EXPECT_GT(loudest(2 * 24500, 2 * 26000), 8000);
    // The stream keeps its length: silence plus the input's sound.
    EXPECT_NEAR(samples.size() / 2.0 / rate, 3.0, 0.05);
}

// A 16-bit PCM WAV file whose every sample frame holds the given values.
void WriteConstantWav(const std::string& path, const std::vector<int16_t>& frame, int rate, int frames)
{
    const auto channels = static_cast<uint16_t>(frame.size());
    const uint32_t dataSize = static_cast<uint32_t>(frames) * channels * 2;
    std::ofstream file(path, std::ios::binary);
    const auto put = [&](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            file.put(static_cast<char>(value >> (8 * i) & 0xff));
    };
    file << "RIFF";
    put(36 + dataSize, 4);
    file << "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    file << "data";
    put(dataSize, 4);
    for (int i = 0; i < frames; ++i)
        for (const int16_t value : frame)
            put(static_cast<uint16_t>(value), 2);
}

// A second of silence is put in front in blocks of at most 128 KiB, which
// for three channels is no whole number of sample frames.
TEST_F(ConversionTest, SilenceKeepsTheChannelsInPlace)
{
    const std::vector<int16_t> frame {1000, 2000, 3000};
    const std::string input = OutputPath("_in.wav");
    WriteConstantWav(input, frame, 44100, 22050);
    const std::string output = OutputPath(".wav");
    ASSERT_EQ(Convert(input.c_str(), {{"itsoffset", "1"}}, output, {{"acodec", "pcm_s16le"}, {"async", "1"}}), "");
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    ASSERT_TRUE(DecodeSamples(output, samples, channels, rate));
    ASSERT_EQ(channels, 3);
    int silent = 0, sound = 0;
    for (size_t i = 0; i + 2 < samples.size(); i += 3) {
        const std::vector<int16_t> got(samples.begin() + i, samples.begin() + i + 3);
        if (got == std::vector<int16_t> {0, 0, 0})
            ++silent;
        else if (got == frame)
            ++sound;
        else
            FAIL() << "sample frame " << i / 3 << " is " << got[0] << "," << got[1] << "," << got[2];
    }
    EXPECT_NEAR(silent, 44100, 50);
    EXPECT_EQ(sound, 22050);
}

TEST_F(ConversionTest, LateAudioWithoutSyncStartsLate)
{
    const std::string output = OutputPath(".mkv");
    ASSERT_EQ(Convert(kMkvLateAudio, {}, output, {{"vn", ""}, {"acodec", "pcm_s16le"}, {"async", "0"}}), "");
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    EXPECT_NEAR(facts.First(AVMEDIA_TYPE_AUDIO)->Start, 0.5, 0.03);
}

// The input tone is half scale: doubling reaches full scale, four times
// clips most of each wave.
TEST_F(ConversionTest, VolumeScalesAndClips)
{
    std::vector<int16_t> in;
    int channels = 0, rate = 0;
    ASSERT_TRUE(DecodeSamples(MediaPath(kWavMono), in, channels, rate));
    for (const int volume : {512, 1024}) {
        SetUp();
        const std::string output = OutputPath("_" + std::to_string(volume) + ".wav");
        ASSERT_EQ(Convert(kWavMono, {}, output, {{"acodec", "pcm_s16le"}, {"vol", std::to_string(volume)}}), "");
        std::vector<int16_t> out;
        ASSERT_TRUE(DecodeSamples(output, out, channels, rate));
        ASSERT_EQ(out.size(), in.size());
        int clipped = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            const int expected = std::clamp((in[i] * volume + 128) >> 8, -32768, 32767);
            ASSERT_EQ(out[i], expected) << "volume " << volume << ", sample " << i;
            clipped += out[i] == 32767 || out[i] == -32768;
        }
        if (volume == 1024) {
            EXPECT_GT(clipped, static_cast<int>(in.size() / 4));
        }
    }
}

TEST_F(ConversionTest, MonoToStereoAtAnotherRate)
{
    const std::string output = OutputPath(".wav");
    ASSERT_EQ(Convert(kWavMono, {}, output, {{"acodec", "pcm_s16le"}, {"ac", "2"}, {"ar", "22050"}}), "");
    std::vector<int16_t> out;
    int channels = 0, rate = 0;
    ASSERT_TRUE(DecodeSamples(output, out, channels, rate));
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(rate, 22050);
    // Every input second gives a second out, the resampler's delay included.
    EXPECT_EQ(out.size() / 2, 2u * 22050);
    EXPECT_EQ(out[2 * 5000], out[2 * 5000 + 1]); // both channels carry the mono sound
}

TEST_F(ConversionTest, StatisticsFileHasOneLinePerFrame)
{
    const std::string stats = OutputPath(".log");
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output,
                  With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"vframes", "10"}, {"vstats_file", stats}})),
        "");
    engine.CloseAll();
    std::ifstream file(stats);
    const std::regex line(R"(frame= +(\d+) q= *\d+\.\d f_size= +\d+ s_size= +\d+kB time= (\d+\.\d{3}) )"
                          R"(br= +\d+\.\dkbits/s avg_br= +\d+\.\dkbits/s type= ([IPB]))");
    std::string text;
    int count = 0;
    while (std::getline(file, text)) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(text, match, line)) << text;
        ++count;
        EXPECT_EQ(std::stoi(match[1]), count);
        EXPECT_NEAR(std::stod(match[2]), count * 0.04, 1e-9);
        if (count == 1) {
            EXPECT_EQ(match[3], "I");
        }
    }
    EXPECT_EQ(count, 10);
}

TEST_F(ConversionTest, StatisticsFileThatCannotBeOpenedFailsTheRun)
{
    const std::string stats = OutputPath("_missing/none/vstats.log");
    EXPECT_EQ(Convert(kMp4H264Aac, {}, OutputPath(".avi"),
                  With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"vstats_file", stats}})),
        "fopen fail: " + stats);
}

TEST_F(ConversionTest, DeinterlacedOutputKeepsEveryPicture)
{
    const std::string output = OutputPath(".avi");
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output, With(kVideoOnlyMpeg4, {{"s", "320x240"}, {"deinterlace", ""}})), "");
    TFileFacts facts;
    ASSERT_TRUE(ReadFacts(output, facts));
    EXPECT_EQ(facts.First(AVMEDIA_TYPE_VIDEO)->Packets, 75);
    EXPECT_FALSE(Logged("Deinterlacing failed."));
}

// Crop, scale and pad: a decoded picture of the output against the input's.
struct TGeometryCase {
    const char* Name;
    int CropTop, CropBottom, CropLeft, CropRight;
    int Width, Height; // the picture inside the padding
    int PadTop, PadBottom, PadLeft, PadRight;
};

void PrintTo(const TGeometryCase& c, std::ostream* os)
{
    *os << c.Name;
}

const TGeometryCase kGeometry[] = {
    {"crop", 40, 40, 80, 80, 160, 160, 0, 0, 0, 0},
    {"scale_up", 0, 0, 0, 0, 640, 480, 0, 0, 0, 0},
    {"scale_and_pad", 0, 0, 0, 0, 160, 120, 20, 20, 0, 0},
    {"pad", 0, 0, 0, 0, 320, 240, 8, 8, 16, 16},
    {"crop_scale_pad", 0, 40, 0, 0, 160, 100, 0, 0, 32, 32},
};

// The pad colour "padcolor" 0x408020 (blue 0x40, green 0x80, red 0x20) in Y, U, V.
constexpr int kPadY = 92, kPadU = 112, kPadV = 85;

class PictureGeometry : public ConversionTest, public ::testing::WithParamInterface<TGeometryCase> { };

TEST_P(PictureGeometry, PixelsLandWhereExpected)
{
    const TGeometryCase& c = GetParam();
    const std::string output = OutputPath(".avi");
    const auto number = [](int n) { return std::to_string(n); };
    ASSERT_EQ(Convert(kMp4H264Aac, {}, output,
                  With(kVideoOnlyMpeg4,
                      {{"croptop", number(c.CropTop)}, {"cropbottom", number(c.CropBottom)},
                          {"cropleft", number(c.CropLeft)}, {"cropright", number(c.CropRight)},
                          {"s", number(c.Width) + "x" + number(c.Height)}, {"padtop", number(c.PadTop)},
                          {"padbottom", number(c.PadBottom)}, {"padleft", number(c.PadLeft)},
                          {"padright", number(c.PadRight)}, {"padcolor", number(0x408020)}})),
        "");
    TDecodedPicture in, out;
    ASSERT_TRUE(DecodePicture(MediaPath(kMp4H264Aac), 0.0, in));
    ASSERT_TRUE(DecodePicture(output, 0.0, out));
    ASSERT_EQ(out.Width, c.Width + c.PadLeft + c.PadRight);
    ASSERT_EQ(out.Height, c.Height + c.PadTop + c.PadBottom);

    const double scaleX = static_cast<double>(in.Width - c.CropLeft - c.CropRight) / c.Width;
    const double scaleY = static_cast<double>(in.Height - c.CropTop - c.CropBottom) / c.Height;
    int compared = 0;
    for (int oy = 1; oy < out.Height - 1; oy += 3) {
        for (int ox = 1; ox < out.Width - 1; ox += 3) {
            const bool inside = ox >= c.PadLeft + 2 && ox < c.PadLeft + c.Width - 2 && oy >= c.PadTop + 2
                && oy < c.PadTop + c.Height - 2;
            const bool band = ox < c.PadLeft - 2 || ox >= c.PadLeft + c.Width + 2 || oy < c.PadTop - 2
                || oy >= c.PadTop + c.Height + 2;
            if (band) {
                ASSERT_NEAR(out.LumaAt(ox, oy), kPadY, 4) << ox << "," << oy;
                ASSERT_NEAR(out.UAt(ox, oy), kPadU, 4) << ox << "," << oy;
                ASSERT_NEAR(out.VAt(ox, oy), kPadV, 4) << ox << "," << oy;
                continue;
            }
            if (!inside)
                continue;
            const int ix = static_cast<int>(c.CropLeft + (ox - c.PadLeft + 0.5) * scaleX);
            const int iy = static_cast<int>(c.CropTop + (oy - c.PadTop + 0.5) * scaleY);
            // Smooth parts of the input only: no counter digits, no moving box.
            if (iy < 50 || iy > 110 || ix < 60)
                continue;
            // Nor where the diagonal ramp wraps from bright to dark.
            const int phase = (ix + iy) % 160;
            if (phase < 10 || phase > 150)
                continue;
            ASSERT_NEAR(out.LumaAt(ox, oy), in.LumaAt(ix, iy), 8) << ox << "," << oy << " <- " << ix << "," << iy;
            ++compared;
        }
    }
    EXPECT_GT(compared, 50);
}

INSTANTIATE_TEST_SUITE_P(Geometry, PictureGeometry, ::testing::ValuesIn(kGeometry),
    [](const ::testing::TestParamInfo<TGeometryCase>& info) { return std::string(info.param.Name); });

} // namespace

} // namespace vidmorph
