/*
 * Tests how TCustomFFmpeg opens an output: which container it picks, which streams it adds, how it
 * fills their encoder contexts and what it leaves behind when it refuses. A test sets fields or
 * options on the engine, calls OpenOutputFile, then reads the engine's tables, indexed by output
 * file and then by stream. Settings come first because opening uses many of them up: a codec name
 * is empty afterwards, while VideoDisable stays for the next output. Tests that walk a case table
 * call Fresh in each round, except the one that needs an earlier output to survive several
 * failures.
 */
#include "binding/LibAV.h"
#include "engine/FFmpeg.h"
#include "tests/support/TestMedia.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace vidmorph;
using vidmorph::test::MediaPath;

namespace {

// Makes the scratch folder on demand, which does nothing when it exists. The file itself is
// neither created nor removed, so one from an earlier run may still lie there.
std::string OutputPath(const std::string& name)
{
    const std::filesystem::path folder = std::filesystem::path(VIDMORPH_TEST_BINARY_DIR) / "output_file_scratch";
    std::filesystem::create_directories(folder);
    return (folder / name).string();
}

std::vector<AVMediaType> StreamKinds(const AVFormatContext* context)
{
    std::vector<AVMediaType> kinds;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        kinds.push_back(context->streams[i]->codecpar->codec_type);
    return kinds;
}

// Flags of 0 match the whole key without regard to case. A missing key gives a marker text, so a
// test can tell it from a key with an empty value.
std::string MetadataValue(const AVDictionary* dictionary, const char* key)
{
    const AVDictionaryEntry* entry = lib::av_dict_get(dictionary, key, nullptr, 0);
    return entry ? entry->value : "<none>";
}

class OutputFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(LoadLibAV("", true)) << LibAVLoadError(); }

    void SetUp() override { Fresh(); }

    // Besides SetUp, tests call this at the head of a case, so that an option, count or output
    // left by one case cannot decide the next.
    void Fresh()
    {
        engine.Reset();
        engine.Verbose = -1;
    }

    void OpenInput(const char* name) { ASSERT_TRUE(engine.OpenInputFile(MediaPath(name))) << engine.LastError; }

    // The pointer is borrowed: the engine's table keeps ownership, and it is null where no encoder
    // was made. Do not use it after the engine is reset or closed.
    AVCodecContext* Encoder(int file, int stream) { return engine.OutputCodecContexts[file][stream].get(); }

    TCustomFFmpeg engine;
};

// The search for a clashing filter ignores case and also looks behind a comma: Scale=320:240 and
// hflip,TRANSPOSE=1 are refused with padding, while hflip alone keeps the frame size and passes. A
// resizing filter without padding opens too.
TEST_F(OutputFileTest, CropAndPadOptionsAgainstFilters)
{
    const std::string crop = "Cannot enable crop options and filters at the same time.";
    const std::string pad = "Cannot enable pad options and the filters which resize frame at the same time. "
                            "(crop, rotate, scale, transpose, etc.)";
    const struct {
        const char* filters;
        int cropTop;
        int padTop;
        std::string message; // empty: the output opens
    } cases[] = {
        {"crop=100:100:0:0", 10, 0, crop},
        {"hflip", 0, 8, ""},
        {"Scale=320:240", 0, 8, pad},
        {"hflip,TRANSPOSE=1", 0, 8, pad},
        {"hflip, scale=320:240", 0, 8, ""}, // the blank hides the filter name
        {"scale=320:240", 0, 0, ""},
        {"", 10, 8, ""},
    };
    for (const auto& c : cases) {
        Fresh();
        engine.VideoFilters = c.filters;
        engine.CropTop = c.cropTop;
        engine.PadTop = c.padTop;
        engine.FrameWidth = 320;
        engine.FrameHeight = 240;
        // Set so that a refusal can be seen to clear it: a forced format must not carry over to
        // the next output.
        engine.ForcedOutputFormat = lib::av_guess_format("avi", nullptr, nullptr);
        const bool opened = engine.OpenOutputFile(OutputPath("filters.avi"));
        EXPECT_EQ(opened, c.message.empty()) << c.filters << " " << engine.LastError;
        if (!c.message.empty()) {
            EXPECT_EQ(engine.LastError, c.message) << c.filters;
            EXPECT_EQ(engine.OutputFileCount, 0);
            EXPECT_EQ(engine.ForcedOutputFormat, nullptr);
        } else {
            EXPECT_EQ(engine.UseVideoFilters, *c.filters != '\0');
        }
    }
}

