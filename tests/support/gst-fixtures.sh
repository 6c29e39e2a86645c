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
  videotestsrc num-buffers=150 pattern=ball ! video/x-raw,width=640,height=360,framerate=30/1 ! c. \
  videotestsrc num-buffers=150 pattern=smpte ! video/x-raw,width=640,height=360,framerate=30/1 ! c.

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
