// Every preset of the shipped settings file converts the sync fixtures
// through vidmorph-cli as a user would, and the output keeps what a viewer
// notices: its length, its frames, and the beep with its flash. The source
// is measured by the same reader, so each expectation is the source's own.
// The output also has the codecs the preset promises, and the pictures its
// devices can show. The design's presets try every fixture; the later ones
// a subset that still holds each kind of source, to keep the suite's time.
#include "app/presets/IniFile.h"
#include "app/presets/VideoFormats.h"
#include "tests/support/MediaInfo.h"
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace vidmorph::test {
namespace {

namespace fs = std::filesystem;

const char* const Fixtures[] = {
    kGstSyncX264Aac,
    kGstSyncConcat,
    kGstSyncTheoraVorbis,
    kGstSyncX264VorbisMkv,
    kGstSyncVp8VorbisWebm,
    kGstSyncMjpegPcmAvi,
    kGstSyncMpeg4Mp3Avi,
    kGstSyncMpeg2Mp2Ps,
    kGstSyncX264AacTs,
    kGstSyncX264Mp3Flv,
    kGstSyncOddRate,
    kGstSyncVfr,
    kGstSyncLateAudio,
    kGstSyncEarlyAudio,
    kGstSyncAudioHole,
    kGstSyncVideoHole,
    kGstSyncVideoOnly,
    kGstSyncAudioOnly,
    kGstSyncX264444p10,
    kGstSyncTurned90,
    kGstSyncX264AacWrap,
    kGstSyncTheoraVorbisEmptySound,
    kGstSyncShortAudio,
};

// The presets after the design's: each kind of source once (B-frames,
// Theora, PCM in AVI, an odd rate, late audio, no audio, no video, 4:4:4
// 10-bit, a phone's film turned by its display matrix, a clock that wraps,
// sound whose times jump, sound that ends before the pictures).
const char* const NewPresetFixtures[] = {
    kGstSyncX264Aac,
    kGstSyncTheoraVorbis,
    kGstSyncMjpegPcmAvi,
    kGstSyncOddRate,
    kGstSyncLateAudio,
    kGstSyncVideoOnly,
    kGstSyncAudioOnly,
    kGstSyncX264444p10,
    kGstSyncTurned90,
    kGstSyncX264AacWrap,
    kGstSyncTheoraVorbisEmptySound,
    kGstSyncShortAudio,
};

// Files of other programs that every preset takes: MPEG and AVI pictures
// whose packets lack times, interlaced MPEG-2 in TS, a join whose times
// overlap (asked to run in parts, which it does not), three sounds with
// timed text, and 5.1 sound beeping in the centre channel alone.
const char* const EveryPresetFixtures[] = {
    kGstSyncMpeg4Mp3Avi,
    kGstSyncMpeg2SparseTimes,
    kGstSyncMpeg2InterlacedTs,
    kGstSyncJoinedOverlap,
    kGstSyncThreeAudioText,
    kGstSyncCentre51,
};

constexpr int DesignPresetCount = 18;

// The file whose measure a fixture's output must keep: the one it was
// remuxed from where our reader, which times sound by its packets, cannot
// measure the fixture itself.
std::string ReferenceOf(const std::string& fixture)
{
    return GstMediaPath(fixture == kGstSyncTheoraVorbisEmptySound ? kGstSyncTheoraVorbis : fixture.c_str());
}

const TIniFile& Settings()
{
    static const TIniFile settings(VIDMORPH_SETTINGS_PATH);
    return settings;
}

// An empty folder of the table's own for one case.
fs::path FreshFolder(const std::string& name)
{
    const fs::path folder = fs::path(VIDMORPH_TEST_BINARY_DIR) / "preset_table" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

using TCase = std::tuple<const char*, int>;

// As many presets as the shipped file holds, so a preset added there is tried too.
std::vector<TCase> Cases()
{
    std::vector<TCase> cases;
    const int count = static_cast<int>(ReadPresetTitles(Settings()).size());
    for (int preset = 0; preset < count; ++preset) {
        const bool design = preset < DesignPresetCount;
        std::vector<const char*> fixtures = design ? std::vector<const char*>(std::begin(Fixtures), std::end(Fixtures))
                                                   : std::vector<const char*>(std::begin(NewPresetFixtures), std::end(NewPresetFixtures));
        for (const char* fixture : EveryPresetFixtures)
            if (std::find(fixtures.begin(), fixtures.end(), fixture) == fixtures.end())
                fixtures.push_back(fixture);
        for (const char* fixture : fixtures)
            cases.emplace_back(fixture, preset);
    }
    return cases;
}

struct TRun {
    int ExitCode = -1;
    std::string Output;
};

std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// What a shell command prints on both outputs, and how it ended.
TRun RunShell(std::string command)
{
    command += " 2>&1";
    TRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start " + command);
    std::array<char, 4096> chunk {};
    size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
        run.Output.append(chunk.data(), got);
    const int status = pclose(pipe);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TRun RunCli(const std::vector<std::string>& args)
{
    std::string command = Quoted(VIDMORPH_CLI_PATH);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
    return RunShell(command);
}

// The shipped preset's conversion of the source into the folder.
TRun ConvertWithPreset(int presetIndex, const fs::path& folder, const std::string& sourcePath)
{
    return RunCli({"--settings", VIDMORPH_SETTINGS_PATH, "--preset", std::to_string(presetIndex), "--out",
        folder.string(), "--log-level", "error", sourcePath});
}

// The one file a conversion left in its folder.
std::string OnlyFileIn(const fs::path& folder)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file())
            files.push_back(entry.path());
    if (files.size() != 1)
        throw std::runtime_error(std::to_string(files.size()) + " files in " + folder.string());
    return files.front().string();
}

// The rate the preset names, if it names one rather than keeping the source's.
std::optional<double> PresetRate(const TVideoFormats& preset)
{
    if (preset.Framerate.empty() || !std::isdigit(static_cast<unsigned char>(preset.Framerate.front())))
        return std::nullopt;
    return std::stod(preset.Framerate);
}

// The first stream of each kind as our libraries read it: codec and picture format.
struct TStreamCodecs {
    AVCodecID Video = AV_CODEC_ID_NONE;
    AVCodecID Audio = AV_CODEC_ID_NONE;
    int PixelFormat = -1;
};

TStreamCodecs ReadCodecs(const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context, avformat_close_input);
    avformat_find_stream_info(context, nullptr);
    TStreamCodecs codecs;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && codecs.Video == AV_CODEC_ID_NONE) {
            codecs.Video = parameters->codec_id;
            codecs.PixelFormat = parameters->format;
        } else if (parameters->codec_type == AVMEDIA_TYPE_AUDIO && codecs.Audio == AV_CODEC_ID_NONE) {
            codecs.Audio = parameters->codec_id;
        }
    }
    return codecs;
}