TEST_F(OutputFileTest, FormatIsGuessedFromTheName)
{
    const struct {
        const char* name;
        const char* format; // null: no format fits
    } cases[] = {{"out.mp4", "mp4"}, {"out.mkv", "matroska"}, {"out.mpg", "mpeg"}, {"out.xyz", nullptr}};
    for (const auto& c : cases) {
        Fresh();
        const std::string path = OutputPath(c.name);
        const bool opened = engine.OpenOutputFile(path);
        EXPECT_EQ(opened, c.format != nullptr) << c.name;
        if (c.format) {
            EXPECT_STREQ(engine.OutputFiles[0]->oformat->name, c.format);
            EXPECT_EQ(engine.OutputFileCount, 1);
        } else {
            EXPECT_EQ(engine.LastError, "Unable to find a suitable output format for '" + path + "'");
            EXPECT_EQ(engine.OutputFileCount, 0);
        }
    }
}

// With no input open, the container alone decides, so MP4 gets video and audio. With an input, a
// kind must also be present there and not be disabled. Naming mpeg4 does not bring video to an
// input that has only sound.
TEST_F(OutputFileTest, MediaKindsFollowTheFormatTheInputsAndTheDisableFlags)
{
    const struct {
        const char* input; // null: no input open
        int videoDisable;
        const char* videoCodec;
        std::vector<AVMediaType> kinds;
    } cases[] = {
        {nullptr, 0, "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
        {test::kMp3Tone, 0, "", {AVMEDIA_TYPE_AUDIO}},
        {test::kMp3Tone, 0, "mpeg4", {AVMEDIA_TYPE_AUDIO}},
        {test::kMp4H264Aac, 1, "", {AVMEDIA_TYPE_AUDIO}},
        {test::kMp4H264Aac, 0, "", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
    };
    for (const auto& c : cases) {
        Fresh();
        if (c.input)
            OpenInput(c.input);
        engine.VideoDisable = c.videoDisable;
        engine.VideoCodecName = c.videoCodec;
        ASSERT_TRUE(engine.OpenOutputFile(OutputPath("kinds.mp4"))) << engine.LastError;
        EXPECT_EQ(StreamKinds(engine.OutputFiles[0].get()), c.kinds) << (c.input ? c.input : "no input");
        // A kind without a stream keeps its per-stream options for the next output.
        EXPECT_EQ(engine.VideoDisable, c.videoDisable);
    }
}

// The PSP's muxer refuses audio without video: such an output is a plain
// MP4. Cover art is no video.
TEST_F(OutputFileTest, PspOutputOfAudioAloneIsPlainMp4)
{
    const struct {
        std::string input;
        const char* format;
        std::vector<AVMediaType> kinds;
    } cases[] = {
        {MediaPath(test::kMp4H264Aac), "psp", {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
        {MediaPath(test::kMp3Tone), "mp4", {AVMEDIA_TYPE_AUDIO}},
        {test::GstMediaPath("cover_art.mp3"), "mp4", {AVMEDIA_TYPE_AUDIO}},
    };
    for (const auto& c : cases) {
        Fresh();
        ASSERT_TRUE(engine.OpenInputFile(c.input)) << engine.LastError;
        // The input is opened first, because whether psp can stay or turns into mp4 depends on the
        // input's streams.
        engine.SetOption("f", "psp");
        ASSERT_TRUE(engine.OpenOutputFile(OutputPath("psp.mp4"))) << engine.LastError;
        EXPECT_STREQ(engine.OutputFiles[0]->oformat->name, c.format) << c.input;
        EXPECT_EQ(StreamKinds(engine.OutputFiles[0].get()), c.kinds) << c.input;
    }
}

// Two outputs from one setting: the second file must also lack video without the flag being set
// again.
TEST_F(OutputFileTest, DisabledVideoStaysDisabledForTheNextOutput)
{
    OpenInput(test::kMp4H264Aac);
    engine.VideoDisable = 1;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("vn1.mp4"))) << engine.LastError;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("vn2.mkv"))) << engine.LastError;
    EXPECT_EQ(StreamKinds(engine.OutputFiles[1].get()), std::vector<AVMediaType> {AVMEDIA_TYPE_AUDIO});
    EXPECT_EQ(engine.VideoDisable, 1);
    EXPECT_EQ(engine.OutputFileCount, 2);
}

