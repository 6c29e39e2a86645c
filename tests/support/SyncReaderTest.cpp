// The sync fixtures hold what their recipes ask for, and the reader finds it:
// every later measure of a conversion rests on both. Durations are checked
// against mediainfo, a reader that shares no code with the libraries.
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>

namespace vidmorph::test {
namespace {

struct TFixtureFacts {
    const char* Name;
    int Frames; // 0: no video
    double VideoStart, Fps; // Fps: the pictures' rate where they are regular
    int Flashes;
    double AudioStart; // < 0: no audio
    int Beeps;
    bool NumbersInOrder; // false where the file's own timestamps put pictures out of place
};

const TFixtureFacts Fixtures[] = {
    {kGstSyncX264Aac, 120, 0, 30, 4, 0, 4, true},
    {kGstSyncGop15, 120, 0, 30, 4, 0, 4, true},
    {kGstSyncConcat, 120, 0, 30, 5, 0, 4, false},
    {kGstSyncTheoraVorbis, 120, 0, 30000 / 1001.0, 4, 0, 4, true},
    {kGstSyncX264VorbisMkv, 100, 0, 25, 4, 0, 4, true},
    {kGstSyncVp8VorbisWebm, 120, 0, 30, 4, 0, 4, true},
    {kGstSyncMjpegPcmAvi, 60, 0, 15, 4, 0, 4, true},
    {kGstSyncMpeg4Mp3Avi, 100, 0.04, 25, 4, 0, 4, true},
    {kGstSyncMpeg2Mp2Ps, 100, 0, 25, 4, 0, 4, true},
    {kGstSyncX264AacTs, 120, 3600, 30, 4, 3600, 4, true},
    {kGstSyncX264Mp3Flv, 120, 0, 30, 4, 0, 4, true},
    {kGstSyncOddRate, 121, 0, 90000 / 2999.0, 4, 0, 4, true},
    {kGstSyncVfr, 90, 0, 30, 4, 0, 4, true},
    {kGstSyncLateAudio, 100, 0, 25, 4, 0.5, 3, true},
    {kGstSyncEarlyAudio, 87, 0.52, 25, 3, 0, 4, true},
    {kGstSyncAudioHole, 100, 0, 25, 4, 0, 3, true},
    {kGstSyncVideoHole, 75, 0, 25, 3, 0, 4, true},
    {kGstSyncVideoOnly, 120, 0, 30, 4, -1, 0, true},
    {kGstSyncAudioOnly, 0, 0, 0, 0, 0, 4, true},
    // The first sound; the second, from 0.5 s, is read by the presets that keep every stream.
    {kGstSyncTwoAudioSrt, 100, 0, 25, 4, 0, 4, true},
};

void PrintTo(const TFixtureFacts& facts, std::ostream* os)
{
    *os << facts.Name;
}

class SyncFixture : public ::testing::TestWithParam<TFixtureFacts> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(SyncFixture, ReaderFindsTheDrawnMarks)
{
    const TFixtureFacts& f = GetParam();
    const std::string path = GstMediaPath(f.Name);
    const TSyncMeasure m = MeasureSync(path);
    SCOPED_TRACE(Describe(m));

    ASSERT_EQ(m.HasVideo, f.Frames > 0);
    if (m.HasVideo) {
        EXPECT_EQ(m.VideoFrames, f.Frames);
        EXPECT_NEAR(m.VideoStart, f.VideoStart, 0.001);
        EXPECT_EQ(m.Flashes.size(), static_cast<size_t>(f.Flashes));
        EXPECT_TRUE(std::none_of(m.FrameNumbers.begin(), m.FrameNumbers.end(), [](int n) { return n < 0; }))
            << "a picture's number did not read back";
        EXPECT_EQ(m.RepeatedFrames(), 0);
        if (f.NumbersInOrder) {
            EXPECT_EQ(m.OutOfOrderFrames(), 0);
        }
        const double frame = 1 / f.Fps;
        const std::optional<double> independent = MediainfoSeconds(path, "Video");
        ASSERT_TRUE(independent.has_value());
        // Readers differ in how they end the last frame and round to the
        // container's clock; mediainfo counts a Matroska track that starts
        // late from zero.
        const double tolerance = std::max(2 * frame, 0.02 * m.VideoDuration);
        EXPECT_TRUE(std::abs(*independent - m.VideoDuration) <= tolerance
            || std::abs(*independent - (m.VideoStart + m.VideoDuration)) <= tolerance)
            << "mediainfo reads " << *independent << " s";
    }

    ASSERT_EQ(m.HasAudio, f.AudioStart >= 0);
    if (m.HasAudio) {
        EXPECT_NEAR(m.AudioStart, f.AudioStart, 0.001);
        EXPECT_EQ(m.Beeps.size(), static_cast<size_t>(f.Beeps));
    }
    if (!m.HasVideo) {
        const std::optional<double> independent = MediainfoSeconds(path, "Audio");
        ASSERT_TRUE(independent.has_value());
        EXPECT_NEAR(*independent, m.AudioDuration, 0.05);
    }
    if (m.HasVideo && m.HasAudio) {
        ASSERT_TRUE(m.AvOffset.has_value());
        // Beep and flash are drawn together; what remains is the encoders' start
        // delays that the containers do not record (AAC priming: 36 ms).
        EXPECT_LT(std::abs(*m.AvOffset), 0.04);
    }
}

INSTANTIATE_TEST_SUITE_P(Gst, SyncFixture, ::testing::ValuesIn(Fixtures),
    [](const ::testing::TestParamInfo<TFixtureFacts>& info) {
        std::string name = info.param.Name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

} // namespace
} // namespace vidmorph::test
