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