// MPEG-1 takes its eight standard rates (15 fps is unofficial), MPEG-4 a
// time base of 16 bits, others any rate.
TEST_F(OutputFileTest, FrameRateIsTheNearestTheEncoderSupports)
{
    // The time base is the inverse of the rate. MPEG-1 at 29 fps picks 30000/1001, about 29.97 and
    // so 0.97 away, over 30, which is 1 away. MPEG-4 cannot hold 90000/2999, as 90000 needs more
    // than 16 bits, so it takes 62991/2099; both are about 30.01. The msmpeg4 row keeps that rate
    // unchanged.
    const struct {
        const char* codec;
        AVRational rate;
        AVRational timeBase;
    } cases[] = {
        {"mpeg1video", {30000, 1001}, {1001, 30000}},
        {"mpeg1video", {29, 1}, {1001, 30000}},
        {"mpeg1video", {31, 1}, {1, 30}},
        {"mpeg1video", {25, 1}, {1, 25}},
        {"mpeg1video", {0, 0}, {1, 25}}, // no rate given
        {"mpeg1video", {15, 1}, {1001, 24000}},
        {"mpeg1video", {90000, 2999}, {1, 30}},
        {"mpeg4", {90000, 2999}, {2099, 62991}},
        {"mpeg4", {500000, 33333}, {4368, 65521}},
        {"mpeg4", {78125, 417}, {337, 63137}},
        {"mpeg4", {30000, 1001}, {1001, 30000}},
        {"msmpeg4", {90000, 2999}, {2999, 90000}},
    };
    for (const auto& c : cases) {
        Fresh();
        engine.VideoCodecName = c.codec;
        engine.FrameRate = c.rate;
        engine.FrameWidth = 352;
        engine.FrameHeight = 288;
        ASSERT_TRUE(engine.OpenOutputFile(OutputPath("rate.avi"))) << engine.LastError;
        const AVCodecContext* encoder = Encoder(0, 0);
        EXPECT_EQ(encoder->time_base.num, c.timeBase.num) << c.codec << " " << c.rate.num << "/" << c.rate.den;
        EXPECT_EQ(encoder->time_base.den, c.timeBase.den) << c.codec << " " << c.rate.num << "/" << c.rate.den;
    }
}

