// The "Same as Source" presets copy every stream as it is into Matroska or
// MP4: from files whose muxers left timestamps out or let them overlap, and
// from files with several sounds and subtitles, all of which a remux keeps.
// Outputs are read back by our reader, by mediainfo and by GStreamer.
#include "tests/support/MediaInfo.h"
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* CopyToMkv = "MKV Same as Source, No Re-encoding (*.mkv)";
constexpr const char* CopyToMp4 = "MP4 Same as Source, No Re-encoding (*.mp4)";

struct TRun {
    int Status = -1;
    std::string Out;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

TRun Shell(const std::string& command)
{
    TRun run;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    char buffer[4096];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()))
        run.Out += buffer;
    const int status = ::pclose(pipe.release());
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TRun Cli(const std::string& args)
{
    return Shell(Quoted(VIDMORPH_CLI_PATH) + " --settings " + Quoted(VIDMORPH_SHIPPED_SETTINGS) + " " + args);
}

// GStreamer plays the file and finds every numbered picture once, in order,
// evenly timed (tests/support/gst-continuity.sh).
TRun PlayThroughGStreamer(const std::string& file, int frames)
{
    return Shell(std::string(VIDMORPH_GST_CONTINUITY) + " --frames " + std::to_string(frames) + " " + Quoted(file));
}

std::string OnlyFileIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    return files.size() == 1 ? files.front().string() : std::string();
}

class CliCopy : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::path(VIDMORPH_TEST_BINARY_DIR) / ("copy_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The output of the preset on the fixture, in a folder of its own; empty
    // when the conversion failed.
    std::string Convert(const char* fixture, const char* preset, const std::string& options = {})
    {
        const fs::path folder = dir / (std::string(fixture) + "." + (preset == CopyToMkv ? "mkv" : "mp4"));
        fs::create_directories(folder);
        const TRun run = Cli("--preset " + Quoted(preset) + " --out " + Quoted(folder) + " " + options + " "
            + Quoted(GstMediaPath(fixture)));
        EXPECT_EQ(run.Status, 0) << run.Out;
        return run.Status == 0 ? OnlyFileIn(folder) : std::string();
    }

    fs::path dir;
};

// Packets that carry no time (the pictures shown later than they are
// decoded, in AVI with B-frames, and in a program stream stamped every third
// picture) take it from their stream: every picture comes once, in order,
// at its time, and the interlaced MPEG-2 of a transport stream goes in with
// the tag of its new container.
TEST_F(CliCopy, EveryPictureKeepsItsTime)
{
    const char* const fixtures[] = {kGstSyncMpeg4Mp3Avi, kGstSyncMpeg2SparseTimes, kGstSyncMpeg2InterlacedTs};
    for (const char* fixture : fixtures) {
        const TSyncMeasure source = MeasureSync(GstMediaPath(fixture));
        for (const char* preset : {CopyToMkv, CopyToMp4}) {
            SCOPED_TRACE(std::string(fixture) + " through " + preset);
            const std::string output = Convert(fixture, preset);
            if (output.empty())
                continue;
            const TSyncMeasure copied = MeasureSync(output);
            SCOPED_TRACE("source " + Describe(source) + ", output " + Describe(copied));
            EXPECT_EQ(copied.VideoFrames, 100);
            EXPECT_EQ(copied.OutOfOrderFrames(), 0);
            EXPECT_NEAR(copied.VideoDuration, 4.0, 0.041);
            ASSERT_TRUE(source.AvOffset && copied.AvOffset);
            EXPECT_NEAR(*copied.AvOffset, *source.AvOffset, 0.041);
            // mediainfo counts an MP4 track that starts late from zero, its own pictures apart.
            const std::string counted = MediaInfo(output, "Video;%Source_FrameCount%");
            EXPECT_EQ(counted.empty() ? MediaInfo(output, "Video;%FrameCount%") : counted, "100");
            const TRun played = PlayThroughGStreamer(output, 100);
            EXPECT_EQ(played.Status, 0) << played.Out;
            if (fixture == kGstSyncMpeg2InterlacedTs) {
                EXPECT_EQ(MediaInfo(output, "Video;%ScanType%"), "Interlaced");
            }
        }
    }
}

// Three recordings joined where each starts at the last picture of the one
// before, and whose sound overlaps there: MP4 takes no two pictures at one
// decoding time, so the later one goes in just after it.
TEST_F(CliCopy, AJoinWithOverlappingTimesIsCopied)
{
    for (const char* preset : {CopyToMp4, CopyToMkv}) {
        SCOPED_TRACE(preset);
        const std::string output = Convert(kGstSyncJoinedOverlap, preset);
        if (output.empty())
            continue;
        const TSyncMeasure copied = MeasureSync(output);
        SCOPED_TRACE(Describe(copied));
        EXPECT_EQ(copied.VideoFrames, 150);
        EXPECT_NEAR(copied.VideoDuration, 5.92, 0.041);
        const std::optional<double> independent = MediainfoSeconds(output, "Video");
        ASSERT_TRUE(independent.has_value());
        EXPECT_NEAR(*independent, 5.92, 0.041);
        // Matroska stores no count: mediainfo derives one from the duration.
        if (preset == CopyToMp4) {
            EXPECT_EQ(MediaInfo(output, "Video;%FrameCount%"), "150");
        }
        EXPECT_EQ(MediaInfo(output, "General;%AudioCount%"), "1");
    }
}

