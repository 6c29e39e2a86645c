#!/usr/bin/env bash
# A long fuzz pass: damaged copies of every GStreamer-written fixture (and
# our generator's media) through the probe and a conversion, on the
# sanitizer build when there is one. Findings are kept in the output folder
# as bad-SEED-INDEX.* with their description; re-run one by its numbers.
#
# bench/fuzz-long.sh [BUILD_DIR [COUNT [SEED]]]   (default: build-asan or build, 5000, 1)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$root/build-asan"
  [ -x "$build/bin/vidmorph-fuzz" ] || build="$root/build"
fi
count="${2:-5000}"
seed="${3:-1}"
media="$build/media"
mapfile -t files < <(find "$media/gst" "$media" -maxdepth 1 -type f \
  \( -name '*.mp4' -o -name '*.mkv' -o -name '*.webm' -o -name '*.avi' -o -name '*.ogg' -o -name '*.ts' \
     -o -name '*.mpg' -o -name '*.flv' -o -name '*.mp3' -o -name '*.wav' \) | sort)
echo "fuzzing ${#files[@]} files, $count mutants, seed $seed, with $build/bin/vidmorph-fuzz"
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
  "$build/bin/vidmorph-fuzz" --seed "$seed" --count "$count" --time-limit 60 --out "$build/fuzz-long-$seed" "${files[@]}"
