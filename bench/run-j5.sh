#!/usr/bin/env bash
# Job J5: cost per output minute. 848x480, 1280x720 and 1920x1080 H.264 +
# AAC inputs (written by GStreamer), each a short (30 s) and a long one
# (10 min), converted by vidmorph-cli with the J1 job (libx264 640x360
# 1000 kbit/s + AAC 128 kbit/s, every other setting at its default).
# Prints wall and CPU seconds per output minute for each, and for each
# picture size the long input's cost over the short one's: flat means
# within 10 % (0.9 to 1.1). Runs interleave; medians.
#
# bench/run-j5.sh [--quick] [--reps N] [--long SECONDS] [BUILD_DIR]
#   --quick: a 2-minute long input and one run of each (default: 10 min, 3 runs)
set -euo pipefail
short=30
long=600
reps=3
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --quick) long=120; reps=1; shift ;;
    --reps) reps="$2"; shift 2 ;;
    --long) long="$2"; shift 2 ;;
    *) echo "run-j5: unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j5"
mkdir -p "$work/out"
# shellcheck source=bench/lib.sh
source "$(dirname "$0")/lib.sh"
bench_packages
results="$(mktemp)"
trap 'rm -f "$results"' EXIT

# 848, not 854: GStreamer pads a row of 854 I420 pixels to 856, and the raw
# pictures would no longer line up with their frames.
sizes=(848x480 1280x720 1920x1080)
labels=()
declare -A file_of seconds_of
for size in "${sizes[@]}"; do
  for seconds in "$short" "$long"; do
    label="${size##*x}p-${seconds}s"
    labels+=("$label")
    file_of[$label]="$work/j5_${size}_${seconds}s.mp4"
    seconds_of[$label]="$seconds"
    if [[ ! -s "${file_of[$label]}" ]]; then
      echo "Writing ${file_of[$label]} with GStreamer ..."
      make_input "${file_of[$label]}" "${size%x*}" "${size#*x}" "$seconds"
    fi
  done
done

run_one() { # LABEL
  measure "$1" "$bin/vidmorph-cli" --preset "MP4 MPEG-4 AVC Video (*.mp4)" --settings "$bin/Vidmorph.ini" \
    --overwrite --size 640x360 --vbitrate 1000 --rate 30 --abitrate 128 --samplerate 44100 --channels 2 \
    --out "$work/out" "${file_of[$1]}"
}

shared_machine_note
echo "short $short s, long $long s, $reps run(s) of each, interleaved."
run_interleaved "$reps" "${labels[@]}"

summary "${labels[@]}"
per_minute() { # LABEL COLUMN
  echo "scale=3; $(column_median "$1" "$2") * 60 / ${seconds_of[$1]}" | bc
}
printf '%-14s %14s %14s\n' "" "wall s/min" "cpu s/min"
for label in "${labels[@]}"; do
  printf '%-14s %14s %14s\n' "$label" "$(per_minute "$label" 2)" "$(per_minute "$label" 3)"
done
for size in "${sizes[@]}"; do
  height="${size##*x}"
  echo "${height}p long/short per minute: wall $(ratio "$(per_minute "${height}p-${long}s" 2)" \
    "$(per_minute "${height}p-${short}s" 2)"), cpu $(ratio "$(per_minute "${height}p-${long}s" 3)" \
    "$(per_minute "${height}p-${short}s" 3)")  (goal 0.9 to 1.1)"
done
