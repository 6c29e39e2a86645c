// vidmorph-mkmedia FOLDER: writes the synthetic test media into FOLDER.
// Files already there are kept, so a build directory generates them once;
// delete the folder to regenerate after changing a description here.
#include "MediaWriter.h"
#include "TestMedia.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

using namespace vidmorph::test;

constexpr AVRational kPal = {25, 1};
constexpr AVRational kNtsc = {30000, 1001};

const VideoSpec kH264 = {"libx264", 320, 240, kPal, "preset=veryfast:g=25"};
const VideoSpec kMpeg2 = {"mpeg2video", 352, 288, kPal, "b=1000k:g=12:bf=2"};
const AudioSpec kAac = {"aac", 44100, {440, 880}, "b=128k"};
const AudioSpec kMp3 = {"libmp3lame", 44100, {440, 880}, "b=128k"};
const AudioSpec kMp2 = {"mp2", 48000, {440, 880}, "b=192k"};

VideoSpec InProgram(VideoSpec spec, int program)
{
    spec.program = program;
    spec.shade = program;
    return spec;
}

AudioSpec InProgram(AudioSpec spec, int program, double leftHz)
{
    spec.program = program;
    spec.toneHz = {leftHz, 2 * leftHz};
    return spec;
}

AudioSpec StartingAt(AudioSpec spec, double seconds)
{
    spec.startSeconds = seconds;
    return spec;
}

AudioSpec InLanguage(AudioSpec spec, const char* language)
{
    spec.language = language;
    return spec;
}

const FileSpec kFiles[] = {
    {kMp4H264Aac, "mp4", 3, {kH264, kAac}},
    {kAviMpeg4Mp3, "avi", 3, {VideoSpec{"mpeg4", 320, 240, kPal, "b=600k:g=25"}, kMp3}},
    {kMkvH264AacSrt, "matroska", 3,
     {kH264, kAac, SubtitleSpec{"subrip", {{200, 900, "One"}, {1200, 1900, "Two"}, {2200, 2900, "Three"}}}}},
    {kTsThreePrograms, "mpegts", 2,
     {InProgram(kMpeg2, 1), InProgram(kMp2, 1, 440), InProgram(kMpeg2, 2), InProgram(kMp2, 2, 550),
      InProgram(kMpeg2, 3), InProgram(kMp2, 3, 660)}},
    {kMpegPsMpeg2Mp2, "vob", 3, {kMpeg2, kMp2}},
    {kMp3Tone, "mp3", 3, {kMp3}},
    {kWavMono, "wav", 2, {AudioSpec{"pcm_s16le", 44100, {1000}}}},
    {kMkvLateAudio, "matroska", 3, {kH264, StartingAt(kAac, 0.5)}},
    {kMkvTwoAudio, "matroska", 3,
     {kH264, InLanguage(kAac, "eng"), InLanguage(AudioSpec{"libvorbis", 48000, {1000}}, "ger")}},
    {kMp4Ntsc, "mp4", 3,
     {VideoSpec{"libx264", 320, 240, kNtsc, "preset=veryfast:g=30"}, AudioSpec{"aac", 48000, {440, 880}, "b=128k"}}},
    {kMpegPal4x3, "vob", 2,
     {VideoSpec{"mpeg2video", 720, 576, kPal, "b=3000k:g=12:bf=2", {16, 15}}, kMp2}},
};

// Writes beside the final name first, so an interrupted run never leaves a
// truncated file that later runs would take as done.
bool Generate(const std::filesystem::path& folder, const FileSpec& spec)
{
    const std::filesystem::path target = folder / spec.name;
    if (std::filesystem::exists(target))
        return true;
    std::filesystem::path partial = target;
    partial += ".part";
    try {
        WriteMediaFile(partial, spec);
        std::filesystem::rename(partial, target);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-mkmedia: %s: %s\n", spec.name, e.what());
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return false;
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vidmorph-mkmedia FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::filesystem::create_directories(folder);
    av_log_set_level(AV_LOG_ERROR);
    bool ok = true;
    for (const FileSpec& spec : kFiles)
        ok = Generate(folder, spec) && ok;
    return ok ? 0 : 1;
}
