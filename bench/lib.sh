# Shared by the bench/run-*.sh scripts (sourced, not run).
#
# Inputs are written by GStreamer from the numbered pictures and beeps of
# our vidmorph-mksync, so the benchmarks convert files that our own
# libraries' muxers did not make. Each measurement gives wall time, CPU time
# (user + system of the command and all its children), the largest single
# process's peak (/usr/bin/time) and the peak of all the command's processes
# together, sampled from /proc: a batch of child processes or `xargs -P`
# is only as lean as the sum of its processes.

bench_packages() { # installs what the benchmarks need when it is missing
  local missing=() package
  for package in time bc mediainfo procps gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good \
    gstreamer1.0-plugins-bad gstreamer1.0-plugins-ugly gstreamer1.0-libav; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
  done
  ((${#missing[@]} == 0)) && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# make_input FILE WIDTH HEIGHT SECONDS [CONTAINER]: a 30 fps input with
# 44.1 kHz stereo sound. CONTAINER mp4 (default), mkv, ts, mov: H.264 + AAC
# (mp4-gop2s: MP4 with a key frame at least every 2 s, not GStreamer's 10 s);
# avi: MPEG-4 part 2 + MP3. Kept when it exists.
make_input() {
  local file="$1" width="$2" height="$3" seconds="$4" container="${5:-mp4}"
  [ -s "$file" ] && return 0
  # Without the generator GStreamer would wait on its named pipes for good.
  if [[ ! -x "${bin:-}/vidmorph-mksync" ]]; then
    echo "make_input: no vidmorph-mksync in '${bin:-}' (set bin to the build's bin folder)" >&2
    return 1
  fi
  local pipes status=0 video audio mux
  case "$container" in
    mp4) mux="mp4mux"; video="x264enc bitrate=4000 speed-preset=faster ! h264parse"; audio="voaacenc bitrate=128000 ! aacparse" ;;
    mp4-gop2s) mux="mp4mux"; video="x264enc bitrate=4000 speed-preset=faster key-int-max=60 ! h264parse"; audio="voaacenc bitrate=128000 ! aacparse" ;;
    mkv) mux="matroskamux"; video="x264enc bitrate=3000 speed-preset=faster ! h264parse"; audio="voaacenc bitrate=128000 ! aacparse" ;;
    ts) mux="mpegtsmux"; video="x264enc bitrate=3000 speed-preset=faster ! h264parse"; audio="voaacenc bitrate=128000 ! aacparse" ;;
    mov) mux="qtmux"; video="x264enc bitrate=3000 speed-preset=faster ! h264parse"; audio="voaacenc bitrate=128000 ! aacparse" ;;
    avi) mux="avimux"; video="avenc_mpeg4 bitrate=4000000 ! mpeg4videoparse"; audio="lamemp3enc target=bitrate bitrate=128 ! mpegaudioparse" ;;
    *) echo "make_input: unknown container $container" >&2; return 1 ;;
  esac
  pipes="$(mktemp -d)"
  mkfifo "$pipes/video" "$pipes/audio"
  "$bin/vidmorph-mksync" video "$pipes/video" "$width" "$height" 30/1 0 "$seconds" &
  local video_pid=$!
  "$bin/vidmorph-mksync" audio "$pipes/audio" 44100 2 30/1 0 "$seconds" &
  local audio_pid=$!
  # The pictures get a veil of noise: plain numbered pictures would code
  # into a few kbit/s, and no encoder could spend the rate a job asks for.
  # Unbounded queues before the muxer: a muxer that waits for one stream
  # while the other's queue is full would hang the pipeline for good.
  local mux_queue="queue max-size-buffers=0 max-size-bytes=0 max-size-time=0"
  # shellcheck disable=SC2086 # the element chains are meant to split
  GST_DEBUG=0 timeout 1800 gst-launch-1.0 -q $mux name=m ! filesink location="$file.tmp" \
    filesrc location="$pipes/video" ! rawvideoparse width="$width" height="$height" format=i420 framerate=30/1 \
      ! compositor name=c sink_1::alpha=0.2 ! video/x-raw,format=I420 ! $video ! $mux_queue ! m. \
    videotestsrc pattern=snow num-buffers=$((seconds * 30)) \
      ! "video/x-raw,width=$width,height=$height,framerate=30/1,format=I420" ! c.sink_1 \
    filesrc location="$pipes/audio" ! rawaudioparse format=pcm pcm-format=s16le sample-rate=44100 num-channels=2 \
      ! audioconvert ! $audio ! $mux_queue ! m. >/dev/null || status=$?
  if [[ $status -ne 0 ]]; then
    kill "$video_pid" "$audio_pid" 2>/dev/null || true
  fi
  wait "$video_pid" "$audio_pid" || status=$?
  rm -rf "$pipes"
  if [[ $status -ne 0 ]]; then
    rm -f "$file.tmp"
    echo "bench: writing $file with GStreamer failed" >&2
    return 1
  fi
  mv "$file.tmp" "$file"
}

# gst_convert IN OUT WIDTH HEIGHT VIDEO_KBPS AUDIO_KBPS: GStreamer doing the
# job of the floor: H.264 (x264, average bit rate: VBV off as in the floor) + AAC (libav's encoder,
# the one vidmorph uses) 44.1 kHz stereo in MP4.
gst_convert() {
  GST_DEBUG=0 gst-launch-1.0 -q filesrc location="$1" ! decodebin name=d \
    mp4mux name=m ! filesink location="$2" \
    d. ! queue ! videoconvert ! videoscale ! "video/x-raw,width=$3,height=$4,format=I420" \
      ! x264enc bitrate="$5" pass=cbr vbv-buf-capacity=0 ! h264parse ! queue ! m. \
    d. ! queue ! audioconvert ! audioresample ! "audio/x-raw,rate=44100,channels=2" \
      ! avenc_aac bitrate="$(($6 * 1000))" ! aacparse ! queue ! m. >/dev/null
}

