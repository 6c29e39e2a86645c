#!/usr/bin/env bash
# Job J2: a batch of 24 clips of 10-20 s, 848x480 to 1280x720, in MP4, MKV,
# AVI (MPEG-4 part 2 + MP3), MPEG-TS and QuickTime, each -> MP4, libx264 640x360
# 1000 kbit/s + AAC 128 kbit/s 44.1 kHz stereo. vidmorph-cli runs the batch
# with every setting at its default (tasks at once and codec threads as the
# batch planner chooses); the comparators are four at a time with
# `xargs -P 4`: GStreamer's gst-launch-1.0 and the floor (vidmorph-floor,
# codec threads auto) on the same job. Runs interleave; medians and their
# ratios are printed. Every output's duration must match its clip's within
# three frames: GStreamer's Matroska muxer writes some clips with a last
# frame or two that no decoder gives back (the floor and gst-launch lose
# them too).
#
# bench/run-j2.sh [--quick] [--reps N] [--with-fixed] [BUILD_DIR]
#   --quick: 8 clips, one run of each (default: 24 clips, 3 runs)
#   --with-fixed: also vidmorph-cli with fixed numbers instead of the plan:
#     --jobs 1 --threads 0 (cli-j1) and --jobs 4 --threads 0 (cli-j4)
set -euo pipefail
clips=24
reps=3
labels=(cli gstx4 floorx4)
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --quick) clips=8; reps=1; shift ;;
    --with-fixed) labels+=(cli-j1 cli-j4); shift ;;
    --reps) reps="$2"; shift 2 ;;
    *) echo "run-j2: unknown option $1" >&2; exit 2 ;;
  esac
done
build="$(cd "${1:-build}" && pwd)"
bin="$build/bin"
work="$build/bench-j2"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib.sh
source "$here/lib.sh"
bench_packages
results="$(mktemp)"
trap 'rm -f "$results"' EXIT
frame_ms=$(echo "3 * 1000 / 30" | bc -l)
mkdir -p "$work/in"

# 848, not 854: GStreamer pads a row of 854 I420 pixels to 856, and the raw
# pictures would no longer line up with their frames.
sizes=(848x480 960x540 1280x720)
# No FLV: gst-launch-1.0 cannot convert GStreamer's own 30 fps FLV files
# (their millisecond times make mp4mux fail with "Buffer has no PTS").
containers=(mp4 mkv avi ts mov)
inputs=()
for ((i = 0; i < clips; ++i)); do
  size="${sizes[i % 3]}"
  container="${containers[i % 5]}"
  seconds=$((10 + (i * 7) % 11))
  inputs+=("$work/in/clip$(printf %02d "$i")_${size}_${seconds}s.$container")
done
echo "Writing the clips with GStreamer (kept for later runs) ..."
for ((i = 0; i < clips; ++i)); do
  file="${inputs[i]}"
  [[ "$file" =~ _([0-9]+)x([0-9]+)_([0-9]+)s\.([a-z0-9]+)$ ]]
  make_input "$file" "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}" "${BASH_REMATCH[4]}" &
  # Four at a time: the machine is shared.
  if (((i + 1) % 4 == 0)); then wait; fi
done
wait
for file in "${inputs[@]}"; do
  [[ -s "$file" ]] || { echo "run-j2: writing $file failed" >&2; exit 1; }
done

# The comparators' single jobs, for xargs.
cat >"$work/gst-one" <<EOF
#!/usr/bin/env bash
source "$here/lib.sh"
gst_convert "\$1" "$work/gst/\$(basename "\$1").mp4" 640 360 1000 128
EOF
cat >"$work/floor-one" <<EOF
#!/usr/bin/env bash
exec "$bin/vidmorph-floor" "\$1" "$work/floor/\$(basename "\$1").mp4" 640 360 1000000 128000 44100 2 0
EOF
chmod +x "$work/gst-one" "$work/floor-one"

