// Every preset of the shipped settings file converts every sync fixture
// through vidmorph-cli as a user would, and the output keeps what a viewer
// notices: its length, its frames, and the beep with its flash. The source
// is measured by the same reader, so each expectation is the source's own.
#include "app/presets/IniFile.h"
#include "app/presets/VideoFormats.h"
#include "tests/support/SyncReader.h"
#include "tests/support/TestMedia.h"

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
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
};

const TIniFile& Settings()
{
    static const TIniFile settings(VIDMORPH_SETTINGS_PATH);
    return settings;
}

// As many as the shipped file holds, so a preset added there is tried too.
std::vector<int> PresetIndices()
{
    std::vector<int> indices(ReadPresetTitles(Settings()).size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = static_cast<int>(i);
    return indices;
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

TRun RunCli(const std::vector<std::string>& args)
{
    std::string command = Quoted(VIDMORPH_CLI_PATH);
    for (const std::string& arg : args)
        command += " " + Quoted(arg);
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

// Limits are inclusive: a difference of exactly one frame, computed in
// doubles, must not fail by rounding.
constexpr double Rounding = 1e-6;

using TCase = std::tuple<const char*, int>;

class PresetTable : public ::testing::TestWithParam<TCase> {
protected:
    static void SetUpTestSuite() { av_log_set_level(AV_LOG_ERROR); }
};

TEST_P(PresetTable, OutputKeepsLengthFramesAndSync)
{
    const auto [fixture, presetIndex] = GetParam();
    const std::string sourcePath = GstMediaPath(fixture);
    const TVideoFormats preset = ReadVideoFormat(Settings(), presetIndex);
    const fs::path folder = fs::path(VIDMORPH_TEST_BINARY_DIR) / "preset_table"
        / (std::string(fixture) + "." + std::to_string(presetIndex));
    fs::remove_all(folder);
    fs::create_directories(folder);

    const TSyncMeasure source = MeasureSync(sourcePath);
    const TRun run = RunCli({"--settings", VIDMORPH_SETTINGS_PATH, "--preset", std::to_string(presetIndex), "--out",
        folder.string(), "--log-level", "error", sourcePath});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;
    const std::string outputPath = OnlyFileIn(folder);
    const TSyncMeasure output = MeasureSync(outputPath);
    SCOPED_TRACE("source " + Describe(source));
    SCOPED_TRACE("output " + Describe(output) + " in " + outputPath);

    // A muxer that needs sound (the PSP's) gets silence beside a silent source.
    if (source.HasAudio) {
        EXPECT_TRUE(output.HasAudio);
    }
    if (!source.HasVideo) {
        // Lossy audio codecs add up to two of their frames of priming and padding.
        EXPECT_NEAR(output.AudioDuration, source.AudioDuration, std::max(0.05, 0.01 * source.AudioDuration) + Rounding);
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
    EXPECT_NEAR(output.VideoFrames, output.VideoDuration * rate, 1.0 + Rounding) << "at " << rate << " fps";
    EXPECT_LE(output.OutOfOrderFrames(), source.OutOfOrderFrames()) << "pictures shown after later ones";
    if (source.AvOffset) {
        ASSERT_TRUE(output.AvOffset.has_value()) << "no beep or no flash found";
        EXPECT_NEAR(*output.AvOffset, *source.AvOffset, frame + Rounding) << "beep minus flash, seconds";
    }
    const std::optional<double> independent = MediainfoSeconds(outputPath, "Video");
    ASSERT_TRUE(independent.has_value()) << "mediainfo finds no video";
    // As in the fixtures' own check: readers round the last frame differently,
    // and mediainfo counts a Matroska track that starts late from zero.
    const double tolerance = std::max(2 * frame, 0.02 * output.VideoDuration) + Rounding;
    EXPECT_TRUE(std::abs(*independent - output.VideoDuration) <= tolerance
        || std::abs(*independent - (output.VideoStart + output.VideoDuration)) <= tolerance)
        << "mediainfo reads " << *independent << " s";
}

INSTANTIATE_TEST_SUITE_P(Gst, PresetTable, ::testing::Combine(::testing::ValuesIn(Fixtures), ::testing::ValuesIn(PresetIndices())),
    [](const ::testing::TestParamInfo<TCase>& info) {
        std::string name = std::get<0>(info.param);
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name + "_preset" + std::to_string(std::get<1>(info.param));
    });

} // namespace
} // namespace vidmorph::test
