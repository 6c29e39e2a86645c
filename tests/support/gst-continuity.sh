#!/usr/bin/env bash
# gst-continuity.sh [--frames N] FILE: plays a file made from our numbered
# pictures (tests/support/SyncMarks.h: the sync fixtures, the benchmarks'
# inputs) through GStreamer, whose demuxers and timing share no code with
# the libraries the engine uses (its H.264 decoder is libavcodec's, through
# gst-libav; the numbers are read from the pictures), and checks that its
# pictures come once each, in order, at evenly spaced presentation times:
# every neighbour is compared, so every join of a file put together from
# parts is too. A picture dropped or shown twice shows in the numbers even
# where the times run on evenly.
#
# Prints one line per fault and a summary; exits 0 when there is none, 1
# when there is, 2 when GStreamer cannot play the file. --frames N: the file
# must hold N pictures.
set -euo pipefail
frames=""
if [[ "${1:-}" == --frames ]]; then
  frames="$2"
  shift 2
fi
if [[ $# -ne 1 || ! -f "$1" ]]; then
  echo "usage: gst-continuity.sh [--frames N] FILE" >&2
  exit 2
fi
file="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Each decoded picture shrunk to a small grey image: the code row's cells are
# twelfths of the width, so eight columns a cell leave room to read each
# cell's middle away from its blurred edges. identity reports every buffer's
# times in the order the pictures reach the file.
width=96
height=40
if ! GST_DEBUG=0 gst-launch-1.0 -v filesrc location="$file" ! decodebin ! queue ! videoconvert \
  ! videoscale add-borders=false ! "video/x-raw,format=GRAY8,width=$width,height=$height" \
  ! identity silent=false ! filesink location="$work/pictures" >"$work/log" 2>&1; then
  echo "gst-continuity: GStreamer cannot play $file:" >&2
  grep -v 'last-message = ' "$work/log" | tail -n 5 >&2
  exit 2
fi

# Each buffer's pts and duration in nanoseconds, -1 for none.
grep -o 'pts: [^,]*, duration: [^,]*' "$work/log" \
  | awk -F', ' '
    function ns(text, parts) {
      sub(/^[a-z]*: /, "", text)
      if (split(text, parts, /[:.]/) != 4)
        return -1
      return sprintf("%.0f", ((parts[1] * 60 + parts[2]) * 60 + parts[3]) * 1e9 + parts[4])
    }
    {print ns($1), ns($2)}' >"$work/times"

if (($(wc -l <"$work/times") * width * height != $(stat -c %s "$work/pictures"))); then
  echo "gst-continuity: GStreamer reported $(wc -l <"$work/times") pictures but wrote $(($(stat -c %s "$work/pictures") / (width * height)))" >&2
  exit 2
fi

od -An -v -tu1 -w$((width * height)) "$work/pictures" | paste -d' ' "$work/times" - \
  | awk -v width="$width" -v height="$height" -v frames="$frames" -v file="$file" '
    # The number drawn on a picture: eleven cells, most significant first,
    # then an even parity cell; -1 when the cells do not agree.
    function number(    cell, x, y, sum, count, bit, n, ones) {
      n = 0
      ones = 0
      for (cell = 0; cell < 12; ++cell) {
        sum = 0
        count = 0
        for (y = int(height * 0.44); y < int(height * 0.56); ++y)
          for (x = cell * 8 + 2; x < cell * 8 + 6; ++x) {
            sum += $(3 + y * width + x)
            count++
          }
        bit = sum / count > 125
        ones += bit
        if (cell < 11)
          n = n * 2 + bit
      }
      return ones % 2 ? -1 : n
    }
    function fault(text) {
      faults++
      if (faults <= 20)
        printf "%s: %s\n", file, text
    }
    function seconds(ns) { return sprintf("%.3f s", ns / 1e9) }
    {
      pts = $1
      n = number()
      if (pts < 0)
        fault("picture " NR " has no presentation time")
      if (n < 0)
        fault("picture " NR " at " seconds(pts) " carries no readable number")
      if (NR == 1) {
        first = n
        firstPts = pts
      } else {
        if (n >= 0 && last >= 0) {
          if (n == last)
            fault("picture " n " shown twice, again at " seconds(pts))
          else if (n < last)
            fault("picture " n " after " last " at " seconds(pts))
          else if (n > last + 1)
            fault((n == last + 2 ? "picture " last + 1 : "pictures " last + 1 ".." n - 1) " missing before " seconds(pts))
        }
        # Evenly: each picture starts where the one before it ends, to the
        # millisecond (GStreamer rounds each time to the nanosecond).
        step = pts - lastPts
        if (lastDuration < 0)
          lastDuration = firstStep == "" ? step : firstStep
        if (firstStep == "")
          firstStep = step
        if (step - lastDuration > 1e6)
          fault("a gap of " sprintf("%.1f ms", (step - lastDuration) / 1e6) " before " seconds(pts))
        else if (lastDuration - step > 1e6)
          fault("picture at " seconds(pts) " starts " sprintf("%.1f ms", (lastDuration - step) / 1e6) \
            " before the one before it ends")
      }
      last = n
      lastPts = pts
      lastDuration = $2
    }
    END {
      if (NR == 0) {
        print file ": no pictures"
        exit 1
      }
      if (frames != "" && NR != frames)
        fault(NR " pictures, expected " frames)
      if (faults > 20)
        print file ": ... " faults - 20 " more"
      if (faults) {
        print file ": " faults " faults in " NR " pictures"
        exit 1
      }
      printf "%s: %d pictures numbered %d..%d, shown from %s to %s, each once, in order, evenly timed\n", \
        file, NR, first, last, seconds(firstPts), seconds(lastPts + lastDuration)
    }'
