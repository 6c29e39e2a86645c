#!/usr/bin/env bash
# The window's resident memory over three batches of two files with Clear
# between them, with the tasks in child processes (the default) and in the
# window's own process (as with the preview or a custom hook). Goal: after
# each Clear, within 20 MB of the level before the first batch.
#
# The two inputs (20 s, 1280x720 30 fps H.264 + AAC in MP4) are written by
# GStreamer once and kept in the build folder.
#
# bench/queue-memory.sh [BUILD_DIR]   (default: ./build)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-queue-memory"
mkdir -p "$work"

make_input() { # FILE PATTERN
  [[ -s "$1" ]] && return
  GST_DEBUG=0 gst-launch-1.0 -q mp4mux name=m ! filesink location="$1.tmp" \
    videotestsrc pattern="$2" num-buffers=600 ! video/x-raw,width=1280,height=720,framerate=30/1 \
      ! x264enc bitrate=4000 speed-preset=faster ! h264parse ! m. \
    audiotestsrc num-buffers=862 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! voaacenc bitrate=128000 \
      ! aacparse ! m. >/dev/null
  mv "$1.tmp" "$1"
}

make_input "$work/first.mp4" smpte
make_input "$work/second.mp4" ball

status=0
for mode in child in-process; do
  echo "== tasks in: $mode"
  QT_QPA_PLATFORM=offscreen "$bin/vidmorph-queue-memory" "$mode" "$bin/vidmorph-cli" \
    "$work/first.mp4" "$work/second.mp4" "$work" || status=1
done
exit $status
