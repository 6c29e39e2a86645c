/*
 * Checks what a probe reports for good, broken and absent media: stream counts, stream records,
 * file details, logged lines and error text. The fixture loads the FFmpeg libraries once for the
 * suite, then clears a shared list of lines and installs a log callback before each test, so a
 * test can compare exactly what was logged since. A typical test loads a file from the generated
 * set, asks for a record and compares its fields. The last test works outside the fixture, because
 * it unloads the libraries and has to bring them back.
 */
#include "probe/AVProbe.h"

#include "binding/AVCodecHlpr.h"
#include "binding/AVFormatHlpr.h"
#include "binding/AVUtilHlpr.h"
#include "binding/LibAV.h"
#include "binding/MyUtils.h"
#include "binding/OpenErrors.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vidmorph;
using vidmorph::test::MediaPath;

namespace {

struct LogLine {
    int level;
    std::string text;
};

// The library's log callback is a plain function with no user pointer, so the lines reach the
// tests through a global.
std::vector<LogLine> capturedLines;

// Keeps the lines logged without a context at the levels a default log
// shows: the probe's own and the libraries' loose ones, not the chatter of
// an opened file, which names its context.
void CaptureLog(void* context, int level, const char* format, va_list args)
{
    // Level numbers grow with verbosity, so this drops verbose and debug lines while AV_LOG_INFO
    // and AV_LOG_ERROR, the two levels the tests expect, pass.
    if (context || level > AV_LOG_INFO)
        return;
    // A longer line is cut to 1023 characters, so expected texts with long paths in them would
    // have to stay below that.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    capturedLines.push_back({level, text});
}

// Writes the bytes to a file in the build directory, replacing one left by an earlier run. The
// contents come as a std::string with its own length, so zero bytes inside survive. The temporary
// stream is destroyed at the end of its statement, which flushes and closes the file before the
// path is returned.
std::string ScratchFile(const std::string& name, const std::string& bytes)
{
    const std::filesystem::path folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "probe_scratch";
    std::filesystem::create_directories(folder);
    const std::string path = (folder / name).string();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A video-only file: two grey 16x16 pictures in a YUV4MPEG2 stream.
std::string VideoOnlyFile()
{
    std::string bytes = "YUV4MPEG2 W16 H16 F25:1 Ip A1:1 C420jpeg\n";
    // A 4:2:0 picture of 16x16 takes 256 bytes of luma and two chroma planes of 64, so 16 * 16 * 3
    // / 2 = 384 bytes follow each FRAME line.
    for (int frame = 0; frame < 2; ++frame)
        bytes += "FRAME\n" + std::string(16 * 16 * 3 / 2, '\x80');
    return ScratchFile("video_only.y4m", bytes);
}

class ProbeTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite; it has to come before SetUp, which already
    // calls into the library.
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override
    {
        capturedLines.clear();
        lib::av_log_set_callback(CaptureLog);
    }

    // Gives logging back to the library's own handler, so that tests outside this fixture do not
    // fill the captured lines.
    void TearDown() override { lib::av_log_set_callback(lib::av_log_default_callback); }

    static std::vector<std::string> ProbeLines()
    {
        std::vector<std::string> lines;
        for (const auto& line : capturedLines)
            lines.push_back(line.text);
        return lines;
    }

    // An empty probe answers -1 and not 0, because 0 is a real count: a loaded MP3 has 0 video
    // streams.
    void ExpectEmpty(const TAVProbe& probe)
    {
        EXPECT_EQ(probe.FormatContext, nullptr);
        for (int32_t value : {probe.StreamCount, probe.ProgramCount, probe.AudioStreamCount, probe.VideoStreamCount,
                 probe.SubtitleStreamCount, probe.FirstAudioStreamIndex, probe.FirstVideoStreamIndex,
                 probe.FirstSubtitleStreamIndex})
            EXPECT_EQ(value, -1);
    }

    TAVProbe probe;
};

TEST_F(ProbeTest, EmptyProbeAnswersUnknownAndSaysWhy)
{
    ExpectEmpty(probe);
    EXPECT_EQ(probe.GetFileName(), "");
    EXPECT_EQ(probe.GetFileSize(), -1);
    TFormatInfo format;
    probe.GetFormatInfo(format);
    EXPECT_EQ(format.Duration, -1);
    EXPECT_EQ(format.Year, -1);
    EXPECT_STREQ(format.Title, "");
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(0, video);
    EXPECT_EQ(video.Width, -1);
    EXPECT_FLOAT_EQ(video.DisplayAspectRatio, -1.0f);
    // One line for each of the four getter calls above; ExpectEmpty reads plain fields and adds
    // none.
    EXPECT_EQ(ProbeLines(), std::vector<std::string>(4, "file not loaded.\n"));
    for (const auto& line : capturedLines)
        EXPECT_EQ(line.level, AV_LOG_INFO);
}

TEST_F(ProbeTest, LoadFailuresLeaveTheProbeEmptyWithTheirText)
{
    const std::string missing = MediaPath("no_such_file.mp4");
    const std::string garbage = ScratchFile("garbage.bin", std::string(4096, '\x5a'));
    // Recognised as WAVE, but its format chunk is too short to describe audio.
    const std::string brokenWav = ScratchFile("broken.wav",
        std::string("RIFF\x64\0\0\0WAVEfmt \x02\0\0\0\x01\0data\x40\0\0\0", 28) + std::string(64, '\0'));
    // Opening a pipe that no program writes would wait for one for ever.
    const std::filesystem::path scratch = std::filesystem::path(garbage).parent_path();
    const std::string pipe = (scratch / "pipe.mp4").string();
    // mkfifo fails when the name exists, so the pipe of an earlier run has to go first.
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = (scratch / "folder.mp4").string();
    std::filesystem::create_directories(folder);
    const struct {
        std::string file;
        std::string format;
        std::string message;
    } cases[] = {
        {missing, "", missing + ": no such file or directory"},
        {pipe, "", pipe + ": not a regular file (a named pipe)"},
        {folder, "", folder + ": not a regular file (a folder)"},
        {garbage, "", garbage + ": Unknown format"},
        {brokenWav, "", brokenWav + ": Error while parsing header"},
        {MediaPath(test::kMp4H264Aac), "nosuchformat", "Unknown input format: nosuchformat"},
    };
    // Each case starts from a successful load, so a failed load that kept the old context, counts
    // or forced format would be caught. The last case names an existing file and fails on the
    // format alone, which is why its message carries the format and no path.
    for (const auto& c : cases) {
        ASSERT_TRUE(probe.LoadFile(MediaPath(test::kMp3Tone), "")) << probe.LastErrMsg;
        EXPECT_FALSE(probe.LoadFile(c.file, c.format));
        EXPECT_EQ(probe.LastErrMsg, c.message);
        ExpectEmpty(probe);
        EXPECT_EQ(probe.ForceFormat, "");
    }
}

// The text of a failed open tells "no demuxer knows it" from "its demuxer
// could not parse it" by asking the demuxers again; the failed open has
// already logged the library's guesses, so the question must be silent.
TEST_F(ProbeTest, OpenErrorLookupAsksTheDemuxersSilently)
{
    // Two MPEG audio frame headers: the MP3 demuxer takes it, with a low
    // score that the library's prober warns about.
    const std::string lowScoreMp3 = ScratchFile("low_score.mp3",
        std::string("\xff\xfb\x90\x00", 4) + std::string(500, '\0') + std::string("\xff\xfb\x90\x00", 4)
            + std::string(1024, '\x11'));
    // Written again here, so that this test also works when it runs alone.
    const std::string garbage = ScratchFile("garbage.bin", std::string(4096, '\x5a'));
    const struct {
        std::string file;
        int code;
    } cases[] = {
        {lowScoreMp3, OpenErrInvalidData},
        {garbage, OpenErrUnknownFormat},
    };
    for (const auto& c : cases) {
        capturedLines.clear();
        // Both cases pass in the same library error, so the different answers can come only from a
        // second look at the file.
        EXPECT_EQ(OpenErrorCode(AVERROR_INVALIDDATA, c.file, nullptr), c.code) << c.file;
        EXPECT_EQ(ProbeLines(), std::vector<std::string> {}) << c.file;
    }
}

TEST_F(ProbeTest, CountsStreamsByKind)
{
    // An absent kind has a count of 0 but a first index of -1. The indexes number all streams of
    // the file together: in kMkvTwoAudio the video is 0 and the first audio stream is 1.
    const struct {
        const char* file;
        int32_t streams, video, audio, subtitle, firstVideo, firstAudio, firstSubtitle;
    } cases[] = {
        {test::kMkvTwoAudio, 3, 1, 2, 0, 0, 1, -1},
        {test::kMkvH264AacSrt, 3, 1, 1, 1, 0, 1, 2},
        {test::kMp3Tone, 1, 0, 1, 0, -1, 0, -1},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(probe.LoadFile(MediaPath(c.file), "")) << probe.LastErrMsg;
        EXPECT_EQ(probe.StreamCount, c.streams) << c.file;
        EXPECT_EQ(probe.VideoStreamCount, c.video) << c.file;
        EXPECT_EQ(probe.AudioStreamCount, c.audio) << c.file;
        EXPECT_EQ(probe.SubtitleStreamCount, c.subtitle) << c.file;
        EXPECT_EQ(probe.FirstVideoStreamIndex, c.firstVideo) << c.file;
        EXPECT_EQ(probe.FirstAudioStreamIndex, c.firstAudio) << c.file;
        EXPECT_EQ(probe.FirstSubtitleStreamIndex, c.firstSubtitle) << c.file;
    }
}

TEST_F(ProbeTest, ForcedFormatIsRemembered)
{
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kMp3Tone), "mp3")) << probe.LastErrMsg;
    EXPECT_EQ(probe.ForceFormat, "mp3");
    // Close forgets the forced format along with the file, so it cannot leak into the next load.
    probe.Close();
    EXPECT_EQ(probe.ForceFormat, "");
}

