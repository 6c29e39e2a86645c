#!/usr/bin/env bash
# The J1 job (a 60-second 1280x720 30 fps H.264 + AAC input -> MP4, libx264
# 640x360 1000 kbit/s + AAC 128 kbit/s 44.1 kHz stereo) converted by
# vidmorph-cli whole, in 4 parts and in 8 parts side by side on this machine
# (--segments 1, 4, 8), interleaved; prints the medians and the wall and CPU
# ratios against whole.
#
# Each joined output is checked against the source: its video duration and
# frame count as mediainfo reads them (within one frame of the input's, the
# input's count), and GStreamer plays it through with every numbered picture
# once, in order, at evenly spaced times (tests/support/gst-continuity.sh),
# so no picture is lost or shown twice at a join and no gap opens there.
#
# Parts start at the input's key frames, which GStreamer's x264 places about
# 8 s apart in the J1 input: fewer parts than asked run where they are
# scarce (the script says how many ran). --gop2s writes (and uses) an input
# with a key frame at least every 2 s instead, as run-j1.sh does.
#
# bench/run-segments.sh [--reps N] [--gop2s] [BUILD_DIR [INPUT]]   (default: 3, ./build, the J1 input)
set -euo pipefail
reps=3
container=mp4
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --reps) reps="$2"; shift 2 ;;
    --gop2s) container=mp4-gop2s; shift ;;
    *) echo "run-segments: unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-segments"
labels=(whole seg4 seg8)
for label in "${labels[@]}"; do
  mkdir -p "$work/$label"
  rm -f "$work/$label"/*.mp4
done
# The same input as run-j1.sh: written once for both.
mkdir -p "$build/bench-j1"
input="${2:-$build/bench-j1/j1_input${container#mp4}.mp4}"
continuity="$(cd "$(dirname "$0")/.." && pwd)/tests/support/gst-continuity.sh"
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_packages
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
frame_ms=$(echo "1000 / 30" | bc -l)

j1_prepare "$input" "$container"

segments_of() { # LABEL
  case "$1" in
    whole) echo 1 ;;
    seg*) echo "${1#seg}" ;;
  esac
}

run_one() { # LABEL: the command's log is kept, to tell how many parts ran
  # shellcheck disable=SC2016 # expanded by the inner shell
  measure "$1" bash -c 'log="$1"; shift; exec "$@" 2>"$log"' _ "$work/$1.log" \
    "$bin/vidmorph-cli" "${cli_job[@]}" --segments "$(segments_of "$1")" --out "$work/$1" "$input"
}

check_output() { # LABEL: duration and frame count against the input, and the joins through GStreamer
  local file out_ms frames parts
  file="$(ls "$work/$1"/*.mp4)"
  out_ms="$(video_ms "$file")"
  frames="$(mediainfo --Inform='Video;%FrameCount%' "$file")"
  parts="$(sed -n 's/.*runs as \([0-9]*\) video parts.*/\1/p' "$work/$1.log" | head -n 1)"
  if [[ "$(echo "d = $out_ms - $input_ms; if (d < 0) d = -d; d > $frame_ms" | bc -l)" -eq 1 ]]; then
    echo "run-segments: FAILED: $1 output $file lasts $out_ms ms, the input $input_ms ms (more than one frame apart)" >&2
    exit 1
  fi
  if [[ "$frames" != "$input_frames" ]]; then
    echo "run-segments: FAILED: $1 output has $frames frames, the input $input_frames" >&2
    exit 1
  fi
  local played
  if ! played="$("$continuity" --frames "$input_frames" "$file")"; then
    echo "$played" >&2
    echo "run-segments: FAILED: $1 output does not play through GStreamer evenly" >&2
    exit 1
  fi
  printf '%-6s %-5s %8s ms %6s frames; GStreamer: %s\n' "$1" "${parts:-1}" "$out_ms" "$frames" "${played#"$file": }"
}

shared_machine_note
echo "Input: $input, $input_ms ms, $input_frames frames"
run_interleaved "$reps" "${labels[@]}"

echo "Outputs (label, video parts that ran, mediainfo's duration and frame count, GStreamer's reading):"
for label in "${labels[@]}"; do
  check_output "$label"
done

summary "${labels[@]}"
whole_wall="$(column_median whole 2)"
whole_cpu="$(column_median whole 3)"
for label in seg4 seg8; do
  echo "$label / whole: wall $(ratio "$(column_median "$label" 2)" "$whole_wall"), cpu $(ratio "$(column_median "$label" 3)" "$whole_cpu")"
done