// The same file planned for a cluster in four parts: its parts would count
// pictures that share a time as frames of their own and not add up to the
// whole, so it is planned whole, and its output verifies.
TEST_F(CliCopy, AJoinWithOverlappingTimesPlannedInPartsVerifies)
{
    const fs::path manifest = dir / "m.json";
    const TRun plan = Cli("--plan " + Quoted(manifest) + " --preset 'MP4 MPEG-4 AVC Video (*.mp4)' --segments 4 --out "
        + Quoted(dir) + " " + Quoted(GstMediaPath(kGstSyncJoinedOverlap)));
    ASSERT_EQ(plan.Status, 0) << plan.Out;
    for (const char* which : {"", " --joins"}) {
        const TRun indices = Cli("--indices " + Quoted(manifest) + which);
        std::istringstream lines(indices.Out);
        for (std::string index; std::getline(lines, index);) {
            const TRun run = Cli("--run " + Quoted(manifest) + " --index " + index);
            EXPECT_EQ(run.Status, 0) << "entry " << index << ": " << run.Out;
        }
    }
    const TRun collect = Cli("--collect " + Quoted(manifest));
    EXPECT_EQ(collect.Status, 0) << collect.Out;
    EXPECT_EQ(collect.Out.find(" bad "), std::string::npos) << collect.Out;
    const std::string output = (dir / "sync_joined_overlap_(new).mp4").string();
    const TSyncMeasure converted = MeasureSync(output);
    SCOPED_TRACE(Describe(converted));
    EXPECT_NEAR(converted.VideoDuration, 5.92, 0.041);
    EXPECT_NEAR(converted.AudioDuration, 6.033, 0.05);
    const std::optional<double> independent = MediainfoSeconds(output, "Video");
    ASSERT_TRUE(independent.has_value());
    EXPECT_NEAR(*independent, 5.92, 0.041);
}

// Codecs of every stream of a kind, and the times of the subtitles that
// show a text (MP4 muxers write empty samples between them).
struct TStreams {
    std::vector<std::string> Audio;
    std::vector<std::string> Subtitles;
    std::vector<double> CueStarts;
};

TStreams ReadStreams(const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context, avformat_close_input);
    avformat_find_stream_info(context, nullptr);
    TStreams streams;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            streams.Audio.emplace_back(avcodec_get_name(par->codec_id));
        else if (par->codec_type == AVMEDIA_TYPE_SUBTITLE)
            streams.Subtitles.emplace_back(avcodec_get_name(par->codec_id));
    }
    const int subtitles = av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (subtitles >= 0 && av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == subtitles && packet->size > 2)
            streams.CueStarts.push_back(packet->pts * av_q2d(context->streams[subtitles]->time_base));
        av_packet_unref(packet.get());
    }
    return streams;
}

// A remux keeps every sound as it is and the subtitles: copied where the
// container holds their codec, else converted to its own text format, which
// needs no more than the libraries a copy loads.
TEST_F(CliCopy, EverySoundAndTheTimedTextAreKept)
{
    const struct {
        const char* Preset;
        const char* Subtitles;
    } cases[] = {{CopyToMkv, "ass"}, {CopyToMp4, "mov_text"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Preset);
        const std::string output = Convert(kGstSyncThreeAudioText, c.Preset);
        if (output.empty())
            continue;
        const TStreams read = ReadStreams(output);
        EXPECT_EQ(read.Audio, (std::vector<std::string> {"aac", "aac", "mp3"}));
        EXPECT_EQ(read.Subtitles, std::vector<std::string> {c.Subtitles});
        ASSERT_EQ(read.CueStarts.size(), 3u);
        EXPECT_NEAR(read.CueStarts[0], 0.5, 0.001);
        EXPECT_NEAR(read.CueStarts[1], 1.8, 0.001);
        EXPECT_NEAR(read.CueStarts[2], 3.0, 0.001);
        EXPECT_EQ(MediaInfo(output, "General;%VideoCount% %AudioCount% %TextCount%"), "1 3 1");
        for (int sound = 0; sound < 3; ++sound) {
            const TSyncMeasure copied = MeasureSync(output, sound);
            SCOPED_TRACE("sound " + std::to_string(sound) + ": " + Describe(copied));
            ASSERT_TRUE(copied.AvOffset.has_value());
            EXPECT_NEAR(*copied.AvOffset, *MeasureSync(GstMediaPath(kGstSyncThreeAudioText), sound).AvOffset, 0.001);
        }
    }
}

} // namespace
} // namespace vidmorph::test
