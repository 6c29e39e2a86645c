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
// The exact NTSC rate, about 29.97 frames per second; as a fraction it inverts without loss into
// the encoder's time base 1001/30000.
constexpr AVRational kNtsc = {30000, 1001};

// The last string holds encoder options as key=value pairs joined by colons. A key the encoder
// does not know makes the writer throw, so a typing error here shows up at once.
const VideoDescription kH264 = {"libx264", 320, 240, kPal, "preset=veryfast:g=25"};
const VideoDescription kMpeg2 = {"mpeg2video", 352, 288, kPal, "b=1000k:g=12:bf=2"};
const AudioDescription kAac = {"aac", 44100, {440, 880}, "b=128k"};
const AudioDescription kMp3 = {"libmp3lame", 44100, {440, 880}, "b=128k"};
const AudioDescription kMp2 = {"mp2", 48000, {440, 880}, "b=192k"};

// Takes the description by value, so the shared constants above stay as they are. The program
// number doubles as the shade, which gives each program a different one.
VideoDescription InProgram(VideoDescription description, int program)
{
    description.program = program;
    description.shade = program;
    return description;
}

AudioDescription InProgram(AudioDescription description, int program, double leftHz)
{
    description.program = program;
    // The second channel is an octave higher: 440 gives tones of 440 and 880 Hz.
    description.toneHz = {leftHz, 2 * leftHz};
    return description;
}

// The writer shortens the stream by the same amount, so it still ends with the file: 0.5 of 3
// seconds at 44100 Hz leaves 110250 samples.
AudioDescription StartingAt(AudioDescription description, double seconds)
{
    description.startSeconds = seconds;
    return description;
}

AudioDescription InLanguage(AudioDescription description, const char* language)
{
    description.language = language;
    return description;
}

// Streams get their index from their place in the list, and the probe tests count on that order.
// The table copies the constants above when it is initialised, so it has to stay below them.
const FileDescription kFiles[] = {
    {kMp4H264Aac, "mp4", 3, {kH264, kAac}},
    {kAviMpeg4Mp3, "avi", 3, {VideoDescription{"mpeg4", 320, 240, kPal, "b=600k:g=25"}, kMp3}},
    {kMkvH264AacSrt, "matroska", 3,
     {kH264, kAac, SubtitleDescription{"subrip", {{200, 900, "One"}, {1200, 1900, "Two"}, {2200, 2900, "Three"}}}}},
    {kTsThreePrograms, "mpegts", 2,
     {InProgram(kMpeg2, 1), InProgram(kMp2, 1, 440), InProgram(kMpeg2, 2), InProgram(kMp2, 2, 550),
      InProgram(kMpeg2, 3), InProgram(kMp2, 3, 660)}},
    {kMpegPsMpeg2Mp2, "vob", 3, {kMpeg2, kMp2}},
    {kMp3Tone, "mp3", 3, {kMp3}},
    {kWavMono, "wav", 2, {AudioDescription{"pcm_s16le", 44100, {1000}}}},
    {kMkvLateAudio, "matroska", 3, {kH264, StartingAt(kAac, 0.5)}},
    {kMkvTwoAudio, "matroska", 3,
     {kH264, InLanguage(kAac, "eng"), InLanguage(AudioDescription{"libvorbis", 48000, {1000}}, "ger")}},
    {kMp4Ntsc, "mp4", 3,
     {VideoDescription{"libx264", 320, 240, kNtsc, "preset=veryfast:g=30"},
      AudioDescription{"aac", 48000, {440, 880}, "b=128k"}}},
    {kMpegPal4x3, "vob", 2,
     {VideoDescription{"mpeg2video", 720, 576, kPal, "b=3000k:g=12:bf=2", {16, 15}}, kMp2}},
};

// Writes beside the final name first, so an interrupted run never leaves a
// truncated file that later runs would take as done.
bool Generate(const std::filesystem::path& folder, const FileDescription& description)
{
    const std::filesystem::path target = folder / description.name;
    if (std::filesystem::exists(target))
        return true;
    std::filesystem::path partial = target;
    // The name now ends in .part and no longer tells the format, so each description names its
    // muxer.
    partial += ".part";
    try {
        WriteMediaFile(partial, description);
        std::filesystem::rename(partial, target);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vidmorph-mkmedia: %s: %s\n", description.name, e.what());
        // The overload with an error code does not throw, which matters inside this handler: the
        // partial file may not exist.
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
    // Generate stands before ok in the condition, so one failed file does not keep the rest from
    // being written; the other order would skip them.
    for (const FileDescription& description : kFiles)
        ok = Generate(folder, description) && ok;
    return ok ? 0 : 1;
}
