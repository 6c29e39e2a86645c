#!/usr/bin/env bash
# What a large batch costs before it converts: adds N files (hard links of
# one small input) to a vidmorph-cli batch, and when the first task starts
# prints the time the adding took and the parent's resident memory, then
# stops the batch.
#   bench/waiting-batch.sh BUILD_DIR [N]
set -euo pipefail
build="$(cd "${1:?usage: waiting-batch.sh BUILD_DIR [N]}" && pwd)"
count="${2:-10000}"
input="$build/media/h264_aac.mp4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/in" "$work/out"
for i in $(seq 1 "$count"); do ln "$input" "$work/in/f$i.mp4"; done

start=$(date +%s.%N)
"$build/bin/vidmorph-cli" --json --log-level error --jobs 1 --out "$work/out" "$work/in"/*.mp4 \
  > "$work/events" 2>/dev/null &
pid=$!
until grep -q '"event":"progress"' "$work/events" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { echo "the batch ended before its first task ran" >&2; exit 1; }
  sleep 0.2
done
added=$(grep -c '"event":"added"' "$work/events")
rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status")
end=$(date +%s.%N)
kill -TERM "$pid"; sleep 1; kill -HUP "$pid" 2>/dev/null || true
wait "$pid" || true
awk -v n="$added" -v rss="$rss" -v s="$start" -v e="$end" 'BEGIN {
  printf "files=%d add_seconds=%.1f parent_rss_kib=%d per_file_kib=%.2f\n", n, e - s, rss, rss / n }'