TEST_F(ProbeTest, StreamInfoOfTheFirstStreamOfAKind)
{
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kMkvTwoAudio), "")) << probe.LastErrMsg;
    TAudioStreamInfo audio;
    // An index of -1 asks for the first stream of the kind, here stream 1.
    probe.GetAudioStreamInfo(-1, audio);
    EXPECT_STREQ(audio.CodecName, "aac");
    EXPECT_STREQ(audio.Language, "eng");
    EXPECT_EQ(audio.Channels, 2);
    EXPECT_EQ(audio.SampleRate, 44100);
    EXPECT_EQ(audio.SampleFormat, AV_SAMPLE_FMT_FLTP); // the stream's own format
    // The 2 is the stream's index in the file, not its place among the audio streams. The record
    // is reused on purpose of comparison: each field checked below differs from the AAC stream's
    // value.
    probe.GetAudioStreamInfo(2, audio);
    EXPECT_STREQ(audio.CodecName, "vorbis");
    EXPECT_STREQ(audio.Language, "ger");
    EXPECT_EQ(audio.Channels, 1);

    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(-1, video);
    EXPECT_STREQ(video.CodecName, "h264");
    EXPECT_EQ(video.Width, 320);
    EXPECT_EQ(video.Height, 240);
    EXPECT_EQ(video.PixelFormat, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video.FrameRateNum, 25);
    EXPECT_EQ(video.FrameRateDen, 1);
    EXPECT_TRUE(ProbeLines().empty());
}