TEST_F(OutputFileTest, VideoEncoderContextIsConfiguredButNotOpened)
{
    engine.VideoCodecName = "mpeg4";
    engine.FrameWidth = 320;
    engine.FrameHeight = 240;
    engine.PadTop = engine.PadBottom = 8;
    engine.FrameAspectRatio = 4.0f / 3.0f;
    engine.FramePixFmt = AV_PIX_FMT_RGB24; // not an mpeg4 input format
    engine.VideoQScale = 3;
    engine.DoPass = 2;
    engine.VideoBitstreamFilters.Filters = {"dump_extra"};
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("video.mp4"))) << engine.LastError;
    const AVCodecContext* encoder = Encoder(0, 0);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(encoder->width, 320);
    // 240 lines plus 8 above and 8 below: the encoder sees the padded frame.
    EXPECT_EQ(encoder->height, 256);
    EXPECT_EQ(encoder->pix_fmt, AV_PIX_FMT_YUV420P);
    // The 4:3 shape is that of the padded picture: 4/3 times 256/320 is 16/15. With the unpadded
    // height of 240 it would be 1/1.
    EXPECT_EQ(encoder->sample_aspect_ratio.num, 16);
    EXPECT_EQ(encoder->sample_aspect_ratio.den, 15);
    EXPECT_TRUE(encoder->flags & AV_CODEC_FLAG_GLOBAL_HEADER); // mp4 wants global headers
    EXPECT_TRUE(encoder->flags & AV_CODEC_FLAG_QSCALE);
    EXPECT_TRUE(encoder->flags & AV_CODEC_FLAG_PASS2);
    // The fixed quantiser is kept in lambda units, hence the factor.
    EXPECT_EQ(encoder->global_quality, 3 * FF_QP2LAMBDA);
    EXPECT_EQ(encoder->rc_initial_buffer_occupancy, encoder->rc_buffer_size * 3 / 4);
    // The filter list moves to the slot of this file and stream. The engine's field is emptied,
    // like the codec name, so neither reaches the next stream by accident.
    EXPECT_EQ(engine.BitstreamFilters[0][0].Filters, std::vector<std::string> {"dump_extra"});
    EXPECT_TRUE(engine.VideoBitstreamFilters.Filters.empty());
    EXPECT_TRUE(engine.VideoCodecName.empty());
    EXPECT_EQ(engine.OutputFiles[0]->streams[0]->codecpar->width, 320);
}

// An entry is a start, an end and a third number, with a slash between entries. A positive third
// number is the quantiser, with factor 1. A negative one is a percentage for the factor: -200
// gives quantiser 0 and factor 2.0, and -50 gives 0.5. A missing third number, a wrong separator
// and a slash with no entry after it are refused.
TEST_F(OutputFileTest, RateControlOverrideText)
{
    const struct {
        const char* text;
        std::vector<RcOverride> entries; // empty: the text is refused
    } cases[] = {
        {"10,20,-200", {{10, 20, 0, 2.0f}}},
        {"0,100,20/101,200,-50", {{0, 100, 20, 1.0f}, {101, 200, 0, 0.5f}}},
        {"10,20", {}},
        {"10;x,20", {}},
        {"1,2,3/", {}},
    };
    for (const auto& c : cases) {
        Fresh();
        engine.VideoCodecName = "mpeg4";
        engine.FrameWidth = 320;
        engine.FrameHeight = 240;
        engine.VideoRcOverride = c.text;
        const bool opened = engine.OpenOutputFile(OutputPath("rc.avi"));
        // Fatal, because after an unexpected refusal there is no encoder to read below.
        ASSERT_EQ(opened, !c.entries.empty()) << c.text << " " << engine.LastError;
        if (!opened) {
            EXPECT_EQ(engine.LastError, "new_video_stream fail: error parsing rc_override");
            EXPECT_EQ(engine.OutputFileCount, 0);
            continue;
        }
        const AVCodecContext* encoder = Encoder(0, 0);
        ASSERT_EQ(encoder->rc_override_count, static_cast<int>(c.entries.size())) << c.text;
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(encoder->rc_override[i].start_frame, c.entries[i].start_frame);
            EXPECT_EQ(encoder->rc_override[i].end_frame, c.entries[i].end_frame);
            EXPECT_EQ(encoder->rc_override[i].qscale, c.entries[i].qscale);
            EXPECT_FLOAT_EQ(encoder->rc_override[i].quality_factor, c.entries[i].quality_factor);
        }
    }
}

