#!/usr/bin/env bash
# Job J1: a 60-second 1280x720 30 fps H.264 + AAC input -> MP4, libx264
# 640x360 1000 kbit/s + AAC 128 kbit/s 44.1 kHz stereo, codec threads auto.
# Runs the floor (vidmorph-floor) and vidmorph-cli on the same job and prints
# wall time, CPU time and peak memory of both and their ratios.
#
# bench/run-j1.sh [BUILD_DIR [INPUT]]   (default: ./build, generated input)
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j1"
mkdir -p "$work"
input="${2:-$work/j1_input.mp4}"
if [[ ! -f "$input" ]]; then
  echo "Generating $input ..."
  "$bin/vidmorph-bench-input" "$input" 60
fi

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

printf '%-6s %10s %10s %12s\n' "" "wall s" "cpu s" "peak MiB"
for row in "${floor[*]}" "${cli[*]}"; do
  set -- $row
  printf '%-6s %10s %10s %12.1f\n' "$1" "$2" "$3" "$(echo "$4 / 1024" | bc -l)"
done
echo "wall ratio cli/floor: $(echo "scale=3; ${cli[1]} / ${floor[1]}" | bc)  (goal <= 1.03)"
echo "cpu ratio cli/floor:  $(echo "scale=3; ${cli[2]} / ${floor[2]}" | bc)"
echo "cli peak memory: $(echo "scale=1; ${cli[3]} / 1024" | bc) MiB  (goal <= 150)"