TEST_F(ProbeTest, WrongStreamIndexesAreLoggedAndLeaveTheRecordUnknown)
{
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kMkvTwoAudio), "")) << probe.LastErrMsg;
    TVideoStreamInfo video;
    // The file holds video, AAC and Vorbis as streams 0 to 2. Index 1 therefore exists but is of
    // the wrong kind, while index 3 is the first one past the end; the two get different messages.
    probe.GetVideoStreamInfo(1, video);
    EXPECT_EQ(video.Width, -1);
    EXPECT_STREQ(video.CodecName, "");
    probe.GetVideoStreamInfo(3, video);
    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(0, audio);
    EXPECT_EQ(audio.SampleRate, -1);
    EXPECT_EQ(ProbeLines(), (std::vector<std::string> {"stream #1 is not video stream.\n",
                                "stream index #3 is invalid.\n", "stream #0 is not audio stream.\n"}));
    for (const auto& line : capturedLines)
        EXPECT_EQ(line.level, AV_LOG_ERROR);

    // The three lines checked above would otherwise still be in the list compared below.
    capturedLines.clear();
    ASSERT_TRUE(probe.LoadFile(VideoOnlyFile(), "")) << probe.LastErrMsg;
    // With no audio stream in the file, -1 has nothing to resolve to; that is logged with a text
    // of its own and the record stays unknown.
    probe.GetAudioStreamInfo(-1, audio);
    EXPECT_EQ(audio.Channels, -1);
    EXPECT_EQ(audio.StartTime, -1);
    EXPECT_EQ(audio.BitRate, -1);
    EXPECT_EQ(ProbeLines(), std::vector<std::string> {"no audio stream.\n"});
}