// The codec an encoder name (or "copy" of the source's) leads to.
AVCodecID PromisedCodec(const std::string& encoder, AVCodecID source)
{
    if (encoder == StreamCopyCode)
        return source;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str());
    return codec ? codec->id : AV_CODEC_ID_NONE;
}

TOutputOptions PresetRecord(const TVideoFormats& preset)
{
    TConvertChoices choices;
    choices.FrameSize = preset.FrameSize;
    choices.OutPath = "Same as source file";
    return GetOutputOptions(preset, choices, TSourceInfo { "/nowhere/clip.avi", "", 0, 0 });
}

// Codecs that MP4 cannot hold: a stream copy into it is refused with a message.
bool CopyIntoMp4Refused(const std::string& fixture)
{
    return fixture == kGstSyncTheoraVorbis || fixture == kGstSyncTheoraVorbisEmptySound || fixture == kGstSyncMjpegPcmAvi;
}

std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Codecs, picture format and profile: what the preset promises a device.
void ExpectPromisedPictures(const TVideoFormats& preset, const std::string& sourcePath, const std::string& outputPath)
{
    const TOutputOptions record = PresetRecord(preset);
    const TStreamCodecs source = ReadCodecs(sourcePath);
    const TStreamCodecs output = ReadCodecs(outputPath);
    if (record.DisableVideo || source.Video == AV_CODEC_ID_NONE) {
        EXPECT_EQ(output.Video, AV_CODEC_ID_NONE);
    } else if (!record.VideoCodec.empty()) {
        EXPECT_EQ(avcodec_get_name(output.Video), std::string(avcodec_get_name(PromisedCodec(record.VideoCodec, source.Video))));
    }
    if (source.Audio != AV_CODEC_ID_NONE && !record.AudioCodec.empty()) {
        // MP4 has one code for MPEG audio of every layer: our reader names it MP3.
        const AVCodecID promised = PromisedCodec(record.AudioCodec, source.Audio);
        const bool mpegAudioInMp4 = promised == AV_CODEC_ID_MP2 && output.Audio == AV_CODEC_ID_MP3
            && fs::path(outputPath).extension() == ".mp4";
        if (!mpegAudioInMp4) {
            EXPECT_EQ(avcodec_get_name(output.Audio), std::string(avcodec_get_name(promised)));
        }
    }
    if (output.Video == AV_CODEC_ID_NONE || preset.PixelFormat.empty())
        return;
    EXPECT_EQ(av_get_pix_fmt_name(static_cast<AVPixelFormat>(output.PixelFormat)), preset.PixelFormat);
    // Read again by a reader of its own, where it knows the codec's headers.
    const std::string chroma = MediaInfo(outputPath, "Video;%ChromaSubsampling%");
    const std::string depth = MediaInfo(outputPath, "Video;%BitDepth%");
    if (preset.PixelFormat == "yuv420p") {
        EXPECT_TRUE(chroma.empty() || chroma == "4:2:0") << "mediainfo reads " << chroma;
        EXPECT_TRUE(depth.empty() || depth == "8") << "mediainfo reads " << depth << " bits";
    }
    if (!preset.Profile.empty()) {
        EXPECT_TRUE(LowerCase(MediaInfo(outputPath, "Video;%Format_Profile%")).starts_with(preset.Profile + "@"))
            << "mediainfo reads the profile " << MediaInfo(outputPath, "Video;%Format_Profile%");
    }
}

