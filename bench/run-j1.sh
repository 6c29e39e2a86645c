#!/usr/bin/env bash
# Job J1: a 60-second 1280x720 30 fps H.264 + AAC input -> MP4, libx264
# 640x360 1000 kbit/s + AAC 128 kbit/s 44.1 kHz stereo, every other setting
# at its default. Runs the floor (vidmorph-floor, codec threads auto),
# vidmorph-cli (its default: the file as one task), vidmorph-cli --segments
# auto (the lone long file converted as parts side by side), gst-launch-1.0 on
# the same job, and vidmorph-cli cutting the first 5 seconds (t=5) of the
# same file, interleaved, and prints the medians and their ratios.
#
# Each output's video duration, frame count and bit rate are read back with
# mediainfo: the duration within one frame of the input's (5 s for the cut),
# the frame count the input's, the bit rate within 5 % of the asked 1000 kbit/s.
#
# The parts of the segmented run start at the input's key frames, which
# GStreamer's x264 places 10 s apart: --gop2s writes (and uses) an input with
# a key frame at least every 2 s instead, as cameras and web videos have.
#
# bench/run-j1.sh [--reps N] [--gop2s] [BUILD_DIR [INPUT]]   (default: 3, ./build, generated input)
set -euo pipefail
reps=3
container=mp4
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --reps) reps="$2"; shift 2 ;;
    --gop2s) container=mp4-gop2s; shift ;;
    *) echo "run-j1: unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j1"
mkdir -p "$work/cli" "$work/parts" "$work/cut"
# One output a folder: the outputs of a run on the other input would be read back too.
rm -f "$work"/cli/*.mp4 "$work"/parts/*.mp4 "$work"/cut/*.mp4
input="${2:-$work/j1_input${container#mp4}.mp4}"
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_packages
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
frame_ms=$(echo "1000 / 30" | bc -l)

j1_prepare "$input" "$container"

run_one() { # LABEL
  case "$1" in
    floor) measure floor "$bin/vidmorph-floor" "$input" "$work/floor.mp4" 640 360 1000000 128000 44100 2 0 ;;
    cli) measure cli "$bin/vidmorph-cli" "${cli_job[@]}" --out "$work/cli" "$input" ;;
    cli-parts) measure cli-parts "$bin/vidmorph-cli" "${cli_job[@]}" --segments auto --out "$work/parts" "$input" ;;
    gst) measure gst bash -c "$(declare -f gst_convert); gst_convert \"\$@\"" _ "$input" "$work/gst.mp4" 640 360 1000 128 ;;
    cli-t5) measure cli-t5 "$bin/vidmorph-cli" "${cli_job[@]}" --opt t=5 --out "$work/cut" "$input" ;;
  esac
}

check_output() { # LABEL FILE EXPECTED_MS: duration, frames and bit rate as the job asks
  local out_ms frames kbps
  out_ms="$(video_ms "$2")"
  if [[ "$(echo "d = $out_ms - $3; if (d < 0) d = -d; d > $frame_ms" | bc -l)" -eq 1 ]]; then
    echo "run-j1: FAILED: $1 output $2 lasts $out_ms ms, expected $3 ms (more than one frame apart)" >&2
    exit 1
  fi
  frames="$(mediainfo --Inform='Video;%FrameCount%' "$2")"
  kbps="$(echo "scale=1; $(mediainfo --Inform='Video;%BitRate%' "$2") / 1000" | bc)"
  if [[ "$3" == "$input_ms" && "$frames" != "$input_frames" ]]; then
    echo "run-j1: FAILED: $1 output has $frames frames, the input $input_frames" >&2
    exit 1
  fi
  local off
  off="$(echo "d = $kbps - 1000; if (d < 0) d = -d; d > 50" | bc -l)"
  printf '%-8s %8s ms %6s frames %8s kbit/s%s\n' "$1" "$out_ms" "$frames" "$kbps" \
    "$([[ "$3" == "$input_ms" && "$off" -eq 1 ]] && echo "  (more than 5 % off 1000)")"
}

labels=(floor cli cli-parts gst cli-t5)
shared_machine_note
run_interleaved "$reps" "${labels[@]}"

echo "Outputs (mediainfo):"
check_output floor "$work/floor.mp4" "$input_ms"
check_output cli "$(ls "$work"/cli/*.mp4)" "$input_ms"
check_output cli-parts "$(ls "$work"/parts/*.mp4)" "$input_ms"
check_output gst "$work/gst.mp4" "$input_ms"
check_output cli-t5 "$(ls "$work"/cut/*.mp4)" 5000

summary "${labels[@]}"
cli_wall="$(column_median cli 2)"
echo "wall cli/floor:   $(ratio "$cli_wall" "$(column_median floor 2)")  (goal <= 0.7)"
echo "cpu  cli/floor:   $(ratio "$(column_median cli 3)" "$(column_median floor 3)")"
echo "wall parts/floor: $(ratio "$(column_median cli-parts 2)" "$(column_median floor 2)")"
echo "wall cli/gst:     $(ratio "$cli_wall" "$(column_median gst 2)")"
echo "wall t=5 / whole: $(ratio "$(column_median cli-t5 2)" "$cli_wall")  (goal <= 0.15)"