TEST_F(ProbeTest, StartTimeIsConvertedFromTheStreamTimeBase)
{
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kTsThreePrograms), "")) << probe.LastErrMsg;
    EXPECT_EQ(probe.ProgramCount, 3);
    const AVStream* stream = probe.FormatContext->streams[probe.FirstVideoStreamIndex];
    // The expected value below is computed with a literal 90000, so the time base is pinned first.
    ASSERT_EQ(stream->time_base.num, 1);
    ASSERT_EQ(stream->time_base.den, 90000);
    TVideoStreamInfo video;
    probe.GetVideoStreamInfo(-1, video);
    // AV_NOPTS_VALUE is the lowest 64-bit number; multiplying it by 1000000 below would overflow,
    // so a missing start ends the test here.
    ASSERT_NE(video.StartTime, AV_NOPTS_VALUE);
    // Ticks of 1/90000 second become microseconds: a start of 126000 ticks would give 126000 *
    // 1000000 / 90000 = 1400000.
    EXPECT_EQ(video.StartTimeUs, video.StartTime * 1000000 / 90000);
    // Display aspect is the sample aspect times width over height; square samples would give 352 /
    // 288, about 1.222.
    EXPECT_FLOAT_EQ(video.DisplayAspectRatio, float(double(stream->codecpar->sample_aspect_ratio.num)
                                                  / stream->codecpar->sample_aspect_ratio.den * 352 / 288));
}

TEST_F(ProbeTest, MissingTimesStayUnknownInMicroseconds)
{
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kMkvTwoAudio), "")) << probe.LastErrMsg;
    TAudioStreamInfo audio;
    probe.GetAudioStreamInfo(-1, audio);
    // Matroska streams carry no duration of their own.
    ASSERT_EQ(audio.Duration, AV_NOPTS_VALUE);
    // The raw field keeps the library's own mark for a missing time, but the converted one has to
    // say -1 instead of scaling that mark as if it were a time.
    EXPECT_EQ(audio.DurationUs, -1);
}

