#!/usr/bin/env bash
# A long fuzz pass, on the sanitizer build when there is one. Findings are
# kept in the output folder as bad-SEED-INDEX.* with their description;
# re-run one by its numbers.
#
#   inside:  damaged copies of every GStreamer-written fixture (and our
#            generator's media) through the probe and a conversion;
#   outside: bit noise at several ratios, as an outside mutator makes it, on
#            the GStreamer-written fixtures, each mutant planned and converted
#            by vidmorph-cli itself; a conversion that exits 0 with an output
#            that does not verify is a false success.
#
# bench/fuzz-long.sh [BUILD_DIR [COUNT [SEED [inside|outside]]]]   (default: build-asan or build, 5000, 1, inside)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-}"
if [ -z "$build" ]; then
  build="$root/build-asan"
  [ -x "$build/bin/vidmorph-fuzz" ] || build="$root/build"
fi
count="${2:-5000}"
seed="${3:-1}"
mode="${4:-inside}"
media="$build/media"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/.ci/lsan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
case "$mode" in
inside)
  mapfile -t files < <(find "$media/gst" "$media" -maxdepth 1 -type f \
    \( -name '*.mp4' -o -name '*.mkv' -o -name '*.webm' -o -name '*.avi' -o -name '*.ogg' -o -name '*.ts' \
       -o -name '*.mpg' -o -name '*.flv' -o -name '*.mp3' -o -name '*.wav' \) | sort)
  echo "fuzzing ${#files[@]} files, $count mutants, seed $seed, with $build/bin/vidmorph-fuzz"
  "$build/bin/vidmorph-fuzz" --seed "$seed" --count "$count" --time-limit 60 --out "$build/fuzz-long-$seed" \
    "${files[@]}"
  ;;
outside)
  mapfile -t files < <(find "$media/gst" -maxdepth 1 -type f \
    \( -name '*.mp4' -o -name '*.mkv' -o -name '*.webm' -o -name '*.avi' -o -name '*.ogg' -o -name '*.ts' \
       -o -name '*.mpg' -o -name '*.flv' -o -name '*.mp3' -o -name '*.wav' \) | sort)
  echo "fuzzing ${#files[@]} files from outside, $count mutants, seed $seed, with $build/bin/vidmorph-cli"
  "$build/bin/vidmorph-fuzz" --outside "$build/bin/vidmorph-cli" --settings "$build/bin/Vidmorph.ini" \
    --seed "$seed" --count "$count" --time-limit 300 --out "$build/fuzz-outside-$seed" "${files[@]}"
  ;;
*)
  echo "usage: bench/fuzz-long.sh [BUILD_DIR [COUNT [SEED [inside|outside]]]]" >&2
  exit 2
  ;;
esac