cli_job=(--preset "MP4 MPEG-4 AVC Video (*.mp4)" --settings "$bin/Vidmorph.ini" --overwrite
  --size 640x360 --vbitrate 1000 --rate 30 --abitrate 128 --samplerate 44100 --channels 2)

run_one() { # LABEL
  rm -rf "${work:?}/${1%%x4}" && mkdir -p "$work/${1%%x4}"
  case "$1" in
    cli) measure cli bash -c '"${@:2}" 2>"$1"' _ "$work/cli.log" "$bin/vidmorph-cli" "${cli_job[@]}" \
      --out "$work/cli" "${inputs[@]}" ;;
    cli-j1) measure cli-j1 "$bin/vidmorph-cli" "${cli_job[@]}" --jobs 1 --threads 0 --out "$work/cli-j1" "${inputs[@]}" ;;
    cli-j4) measure cli-j4 "$bin/vidmorph-cli" "${cli_job[@]}" --jobs 4 --threads 0 --out "$work/cli-j4" "${inputs[@]}" ;;
    gstx4) measure gstx4 bash -c 'printf "%s\0" "${@:2}" | xargs -0 -n 1 -P 4 "$1"' _ "$work/gst-one" "${inputs[@]}" ;;
    floorx4) measure floorx4 bash -c 'printf "%s\0" "${@:2}" | xargs -0 -n 1 -P 4 "$1"' _ "$work/floor-one" "${inputs[@]}" ;;
  esac
}

check_outputs() { # LABEL: one output per clip, each as long as its clip
  local dir="$work/${1%%x4}" count input out out_ms in_ms
  count="$(find "$dir" -name '*.mp4' | wc -l)"
  if ((count != clips)); then
    echo "run-j2: FAILED: $1 wrote $count outputs for $clips clips" >&2
    exit 1
  fi
  for input in "${inputs[@]}"; do
    out="$dir/$(basename "$input").mp4" # the comparators' name; vidmorph's is NAME_(new).mp4
    [[ -f "$out" ]] || out="$dir/$(basename "${input%.*}")_(new).mp4"
    in_ms="$(video_ms "$input")"
    out_ms="$(video_ms "$out")"
    if [[ "$(echo "d = $out_ms - $in_ms; if (d < 0) d = -d; d > $frame_ms" | bc -l)" -eq 1 ]]; then
      echo "run-j2: FAILED: $1 output $out lasts $out_ms ms, its clip $in_ms ms" >&2
      exit 1
    fi
  done
}

mean_video_kbps() { # DIR
  local file sum=0
  for file in "$1"/*.mp4; do
    sum=$((sum + $(mediainfo --Inform='Video;%BitRate%' "$file")))
  done
  echo "scale=1; $sum / $clips / 1000" | bc
}

shared_machine_note
echo "$clips clips, $reps run(s) of each, interleaved."
after_run() { check_outputs "$1"; }
run_interleaved "$reps" "${labels[@]}"
echo "vidmorph-cli's plans in its last run:"
grep '^plan:' "$work/cli.log" || true

summary "${labels[@]}"
echo "mean video bit rate (kbit/s): cli $(mean_video_kbps "$work/cli"), gst $(mean_video_kbps "$work/gst"), floor $(mean_video_kbps "$work/floor")"
cli_wall="$(column_median cli 2)"
echo "wall cli/gst x4:   $(ratio "$cli_wall" "$(column_median gstx4 2)")  (goal <= 0.6)"
echo "wall cli/floor x4: $(ratio "$cli_wall" "$(column_median floorx4 2)")"
echo "cpu  cli/gst x4:   $(ratio "$(column_median cli 3)" "$(column_median gstx4 3)")"
for label in "${labels[@]:3}"; do
  echo "wall cli/$label:   $(ratio "$cli_wall" "$(column_median "$label" 2)")"
done
echo "cli peak, all processes: $(mib "$(column_median cli 6)") MiB PSS, $(mib "$(column_median cli 5)") MiB RSS  (goal <= 700)"
echo "gst x4 peak, all processes: $(mib "$(column_median gstx4 6)") MiB PSS, $(mib "$(column_median gstx4 5)") MiB RSS"
