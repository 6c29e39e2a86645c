#include "binding/LibAV.h"
#include "engine/FFmpeg.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vidmorph;
using vidmorph::test::MediaPath;

namespace {

std::string ScratchPath(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "input_file_scratch";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

std::string WriteFile(const std::string& name, const std::string& bytes)
{
    const std::string path = ScratchPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// A RIFF/WAVE file whose format chunk is too short to describe any audio:
// the wav demuxer recognises it and then fails on its header.
std::string BrokenWavHeader()
{
    return std::string("RIFF\x64\0\0\0WAVEfmt \x02\0\0\0\x01\0data\x40\0\0\0", 28) + std::string(64, '\0');
}

class InputFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override
    {
        engine.Reset();
        engine.Verbose = -1; // keep the file descriptions out of the test log
    }

    TCustomFFmpeg engine;
};

TEST_F(InputFileTest, OpenErrorTextHasOneTextPerCode)
{
    const struct {
        int code;
        const char* text;
    } cases[] = {
        {-42, "in.avi: Unknown format"},
        {-33, "in.avi: Incorrect image filename syntax.\r\nUse '%d' to specify the image number:\r\n"
              "  for img1.jpg, img2.jpg, ..., use 'img%d.jpg';\r\n  for img001.jpg, img002.jpg, ..., use 'img%03d.jpg'."},
        {-22, "in.avi: Error while parsing header"},
        {-12, "in.avi: memory allocation error occurred"},
        {-5, "in.avi: I/O error occurred\r\nUsually that means that input file is truncated and/or corrupted."},
        {-2, "in.avi: no such file or directory"},
        {-1, "in.avi: Error while opening file"},
        {-1094995529, "in.avi: Error while opening file"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TCustomFFmpeg::OpenErrorText("in.avi", c.code), c.text) << c.code;
}

TEST_F(InputFileTest, OpenFailuresGiveTheirTextAndLeaveTheTableAndOptionsClean)
{
    const std::string missing = ScratchPath("does_not_exist.avi");
    const std::string garbage = WriteFile("garbage.bin", std::string(4096, '\x5a'));
    const std::string brokenWav = WriteFile("broken.wav", BrokenWavHeader());
    const std::string mp4 = MediaPath(test::kMp4H264Aac);
    // Opening a pipe that no program writes would wait for one for ever.
    const std::string pipe = ScratchPath("pipe.avi");
    std::filesystem::remove(pipe);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = ScratchPath("folder.avi");
    std::filesystem::create_directories(folder);
    const struct {
        std::string file;
        const char* forcedFormat;
        std::string message;
    } cases[] = {
        {missing, nullptr, missing + ": no such file or directory"},
        {pipe, nullptr, pipe + ": not a regular file (a named pipe)"},
        {folder, nullptr, folder + ": not a regular file (a folder)"},
        {garbage, nullptr, garbage + ": Unknown format"},
        {brokenWav, nullptr, brokenWav + ": Error while parsing header"},
        {mp4, "wav", mp4 + ": Error while parsing header"},
    };
    for (const auto& c : cases) {
        engine.Reset();
        engine.Verbose = -1;
        engine.ForcedInputFormat = c.forcedFormat ? lib::av_find_input_format(c.forcedFormat) : nullptr;
        engine.AudioCodecName = "mp3float";
        engine.VideoChannel = 3;
        EXPECT_FALSE(engine.OpenInputFile(c.file)) << c.file;
        EXPECT_EQ(engine.LastError, c.message);
        EXPECT_EQ(engine.InputFileCount, 0);
        EXPECT_EQ(engine.ForcedInputFormat, nullptr);
        EXPECT_TRUE(engine.AudioCodecName.empty());
        EXPECT_EQ(engine.VideoChannel, 0);
    }
}

TEST_F(InputFileTest, DecoderNamesAreCheckedBeforeTheFileIsOpened)
{
    const struct {
        const char* video;
        const char* audio;
        const char* message;
    } cases[] = {
        {"nosuchcodec", "", "Unknown decoder 'nosuchcodec'"},
        {"mp3float", "", "Invalid decoder type 'mp3float'"},
        {"", "h264", "Invalid decoder type 'h264'"},
        {"libx264", "", "Unknown decoder 'libx264'"}, // an encoder only
    };
    for (const auto& c : cases) {
        engine.VideoCodecName = c.video;
        engine.AudioCodecName = c.audio;
        EXPECT_FALSE(engine.OpenInputFile(MediaPath(test::kMp4H264Aac)));
        EXPECT_EQ(engine.LastError, c.message);
        EXPECT_EQ(engine.InputFileCount, 0);
        EXPECT_TRUE(engine.VideoCodecName.empty());
        EXPECT_TRUE(engine.AudioCodecName.empty());
    }
}

TEST_F(InputFileTest, ForcedFormatIsUsedAndThenCleared)
{
    engine.ForcedInputFormat = lib::av_find_input_format("mp3");
    engine.ForcedOutputFormat = lib::av_guess_format("avi", nullptr, nullptr);
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kMp3Tone))) << engine.LastError;
    EXPECT_STREQ(engine.InputFiles[0]->iformat->name, "mp3");
    EXPECT_EQ(engine.ForcedInputFormat, nullptr);
    EXPECT_EQ(engine.ForcedOutputFormat, nullptr);
}