TEST_F(OutputFileTest, AudioStreamGetsLayoutFormatRateAndLanguage)
{
    engine.AudioCodecName = "aac";
    engine.AudioChannels = 1;
    engine.AudioSampleRate = 22050;
    engine.AudioSampleFmt = AV_SAMPLE_FMT_S16; // aac takes planar float only
    engine.AudioLanguage = "english";
    // Leaves audio as the only stream, so that it is found at index 0.
    engine.VideoDisable = 1;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("audio.mp4"))) << engine.LastError;
    const AVCodecContext* encoder = Encoder(0, 0);
    ASSERT_NE(encoder, nullptr);
    EXPECT_EQ(encoder->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(encoder->sample_fmt, AV_SAMPLE_FMT_FLTP);
    EXPECT_EQ(encoder->ch_layout.nb_channels, 1);
    // Native order means that the single channel has a named place in the layout and is not just a
    // count.
    EXPECT_EQ(encoder->ch_layout.order, AV_CHANNEL_ORDER_NATIVE);
    EXPECT_EQ(encoder->sample_rate, 22050);
    EXPECT_EQ(encoder->time_base.den, 22050);
    EXPECT_EQ(MetadataValue(engine.OutputFiles[0]->streams[0]->metadata, "language"), "eng");
    EXPECT_TRUE(engine.AudioLanguage.empty());
    EXPECT_TRUE(engine.AudioCodecName.empty());
}

// libfaac and nosuchcodec are not known as encoders, while mpeg4 is one but makes video, so as an
// audio codec it gets a message of its own. The prefix tells which kind of stream failed.
TEST_F(OutputFileTest, EncoderNamesThatDoNotFitFail)
{
    const struct {
        const char* video;
        const char* audio;
        const char* message;
    } cases[] = {
        {"", "libfaac", "new_audio_stream fail: Unknown encoder 'libfaac'"},
        {"", "mpeg4", "new_audio_stream fail: Invalid encoder type 'mpeg4'"},
        {"nosuchcodec", "", "new_video_stream fail: Unknown encoder 'nosuchcodec'"},
    };
    for (const auto& c : cases) {
        Fresh();
        engine.VideoCodecName = c.video;
        engine.AudioCodecName = c.audio;
        engine.AudioLanguage = "ger";
        engine.ForcedOutputFormat = lib::av_guess_format("matroska", nullptr, nullptr);
        EXPECT_FALSE(engine.OpenOutputFile(OutputPath("names.mkv")));
        EXPECT_EQ(engine.LastError, c.message);
        EXPECT_EQ(engine.OutputFileCount, 0);
        EXPECT_EQ(engine.ForcedOutputFormat, nullptr);
        EXPECT_EQ(engine.OutputCodecContexts[0][0], nullptr);
    }
}

TEST_F(OutputFileTest, ContainerMetadataUsesTodaysKeys)
{
    engine.Title = "A title";
    engine.Author = "Someone";
    // Longer than the engine keeps: 40 characters come back as 31.
    engine.Genre = std::string(40, 'g');
    engine.Year = 2009;
    engine.Track = 7;
    // Seconds since the start of 1970: 86400 is one day, hence the second of January below.
    engine.RecTimestamp = 86400;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("tags.mkv"))) << engine.LastError;
    const AVDictionary* metadata = engine.OutputFiles[0]->metadata;
    EXPECT_EQ(MetadataValue(metadata, "title"), "A title");
    EXPECT_EQ(MetadataValue(metadata, "artist"), "Someone");
    EXPECT_EQ(MetadataValue(metadata, "genre"), std::string(31, 'g'));
    EXPECT_EQ(MetadataValue(metadata, "date"), "2009");
    EXPECT_EQ(MetadataValue(metadata, "track"), "7");
    EXPECT_EQ(MetadataValue(metadata, "creation_time"), "1970-01-02T00:00:00.000000Z");
    EXPECT_EQ(MetadataValue(metadata, "comment"), "<none>");
}

