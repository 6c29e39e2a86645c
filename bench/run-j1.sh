#!/usr/bin/env bash
# Job J1: a 60-second 1280x720 30 fps H.264 + AAC input -> MP4, libx264
# 640x360 1000 kbit/s + AAC 128 kbit/s 44.1 kHz stereo, codec threads auto.
# Runs the floor (vidmorph-floor) and vidmorph-cli on the same job and prints
# wall time, CPU time and peak memory of both and their ratios.
#
# The input is written by GStreamer (x264enc + voaacenc + mp4mux) from the
# numbered pictures and beeps of vidmorph-mksync, so the benchmark converts a
# file that our own libraries' muxer did not make. Each output's duration is
# read back with mediainfo and must match the input's within one frame.
#
# bench/run-j1.sh [BUILD_DIR [INPUT]]   (default: ./build, generated input)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j1"
mkdir -p "$work"
input="${2:-$work/j1_input.mp4}"
frame_ms=$(echo "1000 / 30" | bc -l)

make_input() { # FILE SECONDS
  local file="$1" seconds="$2" pipes status=0
  pipes="$(mktemp -d)"
  mkfifo "$pipes/video" "$pipes/audio"
  "$bin/vidmorph-mksync" video "$pipes/video" 1280 720 30/1 0 "$seconds" &
  local video_pid=$!
  "$bin/vidmorph-mksync" audio "$pipes/audio" 44100 2 30/1 0 "$seconds" &
  local audio_pid=$!
  GST_DEBUG=0 gst-launch-1.0 -q mp4mux name=m ! filesink location="$file.tmp" \
    filesrc location="$pipes/video" ! rawvideoparse width=1280 height=720 format=i420 framerate=30/1 \
      ! x264enc bitrate=4000 speed-preset=faster ! h264parse ! m. \
    filesrc location="$pipes/audio" ! rawaudioparse format=pcm pcm-format=s16le sample-rate=44100 num-channels=2 \
      ! audioconvert ! voaacenc bitrate=128000 ! aacparse ! m. >/dev/null || status=$?
  if [[ $status -ne 0 ]]; then
    kill "$video_pid" "$audio_pid" 2>/dev/null || true
  fi
  wait "$video_pid" "$audio_pid" || status=$?
  rm -rf "$pipes"
  if [[ $status -ne 0 ]]; then
    rm -f "$file.tmp"
    echo "run-j1: writing the input with GStreamer failed" >&2
    exit 1
  fi
  mv "$file.tmp" "$file"
}

video_ms() { # FILE: the video stream's duration in milliseconds, as mediainfo reads it
  local ms
  ms="$(mediainfo --Inform='Video;%Duration%' "$1")"
  if [[ -z "$ms" ]]; then
    echo "run-j1: mediainfo finds no video in $1" >&2
    exit 1
  fi
  echo "$ms"
}

check_duration() { # LABEL FILE: fails when the output's video is not as long as the input's
  local out_ms
  out_ms="$(video_ms "$2")"
  if [[ "$(echo "d = $out_ms - $input_ms; if (d < 0) d = -d; d > $frame_ms" | bc -l)" -eq 1 ]]; then
    echo "run-j1: FAILED: $1 output $2 lasts $out_ms ms, the input $input_ms ms (more than one frame apart)" >&2
    exit 1
  fi
}

if [[ ! -f "$input" ]]; then
  echo "Writing $input with GStreamer ..."
  make_input "$input" 60
fi
input_ms="$(video_ms "$input")"

measure() { # label, command...: prints "label wall cpu peak_kib"
  local label="$1"; shift
  local stats
  stats="$(mktemp)"
  /usr/bin/time -f "%e %U %S %M" -o "$stats" "$@" >/dev/null 2>&1
  read -r wall user sys peak <"$stats"
  rm -f "$stats"
  echo "$label $wall $(echo "$user + $sys" | bc) $peak"
}

rm -f "$work"/floor.mp4 "$work"/*_\(new*\).mp4
floor=($(measure floor "$bin/vidmorph-floor" "$input" "$work/floor.mp4" 640 360 1000000 128000 44100 2 0))
# The shipped H.264 preset with the job's parameters, as the window would set them.
cli=($(measure cli "$bin/vidmorph-cli" --preset "MP4 MPEG-4 AVC Video (*.mp4)" --settings "$bin/Vidmorph.ini" \
  --out "$work" --overwrite --threads 0 --jobs 1 \
  --size 640x360 --vbitrate 1000 --rate 30 --abitrate 128 --samplerate 44100 --channels 2 "$input"))

check_duration floor "$work/floor.mp4"
check_duration cli "$(ls "$work"/*_\(new*\).mp4)"

printf '%-6s %10s %10s %12s\n' "" "wall s" "cpu s" "peak MiB"
for row in "${floor[*]}" "${cli[*]}"; do
  set -- $row
  printf '%-6s %10s %10s %12.1f\n' "$1" "$2" "$3" "$(echo "$4 / 1024" | bc -l)"
done
echo "wall ratio cli/floor: $(echo "scale=3; ${cli[1]} / ${floor[1]}" | bc)  (goal <= 1.03)"
echo "cpu ratio cli/floor:  $(echo "scale=3; ${cli[2]} / ${floor[2]}" | bc)"
echo "cli peak memory: $(echo "scale=1; ${cli[3]} / 1024" | bc) MiB  (goal <= 150)"
