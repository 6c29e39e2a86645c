#!/usr/bin/env bash
# gst-fixtures.sh OUTDIR: media written by GStreamer, an independent program,
# so that the engine is tried on files whose timestamps, interleaving and
# headers it did not make itself. A fixture that exists is kept; one whose
# pipeline fails is removed and the script fails, naming it.
set -euo pipefail
out="$1"
mkdir -p "$out"
export GST_DEBUG=0 GST_REGISTRY="${GST_REGISTRY:-$out/.gst-registry.bin}"

# fixture NAME PIPELINE...: runs the pipeline; the argument @OUT@ stands for
# a filesink writing the fixture.
fixture() {
  local name="$1"; shift
  local target="$out/$name"
  [ -s "$target" ] && return 0
  local args=()
  for arg in "$@"; do
    if [ "$arg" = "@OUT@" ]; then args+=(filesink "location=$target.tmp"); else args+=("$arg"); fi
  done
  if ! gst-launch-1.0 -q "${args[@]}" >/dev/null 2>"$target.log"; then
    rm -f "$target.tmp"
    echo "gst-fixtures: $name failed:" >&2
    cat "$target.log" >&2
    exit 1
  fi
  mv "$target.tmp" "$target"
  rm -f "$target.log"
}

# MP4 (x264 + mp4mux) of two concatenated segments: the video's decoding
# timestamps start seconds below zero while its presentation starts at 0.
fixture concat_segments.mp4 \
  concat name=c ! videoconvert ! x264enc bitrate=2000 speed-preset=faster ! h264parse ! mp4mux ! @OUT@ \
  videotestsrc num-buffers=150 pattern=ball ! video/x-raw,width=320,height=180,framerate=30/1 ! c. \
  videotestsrc num-buffers=150 pattern=smpte ! video/x-raw,width=320,height=180,framerate=30/1 ! c.

# 4 s of H.264 160x120 at 25 fps; AAC mono 440 Hz that starts 0.5 s after the video.
fixture late_audio.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  audiotestsrc num-buffers=150 samplesperbuffer=1024 timestamp-offset=500000000 ! audio/x-raw,rate=44100,channels=1 \
    ! voaacenc ! m.

# 4 s of H.264 160x120 at 25 fps; AAC mono 440 Hz from 0 to 1.0 s and again from 2.0 s on: a 1 s hole.
fixture audio_hole.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  concat adjust-base=false name=c ! audioconvert ! voaacenc ! m. \
  audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! c. \
  audiotestsrc num-buffers=86 samplesperbuffer=1024 timestamp-offset=2000000000 ! audio/x-raw,rate=44100,channels=1 ! c.

# 60 s of H.264 160x120 at 25 fps with AAC stereo: long enough that reading it all shows.
fixture long_small.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=1500 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  audiotestsrc num-buffers=2600 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! voaacenc ! m.

# MPEG program stream of H.264, 24 pictures 160x120 at 25 fps (0.96 s), video only.
fixture pictures24.mpg \
  videotestsrc num-buffers=24 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast \
  ! video/x-h264,stream-format=byte-stream ! mpegpsmux ! @OUT@

# Frame rates of phones and cameras whose time bases have denominators above
# 16 bits: 90000/2999 (30.01 fps, 90 kHz track clock) and 500000/33333
# (15 fps, the AVI's microseconds per frame).
fixture rate_90000_2999.mp4 \
  videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=90000/2999 \
  ! x264enc speed-preset=faster ! h264parse ! mp4mux trak-timescale=90000 ! @OUT@
fixture mjpeg_500000_33333.avi \
  videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=500000/33333 ! jpegenc ! avimux ! @OUT@

# with_cover NAME PICTURE AUDIO: the MP3 AUDIO behind an ID3v2.3 tag whose
# one frame (APIC) holds the JPEG PICTURE as front cover. id3v2mux takes
# its tags from upstream, and gst-launch has no way to give it a picture.
with_cover() {
  local target="$out/$1" picture="$out/$2" audio="$out/$3"
  [ -s "$target" ] && return 0
  local size frame tag
  size=$(stat -c %s "$picture")
  frame=$((size + 1 + 11 + 1 + 1))   # encoding, "image/jpeg\0", type, empty description
  tag=$((frame + 10))
  {
    printf 'ID3\x03\x00\x00'
    bytes $(((tag >> 21) & 127)) $(((tag >> 14) & 127)) $(((tag >> 7) & 127)) $((tag & 127))
    printf 'APIC'
    bytes $(((frame >> 24) & 255)) $(((frame >> 16) & 255)) $(((frame >> 8) & 255)) $((frame & 255)) 0 0
    printf '\x00image/jpeg\x00\x03\x00'
    cat "$picture" "$audio"
  } >"$target.tmp"
  mv "$target.tmp" "$target"
}
bytes() { for b in "$@"; do printf "\\x$(printf %02x "$b")"; done; }

# MP3, 4 s of 440 Hz stereo at 44.1 kHz, with a 160x120 cover picture.
fixture cover.jpg videotestsrc num-buffers=1 ! video/x-raw,width=160,height=120 ! jpegenc ! @OUT@
fixture tone_4s.mp3 \
  audiotestsrc num-buffers=40 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! @OUT@
with_cover cover_art.mp3 cover.jpg tone_4s.mp3

# Matroska with a text subtitle stream (S_TEXT/UTF8 from an SRT file) beside
# H.264 and Vorbis, 4 s.
printf '1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:01,800 --> 00:00:02,600\nTwo\n\n3\n00:00:03,000 --> 00:00:03,800\nThree\n' \
  >"$out/subtitles.srt"
fixture srt_subtitles.mkv \
  matroskamux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc bitrate=300 ! h264parse ! m. \
  audiotestsrc num-buffers=172 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! m. \
  filesrc location="$out/subtitles.srt" ! subparse ! text/x-raw,format=utf8 ! m.

# Video only: H.264 in MP4, 160x120, 25 fps, 3 s.
fixture h264_video_only.mp4 \
  videotestsrc num-buffers=75 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc bitrate=300 ! h264parse \
  ! mp4mux ! @OUT@

# Film rate: H.264 at 24000/1001 fps (96 frames, 4.004 s) and Vorbis 48 kHz
# stereo of the same length, in Matroska.
fixture film_23976.mkv \
  matroskamux name=m ! @OUT@ \
  videotestsrc num-buffers=96 ! video/x-raw,width=160,height=120,framerate=24000/1001 ! x264enc bitrate=300 ! h264parse ! m. \
  audiotestsrc num-buffers=188 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! vorbisenc ! m.
