// Timing of conversions from files that GStreamer wrote: their timestamps,
// interleaving and priming follow another program's habits than our own
// generator's, and each case here is one a user's clip showed.
#include "tests/engine/ConversionFixture.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/SyncReader.h"

#include <cmath>
#include <filesystem>
#include <ostream>

namespace vidmorph {

namespace {

using namespace vidmorph::test;

// Loudness of the decoded sound between two times, as the root mean square
// of its samples (full scale 32768).
double Loudness(const std::vector<int16_t>& samples, int channels, int rate, double from, double to)
{
    const size_t first = static_cast<size_t>(from * rate) * channels;
    const size_t last = std::min(samples.size(), static_cast<size_t>(to * rate) * channels);
    double sum = 0;
    for (size_t i = first; i < last; ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

class ForeignTimingTest : public ConversionTest {
protected:
    const TStreamFacts& Converted(const std::string& input, const TOptions& options, const std::string& suffix,
        AVMediaType type)
    {
        output_ = OutputPath(suffix);
        EXPECT_EQ(Convert(input.c_str(), {}, output_, options), "");
        EXPECT_TRUE(ReadFacts(output_, facts_));
        const TStreamFacts* stream = facts_.First(type);
        EXPECT_NE(stream, nullptr);
        static const TStreamFacts none;
        return stream ? *stream : none;
    }

    std::string output_;
    TFileFacts facts_;
};

const TOptions kH264Mp4 {{"vcodec", "libx264"}, {"acodec", "aac"}};
const TOptions kDivxAvi {{"vcodec", "mpeg4"}, {"vtag", "DIVX"}, {"acodec", "libmp3lame"}, {"f", "avi"}};

// The video's decoding times start 5 s below its presentation times; taken
// for jumps, they made the output five times as long, full of repeats.
TEST_F(ForeignTimingTest, SegmentsJoinedByAnotherMuxerKeepTheirLength)
{
    const TStreamFacts& video = Converted(GstMediaPath("concat_segments.mp4"), kH264Mp4, ".mp4", AVMEDIA_TYPE_VIDEO);
    EXPECT_NEAR(video.End - video.Start, 10.0, 1.0 / 30 + 1e-3);
    EXPECT_NEAR(video.Packets, 300, 1);
}

// Pictures the encoder gives back at the end have no duration of their own;
// the muxer took the stream's length from the last one. Our own libraries
// guess the last duration when they read the file back; mediainfo reads
// what the file stores.
TEST_F(ForeignTimingTest, TheLastPictureKeepsItsDuration)
{
    const TStreamFacts& video = Converted(GstMediaPath("late_audio.mp4"), kH264Mp4, ".mp4", AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.Packets, 100);
    EXPECT_EQ(MediaInfo(output_, "Video;%Duration% ms, %FrameCount% frames"), "4000 ms, 100 frames");
}

TEST_F(ForeignTimingTest, ACopyFromAProgramStreamKeepsEveryPicture)
{
    const TStreamFacts& video
        = Converted(GstMediaPath("pictures24.mpg"), {{"vcodec", "copy"}, {"f", "mp4"}}, ".mp4", AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.Packets, 24);
    EXPECT_EQ(MediaInfo(output_, "Video;%Duration% ms, %FrameCount% frames"), "960 ms, 24 frames");
}

// The MP3 encoder's first packet lies before time 0. AVI cannot store that,
// and the muxer moved the whole file one picture later, leaving an empty
// picture after the first.
TEST_F(ForeignTimingTest, AviPicturesFollowOneAnotherFromTheFirst)
{
    const TStreamFacts& video = Converted(GstMediaPath("audio_hole.mp4"), kDivxAvi, ".avi", AVMEDIA_TYPE_VIDEO);
    EXPECT_EQ(video.Start, 0.0);
    EXPECT_EQ(video.Packets, 100);
    EXPECT_NEAR(video.End, 4.0, 1e-3);
}

struct TSilenceCase {
    const char* Input;
    const char* Name;
    double SilentFrom, SilentTo; // where the source has no sound
    double SoundFrom, SoundTo;   // where it has
};

void PrintTo(const TSilenceCase& c, std::ostream* os)
{
    *os << c.Input << " as " << c.Name;
}

class SoundKeepsItsPlace : public ForeignTimingTest, public ::testing::WithParamInterface<TSilenceCase> {};

// Sound that starts late, or pauses, stays where it was next to the
// pictures: AVI has no times for its sound, so silence must take the place
// of what is missing; other containers must not close the gap either.
TEST_P(SoundKeepsItsPlace, ByDefault)
{
    const TSilenceCase& c = GetParam();
    const bool avi = std::string(c.Name) == "avi";
    Converted(GstMediaPath(c.Input), avi ? kDivxAvi : kH264Mp4, avi ? ".avi" : ".mp4", AVMEDIA_TYPE_AUDIO);
    std::vector<int16_t> samples;
    int channels = 0, rate = 0;
    ASSERT_TRUE(DecodeSamples(output_, samples, channels, rate));
    // A priming delay of the encoder is a few milliseconds: margins of 50 ms.
    EXPECT_LT(Loudness(samples, channels, rate, c.SilentFrom + 0.05, c.SilentTo - 0.05), 100.0);
    EXPECT_GT(Loudness(samples, channels, rate, c.SoundFrom + 0.05, c.SoundTo - 0.05), 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Foreign, SoundKeepsItsPlace,
    ::testing::Values(TSilenceCase {"late_audio.mp4", "avi", 0.0, 0.5, 0.5, 1.0},
        TSilenceCase {"late_audio.mp4", "mp4", 0.0, 0.5, 0.5, 1.0},
        TSilenceCase {"audio_hole.mp4", "avi", 1.0, 2.0, 2.0, 2.5},
        TSilenceCase {"audio_hole.mp4", "mp4", 1.0, 2.0, 2.0, 2.5}));

struct TPrimingCase {
    const char* Name;
    TOptions Options;
    const char* Suffix;
};

void PrintTo(const TPrimingCase& c, std::ostream* os)
{
    *os << c.Name;
}

class SoundKeepsItsDistance : public ForeignTimingTest, public ::testing::WithParamInterface<TPrimingCase> {};

// A sound encoder starts with a delay of its own (priming). Containers that
// cannot store negative times get it written from time 0, so the sound
// played later than the pictures by that much: 46 ms for WMA, 50 ms for MP3
// at 22.05 kHz, more than a frame.
TEST_P(SoundKeepsItsDistance, WhereTheContainerCannotStoreThePriming)
{
    const TPrimingCase& c = GetParam();
    const std::string input = GstMediaPath("sync_x264_aac.mp4");
    Converted(input, c.Options, c.Suffix, AVMEDIA_TYPE_AUDIO);
    const TSyncMeasure source = MeasureSync(input);
    const TSyncMeasure output = MeasureSync(output_);
    ASSERT_TRUE(source.AvOffset && output.AvOffset) << Describe(output);
    EXPECT_NEAR(*output.AvOffset, *source.AvOffset, 0.015) << Describe(output);
}

INSTANTIATE_TEST_SUITE_P(Foreign, SoundKeepsItsDistance,
    ::testing::Values(TPrimingCase {"wmv", {{"vcodec", "wmv2"}, {"acodec", "wmav2"}, {"f", "asf"}}, ".wmv"},
        TPrimingCase {"flv", {{"vcodec", "flv"}, {"acodec", "libmp3lame"}, {"ar", "22050"}, {"f", "flv"}}, ".flv"},
        TPrimingCase {"mkv", {{"vcodec", "libx264"}, {"acodec", "aac"}, {"f", "matroska"}}, ".mkv"}));

// The libraries' WMA decoder drops two frames at the start where the
// encoder primes only one: the first frame of sound (46 ms at 44.1 kHz) was
// lost, the sound cut short and its first beep clipped.
class WmaSoundAlone : public ForeignTimingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WmaSoundAlone, KeepsItsFirstFrameAndItsLength)
{
    const std::string input = GstMediaPath("sync_audio_only.mp3");
    Converted(input, {{"acodec", "wmav2"}, {"ar", GetParam()}, {"f", "asf"}}, ".wma", AVMEDIA_TYPE_AUDIO);
    const TSyncMeasure source = MeasureSync(input);
    const TSyncMeasure output = MeasureSync(output_);
    ASSERT_EQ(output.Beeps.size(), source.Beeps.size()) << Describe(output);
    EXPECT_NEAR(output.Beeps.front() - output.AudioStart, source.Beeps.front() - source.AudioStart, 0.005)
        << Describe(output);
    EXPECT_NEAR(output.AudioDuration, source.AudioDuration, 0.03) << Describe(output);
}

// Frames of 2048 and of 1024 samples.
INSTANTIATE_TEST_SUITE_P(Foreign, WmaSoundAlone, ::testing::Values("44100", "22050"),
    [](const ::testing::TestParamInfo<const char*>& info) { return std::string("at_") + info.param + "_Hz"; });

// With sound, the recording limit once never fired: the sound's output time
// freezes just short of it, as nothing past it is written.
TEST_F(ForeignTimingTest, ARecordingLimitStopsTheReadingSoon)
{
    const std::string input = GstMediaPath("long_small.mp4");
    int64_t readUpTo = -1;
    engine.AfterMainLoop = [&](TTranscodeTables&) { readUpTo = lib::avio_seek(engine.InputFiles[0]->pb, 0, SEEK_CUR); };
    const TStreamFacts& audio = Converted(input, {{"t", "5"}, {"vcodec", "libx264"}, {"acodec", "aac"}}, ".mp4",
        AVMEDIA_TYPE_AUDIO);
    EXPECT_NEAR(audio.End, 5.0, 0.05);
    // The file is 60 s long; a few seconds of read-ahead are fine.
    EXPECT_LT(readUpTo, static_cast<int64_t>(std::filesystem::file_size(input) / 6));
}

struct TStartCase {
    const char* Name;
    bool BeforeInput; // an input seek, else decoding up to the start
    const char* VideoCodec;
};

void PrintTo(const TStartCase& c, std::ostream* os)
{
    *os << c.Name;
}

class StartTime : public ForeignTimingTest, public ::testing::WithParamInterface<TStartCase> {};

// A cut that starts at 1.5 s starts with the picture of 1.5 s, sound and
// pictures as far apart as in the source: the key frame before the start
// is decoded but not shown, and a copied stream keeps its place beside the
// encoded one.
TEST_P(StartTime, StartsWithThePictureOfItsTimeInStep)
{
    const TStartCase& c = GetParam();
    const std::string input = GstMediaPath("sync_x264_aac.mp4");
    const TOptions start {{"ss", "1.5"}};
    TOptions options {{"vcodec", c.VideoCodec}, {"acodec", "aac"}};
    if (!c.BeforeInput)
        options.insert(options.begin(), start.begin(), start.end());
    output_ = OutputPath(".mp4");
    ASSERT_EQ(Convert(input.c_str(), c.BeforeInput ? start : TOptions {}, output_, options), "");
    const TSyncMeasure source = MeasureSync(input);
    const TSyncMeasure output = MeasureSync(output_);
    ASSERT_FALSE(output.FrameNumbers.empty());
    const double frame = 1.0 / 30;
    ASSERT_TRUE(source.AvOffset && output.AvOffset);
    EXPECT_NEAR(*output.AvOffset, *source.AvOffset, frame);
    // A copy can only start at a key frame.
    if (std::string(c.VideoCodec) == "copy")
        return;
    EXPECT_EQ(output.FrameNumbers.front(), 45);
    EXPECT_NEAR(output.VideoDuration, source.VideoDuration - 1.5, 2 * frame);
}

INSTANTIATE_TEST_SUITE_P(Foreign, StartTime,
    ::testing::Values(TStartCase {"input_seek", true, "libx264"}, TStartCase {"decoded_up_to_it", false, "libx264"},
        TStartCase {"copied_video_after_a_seek", true, "copy"},
        TStartCase {"copied_video_read_up_to_it", false, "copy"}));

// Key frames 10.5 s apart: a seek to 20.7 s lands on the key frame of
// 10.5 s, further back than the engine takes for a jump in the timestamps;
// taken for one, it kept the ten seconds before the start.
TEST_F(ForeignTimingTest, ASeekThatLandsFarBeforeItsStartKeepsOnlyWhatFollowsIt)
{
    const std::string input = GstMediaPath(kGstSyncSparseKeys);
    output_ = OutputPath(".mp4");
    ASSERT_EQ(Convert(input.c_str(), {{"ss", "20.7"}}, output_, kH264Mp4), "");
    const TSyncMeasure output = MeasureSync(output_);
    ASSERT_FALSE(output.FrameNumbers.empty());
    EXPECT_EQ(output.FrameNumbers.front(), 621);
    EXPECT_NEAR(output.VideoDuration, 0.3, 2.0 / 30);
}

// A transport stream's 33-bit clock wraps 1.7 s in: the library places what
// came before the wrap at negative times, which were cut off as priming, so
// the film lost its first 1.7 s. Every picture, the sound beside it and
// the length mediainfo reads stay as in the source.
TEST_F(ForeignTimingTest, ATransportStreamWhoseClockWrapsKeepsWhatCameBeforeTheWrap)
{
    const std::string input = GstMediaPath(kGstSyncX264AacWrap);
    output_ = OutputPath(".mp4");
    ASSERT_EQ(Convert(input.c_str(), {}, output_, kH264Mp4), "");
    const TSyncMeasure source = MeasureSync(input);
    const TSyncMeasure output = MeasureSync(output_);
    SCOPED_TRACE("source " + Describe(source) + "; output " + Describe(output));
    ASSERT_EQ(source.VideoFrames, 100);
    EXPECT_EQ(output.VideoFrames, 100);
    ASSERT_FALSE(output.FrameNumbers.empty());
    EXPECT_EQ(output.FrameNumbers.front(), 0);
    EXPECT_EQ(output.SkippedFrames(), 0);
    EXPECT_NEAR(output.VideoDuration, 4.0, 1.0 / 25 + 1e-6);
    EXPECT_NEAR(output.AudioDuration, 4.0, 0.05);
    EXPECT_EQ(output.Beeps.size(), source.Beeps.size());
    ASSERT_TRUE(source.AvOffset && output.AvOffset);
    EXPECT_NEAR(*output.AvOffset, *source.AvOffset, 1.0 / 25 + 1e-6);
    EXPECT_EQ(MediaInfo(output_, "Video;%Duration% ms, %FrameCount% frames"), "4000 ms, 100 frames");
}

struct TReport {
    int64_t TimeMs, Size, TotalMs;
};

// Reports while a clip converts: the row shows them as they come, so a time
// that runs back, starts at ten billion seconds, or a size that sits still
// while the file grows, is what the user sees.
TEST_F(ForeignTimingTest, ProgressOnlyMovesForward)
{
    std::vector<TReport> reports;
    engine.ProgressIntervalUs = 0;
    engine.ProgressCallback = [&](TCustomFFmpeg*, int, int, int64_t timeMs, float, float, int64_t size,
                                  int64_t totalMs) { reports.push_back({timeMs, size, totalMs}); };
    Converted(GstMediaPath("long_small.mp4"), {{"ss", "1"}, {"t", "8"}, {"vcodec", "libx264"}, {"acodec", "aac"}},
        ".mp4", AVMEDIA_TYPE_VIDEO);
    ASSERT_GT(reports.size(), 10u);
    EXPECT_LT(reports.front().TimeMs, 1000);
    for (size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].TimeMs, reports[i - 1].TimeMs) << "report " << i;
        EXPECT_GE(reports[i].Size, reports[i - 1].Size) << "report " << i;
    }
    // The encoder's look-ahead holds the first pictures back for a while,
    // not for most of the clip.
    EXPECT_GT(reports[reports.size() / 2].Size, 4096);
    EXPECT_NEAR(reports.back().TimeMs, 8000, 50);
    EXPECT_EQ(reports.back().TotalMs, 8000);
}

} // namespace

} // namespace vidmorph
