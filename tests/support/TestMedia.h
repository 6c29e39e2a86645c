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

// Sync fixtures written by GStreamer (tests/support/gst-fixtures.sh): every picture numbered, a white
// flash and a 1 kHz beep at each whole second (tests/support/SyncMarks.h); 320x240, 44.1 kHz stereo, 4 s.
// MP4, H.264 30 fps with B-frames in a pyramid + AAC.
inline constexpr const char* kGstSyncX264Aac = "sync_x264_aac.mp4";
// MP4, H.264 30 fps with a key frame every 15 pictures, B-frames in a pyramid + AAC.
inline constexpr const char* kGstSyncGop15 = "sync_x264_gop15.mp4";
// MP4, 6 s of H.264 30 fps with a key frame every second, B-frames in a pyramid + AAC.
inline constexpr const char* kGstSyncGop30 = "sync_x264_gop30.mp4";
// MP4, 21 s of H.264 160x120 30 fps with a key frame every 316 pictures (10.53 s) + AAC.
inline constexpr const char* kGstSyncSparseKeys = "sync_x264_sparse_keys.mp4";
// MP4 of two segments joined by concat, H.264 30 fps + AAC: video dts from -2 s, two pictures misplaced.
inline constexpr const char* kGstSyncConcat = "sync_concat_segments.mp4";
// Ogg, Theora 30000/1001 + Vorbis.
inline constexpr const char* kGstSyncTheoraVorbis = "sync_theora_vorbis.ogg";
// Matroska, H.264 25 fps with B-frames + Vorbis.
inline constexpr const char* kGstSyncX264VorbisMkv = "sync_x264_vorbis.mkv";
// WebM, VP8 30 fps + Vorbis.
inline constexpr const char* kGstSyncVp8VorbisWebm = "sync_vp8_vorbis.webm";
// AVI, MJPEG 15 fps + PCM.
inline constexpr const char* kGstSyncMjpegPcmAvi = "sync_mjpeg_pcm.avi";
// AVI, MPEG-4 part 2 25 fps with B-frames + MP3.
inline constexpr const char* kGstSyncMpeg4Mp3Avi = "sync_mpeg4_mp3.avi";
// MPEG program stream, MPEG-2 25 fps + MP2.
inline constexpr const char* kGstSyncMpeg2Mp2Ps = "sync_mpeg2_mp2.mpg";
// MPEG transport stream, H.264 30 fps + AAC, timestamps from 3600 s.
inline constexpr const char* kGstSyncX264AacTs = "sync_x264_aac.ts";
// FLV, H.264 30 fps + MP3.
inline constexpr const char* kGstSyncX264Mp3Flv = "sync_x264_mp3.flv";
// MP4, H.264 at 90000/2999 (a phone's 30.01 fps) + AAC.
inline constexpr const char* kGstSyncOddRate = "sync_odd_rate.mp4";
// MP4, H.264 at 30 fps but 15 fps from 1 to 3 s + AAC.
inline constexpr const char* kGstSyncVfr = "sync_vfr.mp4";
// Matroska, H.264 25 fps + AAC starting at 0.5 s.
inline constexpr const char* kGstSyncLateAudio = "sync_late_audio.mkv";
// Matroska, H.264 25 fps starting at 0.52 s + AAC from 0.
inline constexpr const char* kGstSyncEarlyAudio = "sync_early_audio.mkv";
// Matroska, H.264 25 fps + AAC with no packets from 2 to 3 s.
inline constexpr const char* kGstSyncAudioHole = "sync_audio_hole.mkv";
// Matroska, H.264 25 fps with no pictures from 2 to 3 s + AAC.
inline constexpr const char* kGstSyncVideoHole = "sync_video_hole.mkv";
// MP4, H.264 30 fps only.
inline constexpr const char* kGstSyncVideoOnly = "sync_video_only.mp4";
// MP3 only, beeping each second.
inline constexpr const char* kGstSyncAudioOnly = "sync_audio_only.mp3";
// MP4, H.264 High 4:4:4 Predictive, 10-bit + AAC.
inline constexpr const char* kGstSyncX264444p10 = "sync_x264_444p10_aac.mp4";
// The Ogg above remuxed by our own muxer (vidmorph-empty-sound) with nine empty sound packets after each,
// as libavformat 58 wrote Ogg files: read back, the sound's packet times jump seconds back and forth.
inline constexpr const char* kGstSyncTheoraVorbisEmptySound = "sync_theora_vorbis_empty_sound.ogg";
// Matroska, H.264 25 fps for 3 s + AAC that ends at 1.5 s.
inline constexpr const char* kGstSyncShortAudio = "sync_short_audio.mkv";
// Matroska, H.264 25 fps + AAC from 0 s + Vorbis from 0.5 s + SRT subtitles at 0.5, 1.8 and 3.0 s.
inline constexpr const char* kGstSyncTwoAudioSrt = "sync_two_audio_srt.mkv";
// MPEG-TS, H.264 + AAC, 4 s at 25 fps, whose 33-bit clock wraps 1.717 s in.
inline constexpr const char* kGstSyncX264AacWrap = "sync_x264_aac_wrap.ts";
// MP4, H.264 + AAC, 3 s at 25 fps: upright 240x320 content stored at 320x240 with a display matrix turning it 90 degrees.
inline constexpr const char* kGstSyncTurned90 = "sync_turned_90.mp4";
// MPEG program stream, MPEG-2 25 fps whose packets carry a time only every third picture + MP2.
inline constexpr const char* kGstSyncMpeg2SparseTimes = "sync_mpeg2_sparse_times.mpg";
// MPEG transport stream, interlaced MPEG-2 352x288 25 fps (top field first) + MP2.
inline constexpr const char* kGstSyncMpeg2InterlacedTs = "sync_mpeg2_interlaced_mp2.ts";
// MP4, three 2 s recordings of H.264 25 fps (a key frame every second) + AAC joined, each starting at
// the previous one's last picture (1.96 and 3.92 s) with its sound 0.12 s longer: 150 pictures in 5.92 s,
// two of them at the time of the one before, and sound whose times go back at the joins.
inline constexpr const char* kGstSyncJoinedOverlap = "sync_joined_overlap.mp4";
// MP4, H.264 25 fps + AAC stereo + AAC mono + MP3, all beeping with the pictures, + the SRT subtitles
// of kGstSyncTwoAudioSrt as timed text (mov_text).
inline constexpr const char* kGstSyncThreeAudioText = "sync_three_audio_text.mp4";
// Matroska, H.264 25 fps + AC-3 5.1 beeping in the centre channel alone, 3 s.
inline constexpr const char* kGstSyncCentre51 = "sync_centre_5_1.mkv";
// Matroska, 2 s of H.264 + AC-3 5.1 with a 440 Hz tone at -9.3 dBFS RMS in the centre alone.
inline constexpr const char* kGstCentreTone51 = "centre_tone_5_1.mkv";
// FLAC 5.1, 2 s of a 440 Hz tone at half of full scale in every channel.
inline constexpr const char* kGstLoud51 = "loud_5_1.flac";

// Fixtures written by GStreamer (tests/support/gst-fixtures.sh), named there.
inline std::string GstMediaPath(const char* name)
{
    return std::string(VIDMORPH_TEST_MEDIA_DIR "/gst/") + name;
}

} // namespace vidmorph::test