# tree_peak_kib PID: samples the memory of PID's session (every process the
# command started) until PID ends; prints the largest sum of their resident
# sizes and the largest sum of their proportional sizes (PSS: a page shared
# by N processes counts 1/N in each, so the libraries every child maps count
# once, as they take memory once).
tree_peak_kib() {
  local pid="$1" rss_peak=0 pss_peak=0 rss pss p r s
  while kill -0 "$pid" 2>/dev/null; do
    rss=0
    pss=0
    for p in $(ps -o pid= -s "$pid" 2>/dev/null); do
      read -r r s < <(awk '/^Rss:/ {r = $2} /^Pss:/ {s = $2} END {print r + 0, s + 0}' "/proc/$p/smaps_rollup" 2>/dev/null || echo 0 0)
      rss=$((rss + r))
      pss=$((pss + s))
    done
    ((rss > rss_peak)) && rss_peak=$rss
    ((pss > pss_peak)) && pss_peak=$pss
    sleep 0.1
  done
  echo "$rss_peak $pss_peak"
}

# measure LABEL COMMAND...: runs the command in a session of its own and
# prints "LABEL wall_s cpu_s largest_process_kib all_rss_kib all_pss_kib".
measure() {
  local label="$1"; shift
  local stats
  stats="$(mktemp)"
  setsid /usr/bin/time -f "%e %U %S %M" -o "$stats" "$@" >/dev/null 2>&1 &
  local pid=$!
  local tree
  tree="$(tree_peak_kib "$pid")"
  if ! wait "$pid"; then
    echo "bench: $label failed: $*" >&2
    rm -f "$stats"
    return 1
  fi
  local wall user sys peak
  read -r wall user sys peak < <(tail -n 1 "$stats")
  rm -f "$stats"
  echo "$label $wall $(echo "$user + $sys" | bc) $peak $tree"
}

median() { # NUMBERS...: the median (the mean of the middle two for an even count)
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

ratio() { # A B: A / B to three places
  echo "scale=3; $1 / $2" | bc
}

# Results: rows "LABEL wall cpu peak tree" appended to $results; summary()
# prints the medians of each label.
record() { echo "$1" >>"$results"; }

column_median() { # LABEL COLUMN: 2 wall, 3 cpu, 4 largest process, 5 all processes' RSS, 6 their PSS
  # shellcheck disable=SC2046
  median $(awk -v l="$1" -v c="$2" '$1 == l {print $c}' "$results")
}

mib() { # KIB
  echo "scale=1; $1 / 1024" | bc
}

summary() { # LABELS...: a table of medians
  printf '%-14s %8s %8s %12s %10s %10s %5s\n' "" "wall s" "cpu s" "largest MiB" "all RSS" "all PSS" "runs"
  local label
  for label in "$@"; do
    printf '%-14s %8.2f %8.2f %12.1f %10.1f %10.1f %5d\n' "$label" "$(column_median "$label" 2)" \
      "$(column_median "$label" 3)" "$(mib "$(column_median "$label" 4)")" "$(mib "$(column_median "$label" 5)")" \
      "$(mib "$(column_median "$label" 6)")" "$(awk -v l="$label" '$1 == l' "$results" | wc -l)"
  done
  echo "(largest: the largest single process, /usr/bin/time; all RSS / PSS: the sum over the command's processes, sampled)"
}

video_ms() { # FILE: the video stream's duration in milliseconds, as mediainfo reads it
  local ms
  ms="$(mediainfo --Inform='Video;%Duration%' "$1")"
  if [[ -z "$ms" ]]; then
    echo "bench: mediainfo finds no video in $1" >&2
    return 1
  fi
  echo "${ms%.*}"
}

# Runs each label's variant REPS times (run_one and record come from the
# calling script, and after_run LABEL when it defines one). Each repetition
# starts with another variant, so that a slow phase of a shared machine does
# not always hit the same one.
#   run_interleaved REPS LABEL...
run_interleaved() {
  local reps=$1 rep i label
  shift
  local labels=("$@")
  for ((rep = 0; rep < reps; ++rep)); do
    for ((i = 0; i < ${#labels[@]}; ++i)); do
      label="${labels[(i + rep) % ${#labels[@]}]}"
      record "$(run_one "$label")"
      if declare -F after_run >/dev/null; then after_run "$label"; fi
    done
  done
}

shared_machine_note() {
  echo "Machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the start (other work shares it:" \
    "figures are medians of interleaved runs)."
}

# The J1 job: its input (written once by GStreamer) and the command line's
# options for it; sets input_ms, input_frames and cli_job.
j1_prepare() { # INPUT CONTAINER
  if [[ ! -f "$1" ]]; then
    echo "Writing $1 with GStreamer ..."
    make_input "$1" 1280 720 60 "$2"
  fi
  input_ms="$(video_ms "$1")"
  input_frames="$(mediainfo --Inform='Video;%FrameCount%' "$1")"
  cli_job=(--preset "MP4 MPEG-4 AVC Video (*.mp4)" --settings "$bin/Vidmorph.ini" --overwrite
    --size 640x360 --vbitrate 1000 --rate 30 --abitrate 128 --samplerate 44100 --channels 2)
}