// Whether GStreamer's type finding, which players built on it start with,
// recognises the file.
bool GstIdentifies(const std::string& path)
{
    const std::string command
        = "GST_DEBUG=0 gst-launch-1.0 -q filesrc location=" + Quoted(path) + " ! typefind ! fakesink >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Limits are inclusive: a difference of exactly one frame, computed in
// doubles, must not fail by rounding.
constexpr double Rounding = 1e-6;

class PresetTable : public ::testing::TestWithParam<TCase> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(PresetTable, OutputKeepsLengthFramesAndSync)
{
    const auto [fixture, presetIndex] = GetParam();
    const std::string sourcePath = GstMediaPath(fixture);
    const TVideoFormats preset = ReadVideoFormat(Settings(), presetIndex);
    const fs::path folder = FreshFolder(std::string(fixture) + "." + std::to_string(presetIndex));

    ASSERT_EQ(PresetProblem(preset, ReadPresetTitles(Settings())[static_cast<size_t>(presetIndex)]), "");

    const TSyncMeasure source = MeasureSync(ReferenceOf(fixture));
    std::vector<std::string> args {"--settings", VIDMORPH_SETTINGS_PATH, "--preset", std::to_string(presetIndex), "--out",
        folder.string(), "--log-level", "error", sourcePath};
    // Asked for parts: pictures that share a time keep the joined file whole.
    if (std::string(fixture) == kGstSyncJoinedOverlap)
        args.insert(args.begin(), {"--segments", "4"});
    const TRun run = RunCli(args);
    // A sound preset has nothing to make of a silent source, and says so.
    if (LowerCase(preset.VideoFormat) == NoStreamCode && !source.HasAudio) {
        EXPECT_NE(run.ExitCode, 0);
        EXPECT_NE(run.Output.find("the source has no sound to convert"), std::string::npos) << run.Output;
        return;
    }
    if (LowerCase(preset.VideoFormat) == StreamCopyCode && preset.FileType == ".mp4" && CopyIntoMp4Refused(fixture)) {
        EXPECT_NE(run.ExitCode, 0);
        EXPECT_NE(run.Output.find("cannot be copied into a mp4 file without converting it"), std::string::npos)
            << run.Output;
        return;
    }
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string outputPath = OnlyFileIn(folder);
    const TSyncMeasure output = MeasureSync(outputPath);
    SCOPED_TRACE("source " + Describe(source));
    SCOPED_TRACE("output " + Describe(output) + " in " + outputPath);
    ExpectPromisedPictures(preset, sourcePath, outputPath);
    EXPECT_TRUE(GstIdentifies(outputPath)) << "GStreamer cannot tell what kind of file it is";

    // A muxer that needs sound (the PSP's) gets silence beside a silent source.
    if (source.HasAudio) {
        EXPECT_TRUE(output.HasAudio);
    }
    if (!source.HasVideo || LowerCase(preset.VideoFormat) == NoStreamCode) {
        // Sound taken from a film keeps its place from the film's start, so
        // that it still fits the pictures; every beep stays where it was.
        const double fileStart = source.HasVideo ? std::min(source.VideoStart, source.AudioStart) : source.AudioStart;
        const double expected = source.AudioStart - fileStart + source.AudioDuration;
        // Lossy audio codecs add up to two of their frames of priming and padding.
        EXPECT_NEAR(output.AudioDuration, expected, std::max(0.05, 0.01 * expected) + Rounding);
        // MPEG program streams start their clock late: times count from the sound's start.
        ASSERT_EQ(output.Beeps.size(), source.Beeps.size());
        for (size_t i = 0; i < source.Beeps.size(); ++i)
            EXPECT_NEAR(output.Beeps[i] - output.AudioStart, source.Beeps[i] - fileStart, 0.05) << "beep " << i;
        return;
    }
    ASSERT_TRUE(output.HasVideo);
    // The rate the output declares is the one a player keeps; a preset that
    // names a rate must get it.
    const double rate = output.NominalRate;
    ASSERT_GT(rate, 0) << "the output declares no frame rate";
    if (const std::optional<double> wanted = PresetRate(preset)) {
        EXPECT_NEAR(rate, *wanted, 0.001 * *wanted) << "declared frame rate";
    }
    const double frame = 1 / rate;
    // AVI gives every stream frames from the file's start: video that starts
    // after the sound starts there with its first picture.
    const bool fromZero = fs::path(outputPath).extension() == ".avi";
    const double fileStart = source.HasAudio ? std::min(source.VideoStart, source.AudioStart) : source.VideoStart;
    const double expected = fromZero ? source.VideoStart - fileStart + source.VideoDuration : source.VideoDuration;
    EXPECT_NEAR(output.VideoDuration, expected, std::max(frame, 0.01 * expected) + Rounding);
    // A copy keeps the source's pictures, also where they share a time.
    if (LowerCase(preset.VideoFormat) == StreamCopyCode) {
        EXPECT_EQ(output.VideoFrames, source.VideoFrames);
    } else {
        EXPECT_NEAR(output.VideoFrames, output.VideoDuration * rate, 1.0 + Rounding) << "at " << rate << " fps";
    }
    if (fromZero && source.HasAudio && output.HasAudio) {
        // AVI cannot say where a sound ends within its last frame: the
        // encoder's padding may show, but no more than that frame.
        const double sound = source.AudioStart - fileStart + source.AudioDuration;
        EXPECT_LE(output.AudioStart + output.AudioDuration, sound + 0.03) << "where the sound ends";
    }
    EXPECT_LE(output.OutOfOrderFrames(), source.OutOfOrderFrames()) << "pictures shown after later ones";
    if (source.AvOffset) {
        ASSERT_TRUE(output.AvOffset.has_value()) << "no beep or no flash found";
        EXPECT_NEAR(*output.AvOffset, *source.AvOffset, frame + Rounding) << "beep minus flash, seconds";
    }
    // mediainfo reads no duration from Theora in Ogg: it gives the pictures
    // the file's, which is that of the sound where there is one (1 s for one
    // picture beside 1 s of sound). GStreamer decodes them.
    const bool ogg = MediaInfo(outputPath, "General;%Format%") == "Ogg";
    const std::optional<double> independent = ogg ? GstreamerVideoSeconds(outputPath) : MediainfoSeconds(outputPath, "Video");
    ASSERT_TRUE(independent.has_value()) << (ogg ? "GStreamer" : "mediainfo") << " finds no video";
    // As in the fixtures' own check: readers round the last frame differently,
    // and mediainfo counts a Matroska track that starts late from zero.
    const double tolerance = std::max(2 * frame, 0.02 * output.VideoDuration) + Rounding;
    EXPECT_TRUE(std::abs(*independent - output.VideoDuration) <= tolerance
        || std::abs(*independent - (output.VideoStart + output.VideoDuration)) <= tolerance)
        << (ogg ? "GStreamer" : "mediainfo") << " reads " << *independent << " s";
}

// The presets that keep every stream of the source.
std::vector<int> AllStreamsPresets()
{
    std::vector<int> presets;
    const int count = static_cast<int>(ReadPresetTitles(Settings()).size());
    for (int preset = 0; preset < count; ++preset)
        if (ReadVideoFormat(Settings(), preset).AllStreams == 1)
            presets.push_back(preset);
    return presets;
}

// Codecs of every stream of a kind, in file order.
std::vector<std::string> CodecsOf(AVFormatContext* context, AVMediaType type)
{
    std::vector<std::string> codecs;
    for (unsigned i = 0; i < context->nb_streams; ++i)
        if (context->streams[i]->codecpar->codec_type == type)
            codecs.emplace_back(avcodec_get_name(context->streams[i]->codecpar->codec_id));
    return codecs;
}

struct TCue {
    double Start = 0, End = 0;
};

// The audio codecs and the subtitle cues (seconds) of a file.
struct TStreamsRead {
    std::vector<std::string> AudioCodecs;
    std::vector<std::string> SubtitleCodecs;
    std::vector<TCue> Cues;
};

TStreamsRead ReadStreams(const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context, avformat_close_input);
    avformat_find_stream_info(context, nullptr);
    TStreamsRead read { CodecsOf(context, AVMEDIA_TYPE_AUDIO), CodecsOf(context, AVMEDIA_TYPE_SUBTITLE), {} };
    const int subtitles = av_find_best_stream(context, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (subtitles >= 0 && av_read_frame(context, packet.get()) >= 0) {
        // MP4 muxers fill the time between cues with empty timed-text samples (a bare length).
        if (packet->stream_index == subtitles && packet->size > 2) {
            const double unit = av_q2d(context->streams[subtitles]->time_base);
            read.Cues.push_back({packet->pts * unit, (packet->pts + packet->duration) * unit});
        }
        av_packet_unref(packet.get());
    }
    return read;
}

class AllStreamsPreset : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

// A film with two sounds (the second starting half a second in) and text
// subtitles: each sound encoded as the preset promises, beeping with the
// pictures and ending as in the source, the subtitles at their times, and
// mediainfo finding every stream with its length.
TEST_P(AllStreamsPreset, KeepsEverySoundAndTheSubtitles)
{
    const int presetIndex = GetParam();
    const std::string sourcePath = GstMediaPath(kGstSyncTwoAudioSrt);
    const TVideoFormats preset = ReadVideoFormat(Settings(), presetIndex);
    const fs::path folder = FreshFolder("all_streams." + std::to_string(presetIndex));
    const TRun run = ConvertWithPreset(presetIndex, folder, sourcePath);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string outputPath = OnlyFileIn(folder);

    const TStreamsRead source = ReadStreams(sourcePath);
    const TStreamsRead output = ReadStreams(outputPath);
    // Each sound encoded as the preset says, or copied where the preset
    // copies and its container holds the codec (MP4 takes no Vorbis).
    const std::string encoder = PresetRecord(preset).AudioCodec;
    std::vector<std::string> promised;
    std::vector<int> kept;
    for (size_t i = 0; i < source.AudioCodecs.size(); ++i) {
        const AVCodecID codec = avcodec_descriptor_get_by_name(source.AudioCodecs[i].c_str())->id;
        if (encoder == StreamCopyCode && avformat_query_codec(av_guess_format(nullptr, outputPath.c_str(), nullptr), codec,
                                             FF_COMPLIANCE_NORMAL) == 0)
            continue;
        promised.emplace_back(avcodec_get_name(PromisedCodec(encoder, codec)));
        kept.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(output.AudioCodecs, promised);
    EXPECT_EQ(MediaInfo(outputPath, "General;%VideoCount% %AudioCount% %TextCount%"),
        "1 " + std::to_string(promised.size()) + " 1");
    ASSERT_EQ(output.Cues.size(), source.Cues.size()) << "subtitles " << output.SubtitleCodecs.size();
    for (size_t i = 0; i < source.Cues.size(); ++i) {
        EXPECT_NEAR(output.Cues[i].Start, source.Cues[i].Start, 0.001) << "cue " << i;
        EXPECT_NEAR(output.Cues[i].End, source.Cues[i].End, 0.001) << "cue " << i;
    }

    std::istringstream durations(MediaInfo(outputPath, "Audio;%Duration% "));
    for (int sound = 0; sound < static_cast<int>(kept.size()); ++sound) {
        SCOPED_TRACE("audio stream " + std::to_string(sound));
        const TSyncMeasure from = MeasureSync(sourcePath, kept[static_cast<size_t>(sound)]);
        const TSyncMeasure to = MeasureSync(outputPath, sound);
        SCOPED_TRACE("source " + Describe(from) + ", output " + Describe(to));
        ASSERT_TRUE(from.AvOffset && to.AvOffset) << "no beep or no flash found";
        const double frame = 1 / to.NominalRate;
        EXPECT_NEAR(*to.AvOffset, *from.AvOffset, frame + Rounding) << "beep minus flash, seconds";
        EXPECT_EQ(to.Beeps.size(), from.Beeps.size());
        // A sound that starts late gets silence before it, as the first one
        // would: it ends where it ended, beside the same picture.
        EXPECT_NEAR(to.AudioStart + to.AudioDuration - to.VideoStart,
            from.AudioStart + from.AudioDuration - from.VideoStart, 0.05 + Rounding);
        // mediainfo counts a Matroska track that starts late from zero.
        double milliseconds = 0;
        ASSERT_TRUE(durations >> milliseconds) << "mediainfo reads no duration";
        const double independent = milliseconds / 1000;
        EXPECT_TRUE(std::abs(independent - to.AudioDuration) <= 0.05
            || std::abs(independent - (to.AudioStart + to.AudioDuration)) <= 0.05)
            << "mediainfo reads " << independent << " s";
    }
}

// A sample file that a Debian package ships, fetched with apt-get download
// (tests/support/debian-sample.sh) into the build's media folder once; the
// path, or empty with the reason why it cannot be had.
std::string DebianSample(const std::string& package, const std::string& file, std::string& reason)
{
    const TRun run = RunShell(Quoted(VIDMORPH_DEBIAN_SAMPLE) + " " + Quoted(VIDMORPH_TEST_MEDIA_DIR "/debian") + " "
        + Quoted(package) + " " + Quoted(file));
    if (run.ExitCode != 0) {
        reason = run.Output;
        return {};
    }
    return run.Output.substr(0, run.Output.find('\n'));
}

class ForeignSamplePresetTable : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

// An Ogg file libavformat 58 wrote: Theora 720x480 at 30000/1001, and
// Vorbis in 6,215 packets of which 5,572 are empty; read back, the sound's
// packet times start 4.3 s before zero and jump seconds back and forth.
// GStreamer plays 249 pictures and 8.24 s of sound from the start. Each
// preset keeps that, as our reader and an independent one read it.
TEST_P(ForeignSamplePresetTable, OggWhoseSoundTimesJumpKeepsItsLength)
{
    std::string reason;
    const std::string sourcePath = DebianSample(
        "forensics-samples-files", "/usr/share/forensics-samples/original-files/movie2/movie-hello.ogg", reason);
    if (sourcePath.empty())
        GTEST_SKIP() << "no sample: " << reason;
    const int presetIndex = GetParam();
    const TVideoFormats preset = ReadVideoFormat(Settings(), presetIndex);
    const fs::path folder = FreshFolder("movie_hello." + std::to_string(presetIndex));
    const TRun run = ConvertWithPreset(presetIndex, folder, sourcePath);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string outputPath = OnlyFileIn(folder);
    const TSyncMeasure output = MeasureSync(outputPath);
    SCOPED_TRACE("output " + Describe(output) + " in " + outputPath);
    ASSERT_TRUE(output.HasVideo && output.HasAudio);
    const double frame = 1 / output.NominalRate;
    // The last three of GStreamer's 249 pictures repeat the one before as
    // empty packets, which libavformat's Ogg demuxer drops: our libraries
    // see the pictures end there.
    const double pictures = 246 * 1001 / 30000.0;
    EXPECT_NEAR(output.VideoDuration, pictures, frame + Rounding);
    // Decoded, the sound lasts 395,328 samples; lossy audio codecs add up to
    // two of their frames of priming and padding. A copy keeps the packets'
    // durations as libavformat's Vorbis parser gives them, 0.36 s short of
    // that on this file.
    const bool copy = LowerCase(preset.AudioFormat) == StreamCopyCode;
    const double sound = 395328 / 48000.0;
    const double soundMargin = copy ? 0.4 : 0.05;
    EXPECT_NEAR(output.AudioDuration, sound, soundMargin);
    EXPECT_NEAR(output.AudioStart, output.VideoStart, 0.05);
    const bool ogg = MediaInfo(outputPath, "General;%Format%") == "Ogg";
    const std::optional<double> video = ogg ? GstreamerVideoSeconds(outputPath) : MediainfoSeconds(outputPath, "Video");
    const std::optional<double> audio = MediainfoSeconds(outputPath, "Audio");
    ASSERT_TRUE(video && audio) << "no independent reading of the video or the audio";
    // Tolerances as in the table above.
    const double tolerance = std::max(2 * frame, 0.02 * pictures) + Rounding;
    EXPECT_TRUE(std::abs(*video - pictures) <= tolerance || std::abs(*video - (output.VideoStart + pictures)) <= tolerance)
        << "independent reading of the video: " << *video << " s";
    EXPECT_NEAR(*audio, sound, soundMargin + 0.05) << "mediainfo's audio duration";
}

// The presets the sample came out longest through: MP4 H.264, VCD, OGG,
// the Matroska copy and WMV.
INSTANTIATE_TEST_SUITE_P(Debian, ForeignSamplePresetTable, ::testing::Values(10, 16, 26, 33, 35),
    [](const ::testing::TestParamInfo<int>& info) { return "preset" + std::to_string(info.param); });

// The level of each channel over the whole file, in dBFS RMS, as GStreamer
// decodes it (its level element).
std::vector<double> GstChannelLevels(const std::string& path)
{
    const std::string command = "GST_DEBUG=0 gst-launch-1.0 -m filesrc location=" + Quoted(path)
        + " ! decodebin caps=audio/x-raw expose-all-streams=false ! audioconvert"
          " ! level interval=1000000000000 ! fakesink 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 4096> chunk {};
    size_t got;
    while (pipe && (got = std::fread(chunk.data(), 1, chunk.size(), pipe.get())) > 0)
        text.append(chunk.data(), got);
    const size_t rms = text.rfind("rms=(GValueArray)<");
    if (rms == std::string::npos)
        throw std::runtime_error("GStreamer gives no level for " + path + ": " + text);
    std::istringstream values(text.substr(rms + 18, text.find('>', rms) - rms - 18));
    std::vector<double> levels;
    for (std::string value; std::getline(values, value, ',');)
        levels.push_back(std::stod(value));
    return levels;
}

class DownmixPreset : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }

    std::string Convert(const char* fixture)
    {
        const int presetIndex = GetParam();
        const fs::path folder = FreshFolder("downmix_" + std::string(fixture) + "." + std::to_string(presetIndex));
        const TRun run = ConvertWithPreset(presetIndex, folder, GstMediaPath(fixture));
        if (run.ExitCode != 0)
            throw std::runtime_error(run.Output);
        return OnlyFileIn(folder);
    }
};

