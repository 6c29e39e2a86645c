#!/usr/bin/env bash
# Job J3: remux a 70-second 1280x720 H.264 + AAC MP4 (written by GStreamer)
# into Matroska by stream copy. vidmorph-cli (its packets copied: vcodec and
# acodec "copy", format "matroska") against gst-launch-1.0 (qtdemux ->
# matroskamux) and the floor's remux (vidmorph-floor --copy), interleaved;
# medians and ratios. Each output must be Matroska with the input's video
# duration within one frame.
#
# bench/run-j3.sh [--reps N] [BUILD_DIR]   (default: 7 runs of each)
set -euo pipefail
reps=7
if [[ "${1:-}" == "--reps" ]]; then
  reps="$2"
  shift 2
fi
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j3"
mkdir -p "$work/cli"
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_packages
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
frame_ms=$(echo "1000 / 30" | bc -l)
input="$work/j3_input.mp4"
make_input "$input" 1280 720 70
input_ms="$(video_ms "$input")"

run_one() { # LABEL
  case "$1" in
    cli) measure cli "$bin/vidmorph-cli" --preset "MP4 MPEG-4 AVC Video (*.mp4)" --settings "$bin/Vidmorph.ini" \
      --overwrite --out "$work/cli" --opt vcodec=copy --opt acodec=copy --opt f=matroska "$input" ;;
    gst) measure gst env GST_DEBUG=0 gst-launch-1.0 -q filesrc location="$input" ! qtdemux name=d \
      matroskamux name=m ! filesink location="$work/gst.mkv" \
      d.video_0 ! queue ! h264parse ! m. d.audio_0 ! queue ! aacparse ! m. ;;
    floor) measure floor "$bin/vidmorph-floor" --copy "$input" "$work/floor.mkv" ;;
  esac
}

check_output() { # LABEL FILE
  local format out_ms
  format="$(mediainfo --Inform='General;%Format%' "$2")"
  out_ms="$(video_ms "$2")"
  if [[ "$format" != "Matroska" ]] || [[ "$(echo "d = $out_ms - $input_ms; if (d < 0) d = -d; d > $frame_ms" | bc -l)" -eq 1 ]]; then
    echo "run-j3: FAILED: $1 output $2 is $format lasting $out_ms ms; the input lasts $input_ms ms" >&2
    exit 1
  fi
}

labels=(cli gst floor)
shared_machine_note
run_interleaved "$reps" "${labels[@]}"
check_output cli "$(ls "$work"/cli/*)"
check_output gst "$work/gst.mkv"
check_output floor "$work/floor.mkv"

summary "${labels[@]}"
echo "wall cli/gst:   $(ratio "$(column_median cli 2)" "$(column_median gst 2)")  (goal <= 1.0)"
echo "wall cli/floor: $(ratio "$(column_median cli 2)" "$(column_median floor 2)")"
echo "cli peak: $(mib "$(column_median cli 4)") MiB the larger process (/usr/bin/time);" \
  "$(mib "$(column_median cli 6)") MiB PSS of both, the batch and its task's child  (goal <= 30)"