// A folder that went away, a file where the folder was, a place no one may
// write: each says the system's reason, as a full disk does.
TEST_F(OutputFileTest, AnOutputThatCannotBeCreatedFailsWithTheReasonAndLeavesTheTable)
{
    // This output holds slot 0 for the whole test. The engine is not reset between the cases, so
    // each failure can be seen to leave the count at 1 and slot 1 empty.
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("first.mkv"))) << engine.LastError;
    const std::string notFolder = OutputPath("plain_file");
    // The stream is a temporary that closes at the end of the statement, so the file is on disk
    // before a path treats it as a folder.
    std::ofstream(notFolder) << "x";
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {OutputPath("no_such_folder/out.mkv"), "No such file or directory"},
        {notFolder + "/out.mkv", "Not a directory"},
        // Closed to writing even for the superuser (denied, or mounted read-only).
        {"/sys/out.mkv", nullptr},
    };
    for (const auto& c : cases) {
        engine.ForcedOutputFormat = lib::av_guess_format("matroska", nullptr, nullptr);
        EXPECT_FALSE(engine.OpenOutputFile(c.path));
        const std::string prefix = "Could not open '" + c.path + "': ";
        EXPECT_TRUE(engine.LastError.starts_with(prefix)) << engine.LastError;
        if (c.reason)
            EXPECT_EQ(engine.LastError, prefix + c.reason);
        else
            EXPECT_GT(engine.LastError.size(), prefix.size()) << "a reason";
        EXPECT_EQ(engine.OutputFileCount, 1);
        EXPECT_EQ(engine.OutputFiles[1], nullptr);
        EXPECT_EQ(engine.OutputCodecContexts[1][0], nullptr);
        EXPECT_EQ(engine.ForcedOutputFormat, nullptr);
    }
}

// Delays are given in seconds and stored as text in microseconds: 0.5 becomes 500000. 0.7f is
// slightly below 0.7, about 0.69999999, and the product is cut, not rounded, which gives 699999.
TEST_F(OutputFileTest, MuxerOptionsWaitForTheHeader)
{
    engine.MuxPreload = 0.5f;
    engine.MuxMaxDelay = 0.7f;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("mux.mpg"))) << engine.LastError;
    const AVDictionary* options = engine.OutputFileOptions[0].get();
    EXPECT_EQ(MetadataValue(options, "preload"), "500000");
    EXPECT_EQ(MetadataValue(options, "max_delay"), "699999");
}

TEST_F(OutputFileTest, EmptyOutputIsRemovedWhenTheEngineCloses)
{
    const std::string path = OutputPath("empty.mkv");
    ASSERT_TRUE(engine.OpenOutputFile(path)) << engine.LastError;
    // While open, the output lives under its temporary name, and the wanted name does not appear
    // yet.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(TemporaryOutputName(path)));
    engine.CloseAll();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(TemporaryOutputName(path)));
    EXPECT_EQ(engine.OutputCodecContexts[0][0], nullptr);
}

// newaudio and newvideo add a stream to the output opened last and take the codec named before
// them, so acodec and vcodec must come first.
TEST_F(OutputFileTest, NewStreamOnTheLastOutputFile)
{
    try {
        engine.SetOption("newaudio", "");
        FAIL() << "a stream needs an output file";
    } catch (const FFMpegException& e) {
        EXPECT_STREQ(e.what(), "At least one output file must be specified");
    }
    // Both files open with one audio stream, so the added ones get indexes 1 and 2 in the second
    // file. newvideo works although video is disabled here.
    engine.VideoDisable = 1;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("first.avi"))) << engine.LastError;
    ASSERT_TRUE(engine.OpenOutputFile(OutputPath("second.avi"))) << engine.LastError;
    engine.SetOption("acodec", "mp2");
    engine.SetOption("newaudio", "");
    engine.SetOption("vcodec", "mpeg4");
    engine.SetOption("newvideo", "");
    EXPECT_EQ(StreamKinds(engine.OutputFiles[1].get()),
        (std::vector<AVMediaType> {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO}));
    ASSERT_NE(Encoder(1, 1), nullptr);
    EXPECT_EQ(Encoder(1, 1)->codec_id, AV_CODEC_ID_MP2);
    EXPECT_EQ(Encoder(1, 2)->codec_id, AV_CODEC_ID_MPEG4);
    EXPECT_EQ(Encoder(0, 1), nullptr);
}

} // namespace