// Dialogue in the centre of a 5.1 film comes out of both speakers of a
// stereo mix 3 dB below its level in the centre, as players and HandBrake
// mix it, not made quieter still to make room for channels that are silent.
TEST_P(DownmixPreset, CentreKeepsItsLevelLessThreeDecibels)
{
    const std::vector<double> source = GstChannelLevels(GstMediaPath(kGstCentreTone51));
    ASSERT_EQ(source.size(), 6u);
    const std::vector<double> output = GstChannelLevels(Convert(kGstCentreTone51));
    ASSERT_EQ(output.size(), 2u);
    for (double level : output)
        EXPECT_NEAR(level, source[2] - 3.01, 0.5) << "dBFS RMS, the centre of the source at " << source[2];
}

INSTANTIATE_TEST_SUITE_P(Gst, DownmixPreset, ::testing::Values(0, 10, 20, 22, 26, 28, 32),
    [](const ::testing::TestParamInfo<int>& info) { return "preset" + std::to_string(info.param); });

// 16-bit samples of a WAV file, all channels interleaved.
std::vector<int16_t> WavSamples(const std::string& path)
{
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + path);
    std::unique_ptr<AVFormatContext*, void (*)(AVFormatContext**)> closer(&context, avformat_close_input);
    if (context->nb_streams != 1 || context->streams[0]->codecpar->codec_id != AV_CODEC_ID_PCM_S16LE)
        throw std::runtime_error(path + " is not 16-bit PCM");
    std::vector<int16_t> samples;
    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(), [](AVPacket* p) { av_packet_free(&p); });
    while (av_read_frame(context, packet.get()) >= 0) {
        const auto* data = reinterpret_cast<const int16_t*>(packet->data);
        samples.insert(samples.end(), data, data + packet->size / 2);
        av_packet_unref(packet.get());
    }
    return samples;
}