TEST_F(ProbeTest, FormatInfoAndFileDetails)
{
    const std::string file = MediaPath(test::kMp4H264Aac);
    ASSERT_TRUE(probe.LoadFile(file, "")) << probe.LastErrMsg;
    TFormatInfo format;
    probe.GetFormatInfo(format);
    // Durations are in microseconds and the file was made 3 seconds long. The slack of 100 ms
    // covers a few AAC frames, which at 1024 samples and 44100 Hz last about 23 ms each.
    EXPECT_NEAR(format.Duration, 3000000, 100000);
    EXPECT_GT(format.BitRate, 0);
    EXPECT_EQ(probe.GetFileName(), file);
    EXPECT_EQ(probe.GetFileSize(), GetFileSizeByName(file));
}

TEST_F(ProbeTest, LongFileNamesComeBackWhole)
{
    std::filesystem::path folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "probe_scratch";
    // Six nested folders, a to f, of 200 characters each: every name stays below the usual limit
    // of 255, while the path grows by 6 * 201 = 1206 characters.
    for (char c = 'a'; c < 'g'; ++c)
        folder /= std::string(200, c);
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "clip.mp4").string();
    ASSERT_GT(file.size(), 1200u);
    std::filesystem::copy_file(MediaPath(test::kMp4H264Aac), file, std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(probe.LoadFile(file, "")) << probe.LastErrMsg;
    EXPECT_EQ(probe.GetFileName(), file);
    probe.Close();
    // Removing the outermost of the nested folders takes the other five and the clip with it, and
    // leaves the other scratch files alone.
    std::filesystem::remove_all(std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "probe_scratch" / std::string(200, 'a'));
}

TEST_F(ProbeTest, AttachedContextIsOnlyForgottenOnClose)
{
    AVFormatContext* context = nullptr;
    ASSERT_GE(lib::avformat_open_input(&context, MediaPath(test::kMkvTwoAudio).c_str(), nullptr, nullptr), 0);
    ASSERT_GE(lib::avformat_find_stream_info(context, nullptr), 0);
    // Attaching counts the streams as a load does, but leaves OwnsContext false, and that decides
    // what Close may free.
    probe.AttachFormatContext(context);
    EXPECT_FALSE(probe.OwnsContext);
    EXPECT_EQ(probe.StreamCount, 3);
    EXPECT_EQ(probe.AudioStreamCount, 2);
    probe.Close();
    ExpectEmpty(probe);
    // Still open and usable: the outside owner closes it.
    EXPECT_EQ(context->nb_streams, 3u);
    // Reading a packet shows that the demuxer and its open file still work, which the stream count
    // alone would not.
    AVPacket* packet = lib::av_packet_alloc();
    EXPECT_GE(lib::av_read_frame(context, packet), 0);
    lib::av_packet_free(&packet);
    lib::avformat_close_input(&context);
}

// A successful load does not clear LastErrMsg, so callers have to go by the return value and not
// by whether the text is empty.
TEST_F(ProbeTest, ErrorTextSurvivesALaterSuccess)
{
    EXPECT_FALSE(probe.LoadFile(MediaPath("gone.avi"), ""));
    ASSERT_TRUE(probe.LoadFile(MediaPath(test::kWavMono), "")) << probe.LastErrMsg;
    EXPECT_EQ(probe.LastErrMsg, MediaPath("gone.avi") + ": no such file or directory");
}

// Uses no fixture, since the fixture's SetUp and TearDown call into the library that this test
// unloads.
TEST(ProbeLibraries, CheckNamesTheFirstMissingLibrary)
{
    UnloadLibAV();
    try {
        TCustomAVProbe::CheckLibrariesLoaded();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "LibAVCodec not loaded.");
    }
    TAVProbe probe;
    // The file does not exist, yet the answer is an exception and not false: the libraries are
    // checked before the name is looked at.
    EXPECT_THROW(probe.LoadFile("any.mp4", ""), std::runtime_error);
    // Loads the libraries again for whatever runs later in the same process.
    ASSERT_TRUE(LoadLibAV("", true));
    EXPECT_NO_THROW(TCustomAVProbe::CheckLibrariesLoaded());
}

} // namespace