TEST_F(InputFileTest, AudioOnlyInputSetsAudioStateAndLeavesTheFrameSize)
{
    engine.RateEmu = 1;
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kWavMono))) << engine.LastError;
    EXPECT_EQ(engine.InputFileCount, 1);
    EXPECT_EQ(engine.AudioChannels, 1);
    EXPECT_EQ(engine.AudioSampleRate, 44100);
    EXPECT_EQ(engine.AudioSampleFmt, AV_SAMPLE_FMT_S16);
    EXPECT_EQ(engine.FrameWidth, 0);
    EXPECT_EQ(engine.FrameHeight, 0);
    EXPECT_EQ(engine.InputRateEmu[0], 1);
    EXPECT_EQ(engine.RateEmu, 0);
    ASSERT_TRUE(engine.InputCodecContexts[0][0]);
    EXPECT_EQ(engine.InputCodecContexts[0][0]->codec_type, AVMEDIA_TYPE_AUDIO);
    EXPECT_EQ(engine.InputCodecContexts[0][0]->ch_layout.nb_channels, 1);
}

TEST_F(InputFileTest, VideoInputSetsFrameStateAndDecoderContexts)
{
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kMp4Ntsc))) << engine.LastError;
    EXPECT_EQ(engine.FrameWidth, 320);
    EXPECT_EQ(engine.FrameHeight, 240);
    EXPECT_EQ(engine.FramePixFmt, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(engine.FrameRate.num, 30000);
    EXPECT_EQ(engine.FrameRate.den, 1001);
    EXPECT_EQ(engine.AudioSampleRate, 48000);
    EXPECT_NEAR(engine.FrameAspectRatio, 4.0 / 3.0, 1e-4);
    const AVFormatContext* input = engine.InputFiles[0].get();
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        ASSERT_TRUE(engine.InputCodecContexts[0][i]) << i;
        EXPECT_EQ(engine.InputCodecContexts[0][i]->codec_id, input->streams[i]->codecpar->codec_id);
        EXPECT_EQ(engine.InputCodecContexts[0][i]->pkt_timebase.den, input->streams[i]->time_base.den);
    }
}

TEST_F(InputFileTest, AspectComesFromTheSampleAspectOrElseFromTheFrameSize)
{
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kMpegPal4x3))) << engine.LastError;
    EXPECT_EQ(engine.FrameWidth, 720);
    EXPECT_EQ(engine.FrameHeight, 576);
    EXPECT_NEAR(engine.FrameAspectRatio, 720.0 * 16 / 15 / 576, 1e-4);

    // Raw pictures carry no sample aspect; their size reaches the demuxer
    // through the open options.
    TCustomFFmpeg raw;
    raw.Reset();
    raw.Verbose = -1;
    raw.ForcedInputFormat = lib::av_find_input_format("rawvideo");
    raw.FrameWidth = 720;
    raw.FrameHeight = 576;
    raw.FramePixFmt = AV_PIX_FMT_YUV420P;
    const std::string file = WriteFile("pal.yuv", std::string(720 * 576 * 3 / 2 * 2, '\x10'));
    ASSERT_TRUE(raw.OpenInputFile(file)) << raw.LastError;
    EXPECT_FLOAT_EQ(raw.FrameAspectRatio, 1.25f);
}