// Every channel of a 5.1 source loud at once sums to more than full scale:
// the mix is brought down where it would clip, to just below full scale,
// rather than flattened at the rail or made quieter everywhere.
TEST(DownmixLimit, LoudMixIsBroughtDownWithoutClipping)
{
    const int wavPreset = 32;
    ASSERT_EQ(ReadVideoFormat(Settings(), wavPreset).FileType, ".wav");
    const fs::path folder = FreshFolder("downmix_loud");
    const TRun run = ConvertWithPreset(wavPreset, folder, GstMediaPath(kGstLoud51));
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::vector<int16_t> samples = WavSamples(OnlyFileIn(folder));
    ASSERT_GT(samples.size(), 100000u);
    int peak = 0;
    size_t atRail = 0;
    for (int16_t sample : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(sample)));
        atRail += sample >= 32767 || sample <= -32767;
    }
    // A tone of 1.2 times full scale cut at the rail would hold it for 38 %
    // of each period; brought down, only the tips of its peaks touch it.
    EXPECT_LT(atRail, samples.size() / 50) << "samples at full scale of " << samples.size();
    EXPECT_GT(peak, 0.9 * 32768) << "the loudest sample";
}

// WMV output starts its pictures two WMA frames late because the libraries'
// WMA decoder drops two frames at the start. GStreamer's ASF reader and WMA
// decoding (the path of players built on it) time the sound by themselves:
// decoded by GStreamer and kept losslessly with its times, the beeps still
// come with the flashes, as in the source.
TEST(WmvSync, GStreamerHearsTheBeepsWithTheFlashes)
{
    const int wmvPreset = 35;
    ASSERT_EQ(ReadVideoFormat(Settings(), wmvPreset).FileType, ".wmv");
    const fs::path folder = FreshFolder("wmv_gst");
    const std::string sourcePath = GstMediaPath(kGstSyncX264Aac);
    const TRun run = ConvertWithPreset(wmvPreset, folder, sourcePath);
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string decoded = (folder / "decoded_by_gst.mkv").string();
    const std::string command = "GST_DEBUG=0 gst-launch-1.0 -q filesrc location=" + Quoted(OnlyFileIn(folder))
        + " ! decodebin name=d d. ! queue ! videoconvert ! jpegenc quality=95 ! matroskamux name=m ! filesink location="
        + Quoted(decoded) + " d. ! queue ! audioconvert ! audio/x-raw,format=S16LE ! m. >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const TSyncMeasure source = MeasureSync(sourcePath);
    const TSyncMeasure output = MeasureSync(decoded);
    SCOPED_TRACE("source " + Describe(source) + ", as GStreamer decodes the output " + Describe(output));
    ASSERT_TRUE(source.AvOffset && output.AvOffset) << "no beep or no flash found";
    EXPECT_EQ(output.Beeps.size(), source.Beeps.size());
    EXPECT_NEAR(*output.AvOffset, *source.AvOffset, 1 / output.NominalRate + Rounding) << "beep minus flash, seconds";
}

INSTANTIATE_TEST_SUITE_P(Gst, AllStreamsPreset, ::testing::ValuesIn(AllStreamsPresets()),
    [](const ::testing::TestParamInfo<int>& info) { return "preset" + std::to_string(info.param); });

INSTANTIATE_TEST_SUITE_P(Gst, PresetTable, ::testing::ValuesIn(Cases()),
    [](const ::testing::TestParamInfo<TCase>& info) {
        std::string name = std::get<0>(info.param);
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name + "_preset" + std::to_string(std::get<1>(info.param));
    });

} // namespace
} // namespace vidmorph::test
