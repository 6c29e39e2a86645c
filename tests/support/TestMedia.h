#pragma once
// Names of the media files that vidmorph-mkmedia generates into the build's
// media folder before any test runs. Every picture carries its frame number
// burnt in at the top left; every tone is a half-scale sine.
#include <string>

namespace vidmorph::test {

// H.264 320x240, 25 fps, 3 s; AAC 44.1 kHz stereo, 440 Hz left / 880 Hz right.
inline constexpr const char* kMp4H264Aac = "h264_aac.mp4";
// MPEG-4 part 2 320x240, 25 fps, 3 s; MP3 128 kb/s 44.1 kHz stereo, 440 / 880 Hz.
inline constexpr const char* kAviMpeg4Mp3 = "mpeg4_mp3.avi";
// H.264 320x240, 25 fps, 3 s; AAC 44.1 kHz stereo 440 / 880 Hz; SubRip "One", "Two", "Three" for 0.7 s each at
// 0.2, 1.2, 2.2 s, all streams moved later by the muxer by the AAC priming (23 ms).
inline constexpr const char* kMkvH264AacSrt = "h264_aac_srt.mkv";
// MPEG-TS, programs 1, 2, 3, each MPEG-2 352x288 25 fps + MP2 48 kHz stereo, 2 s; tones 440/880, 550/1100, 660/1320 Hz.
inline constexpr const char* kTsThreePrograms = "three_programs.ts";
// MPEG-2 program stream: MPEG-2 352x288, 25 fps, 3 s; MP2 48 kHz stereo, 440 / 880 Hz; timestamps start near 0.5 s.
inline constexpr const char* kMpegPsMpeg2Mp2 = "mpeg2_mp2.mpg";
// Audio only: MP3 128 kb/s 44.1 kHz stereo, 440 / 880 Hz, 3 s.
inline constexpr const char* kMp3Tone = "tone_stereo.mp3";
// Audio only: PCM s16le 44.1 kHz mono, 1 kHz, 2 s.
inline constexpr const char* kWavMono = "tone_mono.wav";
// H.264 320x240, 25 fps, 3 s; AAC 44.1 kHz stereo 440 / 880 Hz whose first packet is at 0.5 s.
inline constexpr const char* kMkvLateAudio = "late_audio.mkv";
// H.264 320x240, 25 fps, 3 s; AAC 44.1 kHz stereo 440 / 880 Hz "eng", then Vorbis 48 kHz mono 1 kHz "ger".
inline constexpr const char* kMkvTwoAudio = "two_audio.mkv";
// H.264 320x240, 30000/1001 fps, 3 s; AAC 48 kHz stereo, 440 / 880 Hz.
inline constexpr const char* kMp4Ntsc = "ntsc_h264_aac.mp4";
// MPEG-2 program stream: MPEG-2 720x576, sample aspect 16:15 (4:3 picture), 25 fps, 2 s; MP2 48 kHz stereo
// 440 / 880 Hz; timestamps start near 0.5 s.
inline constexpr const char* kMpegPal4x3 = "pal_sar16x15.mpg";

inline std::string MediaPath(const char* name)
{
    return std::string(VIDMORPH_TEST_MEDIA_DIR "/") + name;
}

// Fixtures written by GStreamer (tests/support/gst-fixtures.sh), named there.
inline std::string GstMediaPath(const char* name)
{
    return std::string(VIDMORPH_TEST_MEDIA_DIR "/gst/") + name;
}

} // namespace vidmorph::test