TEST_F(InputFileTest, ProgramIdDiscardsTheOtherPrograms)
{
    engine.ProgramId = 2;
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kTsThreePrograms))) << engine.LastError;
    const AVFormatContext* input = engine.InputFiles[0].get();
    ASSERT_EQ(input->nb_programs, 3u);
    for (unsigned i = 0; i < input->nb_programs; ++i) {
        const AVProgram* program = input->programs[i];
        EXPECT_EQ(program->discard == AVDISCARD_ALL, program->id != 2) << "program " << program->id;
    }
}

TEST_F(InputFileTest, StartTimeSeeksPastTheFileStartAndSetsTheOffset)
{
    const struct {
        int64_t startTime;
        uint8_t copyTs;
    } cases[] = {{1000000, 0}, {1000000, 1}, {0, 0}};
    for (const auto& c : cases) {
        engine.Reset();
        engine.Verbose = -1;
        engine.StartTime = c.startTime;
        engine.CopyTs = c.copyTs;
        engine.InputTsOffset = 250000;
        ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kMpegPsMpeg2Mp2))) << engine.LastError;
        const int64_t fileStart = engine.InputFiles[0]->start_time;
        ASSERT_NE(fileStart, AV_NOPTS_VALUE);
        EXPECT_GT(fileStart, 0);
        EXPECT_EQ(engine.StartTime, 0);
        const int64_t expected = c.copyTs ? 250000 : 250000 - (c.startTime + fileStart);
        EXPECT_EQ(engine.InputFileTsOffsets[0], expected) << c.startTime << " copyts " << int(c.copyTs);
    }
}

TEST_F(InputFileTest, RecordingTimeIsTheLongestInput)
{
    const std::vector<const char*> orders[] = {
        {test::kTsThreePrograms, test::kMp4H264Aac},
        {test::kMp4H264Aac, test::kTsThreePrograms},
    };
    for (const auto& order : orders) {
        engine.Reset();
        engine.Verbose = -1;
        int64_t longestMs = -1;
        for (const char* name : order) {
            ASSERT_TRUE(engine.OpenInputFile(MediaPath(name))) << engine.LastError;
            longestMs = std::max<int64_t>(longestMs, engine.InputFiles[engine.InputFileCount - 1]->duration / 1000);
        }
        EXPECT_EQ(engine.InputFileCount, 2);
        EXPECT_GE(longestMs, 2900);
        EXPECT_EQ(engine.RecordingTimeMs, longestMs);
    }
}

TEST_F(InputFileTest, TwentyFirstInputIsRefused)
{
    for (int i = 0; i < MaxFiles; ++i)
        ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kWavMono))) << i << engine.LastError;
    engine.VideoCodecName = "h264";
    EXPECT_FALSE(engine.OpenInputFile(MediaPath(test::kWavMono)));
    EXPECT_NE(engine.LastError.find("too many input files"), std::string::npos) << engine.LastError;
    EXPECT_EQ(engine.InputFileCount, MaxFiles);
    EXPECT_TRUE(engine.VideoCodecName.empty());
}

TEST_F(InputFileTest, InputKindsOverAllInputs)
{
    const struct {
        std::vector<const char*> files;
        bool video, audio, subtitle;
    } cases[] = {
        {{}, false, false, false},
        {{test::kMp3Tone}, false, true, false},
        {{test::kMkvH264AacSrt}, true, true, true},
        {{test::kWavMono, test::kMp4H264Aac}, true, true, false},
    };
    for (const auto& c : cases) {
        engine.Reset();
        engine.Verbose = -1;
        for (const char* name : c.files)
            ASSERT_TRUE(engine.OpenInputFile(MediaPath(name))) << engine.LastError;
        bool video = true, audio = true, subtitle = true;
        engine.check_audio_video_sub_inputs(video, audio, subtitle);
        EXPECT_EQ(video, c.video);
        EXPECT_EQ(audio, c.audio);
        EXPECT_EQ(subtitle, c.subtitle);
    }
}

TEST_F(InputFileTest, DisableFlagsDiscardTheirStreams)
{
    engine.VideoDisable = 1;
    engine.SubtitleDisable = 1;
    ASSERT_TRUE(engine.OpenInputFile(MediaPath(test::kMkvH264AacSrt))) << engine.LastError;
    const AVFormatContext* input = engine.InputFiles[0].get();
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        EXPECT_EQ(stream->discard == AVDISCARD_ALL, stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) << i;
    }
}

} // namespace
