// The generated files carry properties that later tests take for granted
// (stream layout, programs, the audio delay, aspect ratios). A change in the
// generator or in the libraries' muxers could lose them without any error.
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

// Opens generated media files through libavformat and checks that what the demuxer reports matches
// what other tests rely on. OpenMedia turns a file name into an owned, probed context, or null on
// failure, so the tests assert on it before reading any stream. One parameterized test compares
// codec order and duration against a table of Layout rows. The separate tests below it cover
// properties that table cannot express: program grouping, relative start times, picture format and
// track metadata.
struct InputDeleter {
    void operator()(AVFormatContext* c) const noexcept { avformat_close_input(&c); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

InputPtr OpenMedia(const char* name)
{
    AVFormatContext* context = nullptr;
    const std::string path = MediaPath(name);
    // A failed open frees the context and leaves the pointer null, so there is nothing to close on
    // this path.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        return nullptr;
    // Ownership passes to the smart pointer before probing, so the early return below still closes
    // the file.
    InputPtr input(context);
    if (avformat_find_stream_info(context, nullptr) < 0)
        return nullptr;
    return input;
}

std::vector<AVCodecID> CodecsOf(const AVFormatContext& input)
{
    std::vector<AVCodecID> codecs;
    for (unsigned i = 0; i < input.nb_streams; ++i)
        codecs.push_back(input.streams[i]->codecpar->codec_id);
    return codecs;
}

// start_time counts ticks of the stream's own time_base, so streams must be converted before they
// are compared: 500 ticks of 1/1000 give 0.5.
double StartSeconds(const AVStream& stream)
{
    return static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
}

struct Layout {
    const char* name;
    std::vector<AVCodecID> codecs;
    double seconds;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Layout's namespace.
// Failures then show the file name instead of raw bytes.
void PrintTo(const Layout& layout, std::ostream* os)
{
    *os << layout.name;
}

class MediaLayoutTest : public testing::TestWithParam<Layout> {};

TEST_P(MediaLayoutTest, HasItsStreamsAndLength)
{
    const Layout& layout = GetParam();
    InputPtr input = OpenMedia(layout.name);
    ASSERT_TRUE(input) << layout.name;
    EXPECT_EQ(CodecsOf(*input), layout.codecs);
    // The container duration is in AV_TIME_BASE units, microseconds, so 3000000 becomes 3.0. The
    // tolerance of 0.1 s absorbs audio and video frames that don't end exactly on the target
    // length.
    EXPECT_NEAR(static_cast<double>(input->duration) / AV_TIME_BASE, layout.seconds, 0.1);
}

INSTANTIATE_TEST_SUITE_P(
    GeneratedFiles, MediaLayoutTest,
    testing::Values(
        Layout{kMp4H264Aac, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 3},
        Layout{kAviMpeg4Mp3, {AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3}, 3},
        Layout{kMkvH264AacSrt, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_SUBRIP}, 3},
        Layout{kTsThreePrograms,
               {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2, AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2,
                AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2},
               2},
        Layout{kMpegPsMpeg2Mp2, {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2}, 3},
        Layout{kMp3Tone, {AV_CODEC_ID_MP3}, 3},
        Layout{kWavMono, {AV_CODEC_ID_PCM_S16LE}, 2},
        Layout{kMkvLateAudio, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 3},
        Layout{kMkvTwoAudio, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC, AV_CODEC_ID_VORBIS}, 3},
        Layout{kMp4Ntsc, {AV_CODEC_ID_H264, AV_CODEC_ID_AAC}, 3},
        Layout{kMpegPal4x3, {AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2}, 2}),
    [](const testing::TestParamInfo<Layout>& info) {
        std::string name = info.param.name;
        // Test names may not contain dots or dashes, so "a-b.mp4" becomes "a_b_mp4". Names must
        // still differ after this replacement, because GoogleTest rejects duplicates.
        for (char& c : name)
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(MediaSanityTest, TransportStreamHasThreeProgramsOfVideoAndAudio)
{
    InputPtr input = OpenMedia(kTsThreePrograms);
    ASSERT_TRUE(input);
    ASSERT_EQ(input->nb_programs, 3u);
    for (unsigned p = 0; p < input->nb_programs; ++p) {
        const AVProgram& program = *input->programs[p];
        EXPECT_EQ(program.id, static_cast<int>(p + 1));
        // Must be fatal, since the next lines index both entries.
        ASSERT_EQ(program.nb_stream_indexes, 2u);
        EXPECT_EQ(input->streams[program.stream_index[0]]->codecpar->codec_type, AVMEDIA_TYPE_VIDEO);
        EXPECT_EQ(input->streams[program.stream_index[1]]->codecpar->codec_type, AVMEDIA_TYPE_AUDIO);
    }
}

TEST(MediaSanityTest, LateAudioStartsHalfASecondAfterVideo)
{
    InputPtr input = OpenMedia(kMkvLateAudio);
    ASSERT_TRUE(input);
    ASSERT_EQ(input->nb_streams, 2u);
    // Only the difference counts, so a shift common to both streams doesn't matter.
    EXPECT_NEAR(StartSeconds(*input->streams[1]) - StartSeconds(*input->streams[0]), 0.5, 0.002);
}

TEST(MediaSanityTest, SpecialPictureFormatsSurviveTheContainer)
{
    InputPtr pal = OpenMedia(kMpegPal4x3);
    ASSERT_TRUE(pal);
    const AVCodecParameters& palVideo = *pal->streams[0]->codecpar;
    EXPECT_EQ(palVideo.width, 720);
    EXPECT_EQ(palVideo.height, 576);
    // 720 * 16/15 = 768, and 768:576 is 4:3. av_cmp_q returns 0 for equal values, even if the
    // fractions aren't reduced alike.
    EXPECT_EQ(av_cmp_q(palVideo.sample_aspect_ratio, AVRational{16, 15}), 0);

    InputPtr ntsc = OpenMedia(kMp4Ntsc);
    ASSERT_TRUE(ntsc);
    EXPECT_EQ(av_cmp_q(ntsc->streams[0]->avg_frame_rate, AVRational{30000, 1001}), 0);
    EXPECT_EQ(ntsc->streams[1]->codecpar->sample_rate, 48000);
}

TEST(MediaSanityTest, SecondAudioTrackIsMonoWithItsOwnLanguage)
{
    InputPtr input = OpenMedia(kMkvTwoAudio);
    ASSERT_TRUE(input);
    ASSERT_EQ(input->nb_streams, 3u);
    const AVStream& second = *input->streams[2];
    EXPECT_EQ(second.codecpar->ch_layout.nb_channels, 1);
    const AVDictionaryEntry* language = av_dict_get(second.metadata, "language", nullptr, 0);
    ASSERT_NE(language, nullptr);
    EXPECT_STREQ(language->value, "ger");
}

} // namespace
} // namespace vidmorph::test
