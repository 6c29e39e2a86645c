#!/usr/bin/env bash
# gst-fixtures.sh OUTDIR MKSYNC: media written by GStreamer, an independent
# program, so that the engine is tried on files whose timestamps, interleaving
# and headers it did not make itself. A fixture that exists is kept; one whose
# pipeline fails is removed and the script fails, naming it. MKSYNC is our
# vidmorph-mksync, which draws the content of the sync fixtures.
set -euo pipefail
out="$1"
mksync="$2"
mkdir -p "$out"
export GST_DEBUG=0 GST_REGISTRY="${GST_REGISTRY:-$out/.gst-registry.bin}"
work="$(mktemp -d "$out/.content.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# content KIND SPEC: sets REPLY to a GStreamer data protocol stream of sync
# content (tests/support/SyncMarks.h), made once per run. KIND "video":
# 320x240 I420 pictures; "portrait": the same at 240x320; "audio": 44.1 kHz
# stereo s16le beeping with the flashes of pictures at RATE; "segment":
# pictures like "video" but with timestamps from zero, for concat to put
# after the previous segment. SPEC is RATE,FROM,TO[,WINDOW_FROM,WINDOW_TO,KEEP]:
# content for FROM..TO seconds with its timestamps there; within the window
# only every KEEP-th frame's buffer stays (0: a hole).
content() {
  local kind="$1" spec="$2" rate from to window parse clock start width=320 height=240
  IFS=, read -r rate from to window <<<"$spec"
  REPLY="$work/$kind-${spec//[\/,]/_}.gdp"
  [ -s "$REPLY" ] && return 0
  [ "$kind" = portrait ] && width=240 height=320
  if [ "$kind" = audio ]; then
    "$mksync" audio "$work/raw" 44100 2 "$rate" "$from" "$to"
    parse=(rawaudioparse format=pcm pcm-format=s16le sample-rate=44100 num-channels=2 ! audiobuffersplit output-buffer-duration=1/100)
    clock=44100
  else
    "$mksync" video "$work/raw" "$width" "$height" "$rate" "$from" "$to"
    parse=(rawvideoparse width="$width" height="$height" format=i420 framerate="$rate")
    clock="$rate"
  fi
  start="$from"
  [ "$kind" = segment ] && start=0
  gst-launch-1.0 -q filesrc location="$work/raw" ! "${parse[@]}" ! gdppay crc-header=false ! filesink location="$work/parsed"
  "$mksync" retime "$work/parsed" "$REPLY" "$clock" "$start" ${window:+${window//,/ }}
  rm -f "$work/raw" "$work/parsed"
}

# shifted KIND SPEC SECONDS: sets REPLY to the content of KIND and SPEC with
# its timestamps SECONDS (a whole number) later, the marks unchanged.
shifted() {
  local kind="$1" spec="$2" seconds="$3" clock
  content "$kind" "$spec"
  clock="${spec%%,*}"
  [ "$kind" = audio ] && clock=44100
  local moved="${REPLY%.gdp}+$seconds.gdp"
  [ -s "$moved" ] || "$mksync" retime "$REPLY" "$moved" "$clock" "$seconds"
  REPLY="$moved"
}

# fixture NAME PIPELINE...: runs the pipeline; the argument @OUT@ stands for
# a filesink writing the fixture, @KIND=SPEC@ for a source of sync content
# (see content), @KIND=SPEC+SECONDS@ for the same content SECONDS later.
fixture() {
  local name="$1"; shift
  local target="$out/$name"
  [ -s "$target" ] && return 0
  local args=()
  for arg in "$@"; do
    if [ "$arg" = "@OUT@" ]; then
      args+=(filesink "location=$target.tmp")
    elif [[ "$arg" =~ ^@(video|portrait|audio|segment)=([^+]*)\+([0-9]+)@$ ]]; then
      shifted "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" "${BASH_REMATCH[3]}"
      args+=(filesrc "location=$REPLY" ! gdpdepay)
    elif [[ "$arg" =~ ^@(video|portrait|audio|segment)=(.*)@$ ]]; then
      content "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
      args+=(filesrc "location=$REPLY" ! gdpdepay)
    else
      args+=("$arg")
    fi
  done
  if ! gst-launch-1.0 -q "${args[@]}" >/dev/null 2>"$target.log"; then
    rm -f "$target.tmp"
    echo "gst-fixtures: $name failed:" >&2
    cat "$target.log" >&2
    exit 1
  fi
  mv "$target.tmp" "$target"
  rm -f "$target.log"
}

# MP4 (x264 + mp4mux) of two concatenated segments: the video's decoding
# timestamps start seconds below zero while its presentation starts at 0.
fixture concat_segments.mp4 \
  concat name=c ! videoconvert ! x264enc bitrate=2000 speed-preset=faster ! h264parse ! mp4mux ! @OUT@ \
  videotestsrc num-buffers=150 pattern=ball ! video/x-raw,width=320,height=180,framerate=30/1 ! c. \
  videotestsrc num-buffers=150 pattern=smpte ! video/x-raw,width=320,height=180,framerate=30/1 ! c.

# 4 s of H.264 160x120 at 25 fps; AAC mono 440 Hz that starts 0.5 s after the video.
fixture late_audio.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  audiotestsrc num-buffers=150 samplesperbuffer=1024 timestamp-offset=500000000 ! audio/x-raw,rate=44100,channels=1 \
    ! voaacenc ! m.

# 4 s of H.264 160x120 at 25 fps; AAC mono 440 Hz from 0 to 1.0 s and again from 2.0 s on: a 1 s hole.
fixture audio_hole.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  concat adjust-base=false name=c ! audioconvert ! voaacenc ! m. \
  audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! c. \
  audiotestsrc num-buffers=86 samplesperbuffer=1024 timestamp-offset=2000000000 ! audio/x-raw,rate=44100,channels=1 ! c.

# 60 s of H.264 160x120 at 25 fps with AAC stereo: long enough that reading it all shows.
fixture long_small.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=1500 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  audiotestsrc num-buffers=2600 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! voaacenc ! m.

# 60 s of H.264 160x120 at 25 fps with a key frame every 2 s, AAC stereo: a
# long file to cut into segments at its key frames and spread over a cluster.
fixture long_gop2s.mp4 \
  mp4mux name=m ! @OUT@ \
  videotestsrc num-buffers=1500 pattern=ball ! video/x-raw,width=160,height=120,framerate=25/1 \
    ! x264enc speed-preset=ultrafast key-int-max=50 ! m. \
  audiotestsrc num-buffers=2584 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! voaacenc ! m.

# MPEG program stream of MPEG-2 with reordered pictures, 24 pictures 176x144 at 25 fps (0.96 s), video only.
fixture pictures24.mpg \
  videotestsrc num-buffers=24 ! video/x-raw,width=176,height=144,framerate=25/1 ! mpeg2enc ! mpegpsmux ! @OUT@

# Frame rates of phones and cameras whose time bases have denominators above
# 16 bits: 90000/2999 (30.01 fps, 90 kHz track clock) and 500000/33333
# (15 fps, the AVI's microseconds per frame).
fixture rate_90000_2999.mp4 \
  videotestsrc num-buffers=60 ! video/x-raw,width=320,height=240,framerate=90000/2999 \
  ! x264enc speed-preset=faster ! h264parse ! mp4mux trak-timescale=90000 ! @OUT@
fixture mjpeg_500000_33333.avi \
  videotestsrc num-buffers=30 ! video/x-raw,width=320,height=240,framerate=500000/33333 ! jpegenc ! avimux ! @OUT@

# with_cover NAME PICTURE AUDIO: the MP3 AUDIO behind an ID3v2.3 tag whose
# one frame (APIC) holds the JPEG PICTURE as front cover. id3v2mux takes
# its tags from upstream, and gst-launch has no way to give it a picture.
with_cover() {
  local target="$out/$1" picture="$out/$2" audio="$out/$3"
  [ -s "$target" ] && return 0
  local size frame tag
  size=$(stat -c %s "$picture")
  frame=$((size + 1 + 11 + 1 + 1))   # encoding, "image/jpeg\0", type, empty description
  tag=$((frame + 10))
  {
    printf 'ID3\x03\x00\x00'
    bytes $(((tag >> 21) & 127)) $(((tag >> 14) & 127)) $(((tag >> 7) & 127)) $((tag & 127))
    printf 'APIC'
    bytes $(((frame >> 24) & 255)) $(((frame >> 16) & 255)) $(((frame >> 8) & 255)) $((frame & 255)) 0 0
    printf '\x00image/jpeg\x00\x03\x00'
    cat "$picture" "$audio"
  } >"$target.tmp"
  mv "$target.tmp" "$target"
}
bytes() { for b in "$@"; do printf "\\x$(printf %02x "$b")"; done; }

# MP3, 4 s of 440 Hz stereo at 44.1 kHz, with a 160x120 cover picture.
fixture cover.jpg videotestsrc num-buffers=1 ! video/x-raw,width=160,height=120 ! jpegenc ! @OUT@
fixture tone_4s.mp3 \
  audiotestsrc num-buffers=40 samplesperbuffer=4410 ! audio/x-raw,rate=44100,channels=2 \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! @OUT@
with_cover cover_art.mp3 cover.jpg tone_4s.mp3

# Matroska with a text subtitle stream (S_TEXT/UTF8 from an SRT file) beside
# H.264 and Vorbis, 4 s.
printf '1\n00:00:00,500 --> 00:00:01,500\nOne\n\n2\n00:00:01,800 --> 00:00:02,600\nTwo\n\n3\n00:00:03,000 --> 00:00:03,800\nThree\n' \
  >"$out/subtitles.srt"
fixture srt_subtitles.mkv \
  matroskamux name=m ! @OUT@ \
  videotestsrc num-buffers=100 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc bitrate=300 ! h264parse ! m. \
  audiotestsrc num-buffers=172 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=2 ! audioconvert ! vorbisenc ! m. \
  filesrc location="$out/subtitles.srt" ! subparse ! text/x-raw,format=utf8 ! m.

# Video only: H.264 in MP4, 160x120, 25 fps, 3 s.
fixture h264_video_only.mp4 \
  videotestsrc num-buffers=75 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc bitrate=300 ! h264parse \
  ! mp4mux ! @OUT@

# Film rate: H.264 at 24000/1001 fps (96 frames, 4.004 s) and Vorbis 48 kHz
# stereo of the same length, in Matroska.
fixture film_23976.mkv \
  matroskamux name=m ! @OUT@ \
  videotestsrc num-buffers=96 ! video/x-raw,width=160,height=120,framerate=24000/1001 ! x264enc bitrate=300 ! h264parse ! m. \
  audiotestsrc num-buffers=188 samplesperbuffer=1024 ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! vorbisenc ! m.

# Two H.264 recordings in MPEG-TS, 1 s each, to be joined end to end: a
# black 320x240 picture, then a white 160x120 one.
for shape in black,320,240 white,160,120; do
  IFS=, read -r pattern width height <<<"$shape"
  fixture "h264_${pattern}_${width}x${height}.ts" \
    videotestsrc pattern="$pattern" num-buffers=25 ! video/x-raw,width="$width",height="$height",framerate=25/1 \
    ! x264enc speed-preset=ultrafast bitrate=200 ! h264parse ! mpegtsmux ! @OUT@
done

# Uncompressed I420 32x24 in AVI, 5 pictures: its size is read from the
# header alone, which a test patches.
fixture raw_i420.avi \
  videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=32,height=24,framerate=5/1 ! avimux ! @OUT@

# WMV whose video (1 s, 160x120) starts 1000 hours after its sound (1 s,
# WMA): asfmux keeps a source's timestamp offset as it is.
fixture video_after_1000h.wmv \
  asfmux name=m ! @OUT@ \
  videotestsrc num-buffers=25 timestamp-offset=3600000000000000 ! video/x-raw,width=160,height=120,framerate=25/1 \
    ! videoconvert ! avenc_wmv2 ! m. \
  audiotestsrc num-buffers=43 samplesperbuffer=1024 ! audio/x-raw,rate=44100,channels=1 ! audioconvert \
    ! avenc_wmav2 ! m.

# The sync fixtures: every picture numbered, a flash and a beep at each whole
# second (tests/support/SyncMarks.h), 320x240, 44.1 kHz stereo, 4 s.
x264=(x264enc bitrate=400 speed-preset=veryfast bframes=3 b-adapt=false b-pyramid=true key-int-max=60)
aac=(audioconvert ! voaacenc ! aacparse)

# MP4, H.264 with three B-frames in a pyramid (composition offsets of several frames) + AAC.
fixture sync_x264_aac.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# MP4, H.264 with a key frame every 15 pictures and B-frames in a pyramid + AAC:
# a file to cut into parts at its key frames.
fixture sync_x264_gop15.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,4@ ! x264enc bitrate=400 speed-preset=veryfast bframes=3 b-adapt=false b-pyramid=true key-int-max=15 \
  ! h264parse ! m. @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# MP4, H.264 with a key frame every second, as cameras and web videos have, B-frames in a
# pyramid + AAC, 6 s: a file to cut into four parts at key frames that do not split it evenly.
fixture sync_x264_gop30.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,6@ ! x264enc bitrate=400 speed-preset=veryfast bframes=3 b-adapt=false b-pyramid=true key-int-max=30 \
  ! h264parse ! m. @audio=30/1,0,6@ ! "${aac[@]}" ! m.
# MP4, 21 s of H.264 160x120 with a key frame every 316 pictures (10.53 s, more than the
# engine's discontinuity threshold, and between milliseconds) + AAC.
fixture sync_x264_sparse_keys.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,21@ ! videoscale ! video/x-raw,width=160,height=120 \
  ! x264enc bitrate=200 speed-preset=veryfast key-int-max=316 option-string=scenecut=0 ! h264parse ! m. @audio=30/1,0,21@ ! "${aac[@]}" ! m.
# MP4 of two concatenated segments: the video's decoding timestamps start far below zero.
fixture sync_concat_segments.mp4 mp4mux name=m ! @OUT@ \
  concat name=c ! "${x264[@]}" ! h264parse ! m. @segment=30/1,0,2@ ! c. @segment=30/1,2,4@ ! c. \
  @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# Ogg, Theora at 30000/1001 + Vorbis.
fixture sync_theora_vorbis.ogg oggmux name=m ! @OUT@ \
  @video=30000/1001,0,4@ ! theoraenc ! m. @audio=30000/1001,0,4@ ! audioconvert ! vorbisenc ! m.
# Matroska, H.264 with B-frames + Vorbis.
fixture sync_x264_vorbis.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4@ ! audioconvert ! vorbisenc ! m.
# WebM, VP8 + Vorbis.
fixture sync_vp8_vorbis.webm webmmux name=m ! @OUT@ \
  @video=30/1,0,4@ ! vp8enc deadline=1 ! m. @audio=30/1,0,4@ ! audioconvert ! vorbisenc ! m.
# AVI, MJPEG at 15 fps + PCM.
fixture sync_mjpeg_pcm.avi avimux name=m ! @OUT@ \
  @video=15/1,0,4@ ! jpegenc ! m. @audio=15/1,0,4@ ! m.
# AVI, MPEG-4 part 2 (GStreamer has no encoder of its own for it) + MP3.
fixture sync_mpeg4_mp3.avi avimux name=m ! @OUT@ \
  @video=25/1,0,4@ ! avenc_mpeg4 bitrate=400000 max-bframes=2 ! mpeg4videoparse ! m. \
  @audio=25/1,0,4@ ! audioconvert ! lamemp3enc ! mpegaudioparse ! m.
# MPEG program stream, MPEG-2 video + MP2.
fixture sync_mpeg2_mp2.mpg mpegpsmux name=m ! @OUT@ \
  @video=25/1,0,4@ ! mpeg2enc format=3 ! mpegvideoparse ! m. \
  @audio=25/1,0,4@ ! audioconvert ! twolamemp2enc ! mpegaudioparse ! m.
# MPEG transport stream, H.264 with B-frames + AAC.
fixture sync_x264_aac.ts mpegtsmux name=m ! @OUT@ \
  @video=30/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# FLV, H.264 + MP3.
fixture sync_x264_mp3.flv flvmux name=m ! @OUT@ \
  @video=30/1,0,4@ ! "${x264[@]}" ! h264parse ! m. \
  @audio=30/1,0,4@ ! audioconvert ! lamemp3enc ! mpegaudioparse ! m.
# MP4 at a phone's odd rate, 90000/2999 (30.01 fps).
fixture sync_odd_rate.mp4 mp4mux name=m ! @OUT@ \
  @video=90000/2999,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=90000/2999,0,4@ ! "${aac[@]}" ! m.
# MP4 of variable frame rate: 30 fps, 15 fps from 1 to 3 s, 30 fps again.
fixture sync_vfr.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,4,1,3,2@ ! "${x264[@]}" ! h264parse ! m. @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# Matroska whose audio starts 0.5 s after the video.
fixture sync_late_audio.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0.5,4@ ! "${aac[@]}" ! m.
# Matroska whose audio starts 0.5 s before the video.
fixture sync_early_audio.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0.5,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4@ ! "${aac[@]}" ! m.
# Matroska with a hole in the audio from 2 to 3 s: the timestamps jump.
fixture sync_audio_hole.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4,2,3,0@ ! "${aac[@]}" ! m.
# Matroska with a hole in the video from 2 to 3 s.
fixture sync_video_hole.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,4,2,3,0@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4@ ! "${aac[@]}" ! m.
# MP4, video only.
fixture sync_video_only.mp4 @video=30/1,0,4@ ! "${x264[@]}" ! h264parse ! mp4mux ! @OUT@
# MP3, audio only.
fixture sync_audio_only.mp3 @audio=25/1,0,4@ ! audioconvert ! lamemp3enc ! xingmux ! @OUT@
# MP4, H.264 High 4:4:4 Predictive at 10 bits + AAC: pictures few players can show.
fixture sync_x264_444p10_aac.mp4 mp4mux name=m ! @OUT@ \
  @video=30/1,0,4@ ! videoconvert ! video/x-raw,format=Y444_10LE ! "${x264[@]}" ! h264parse ! m. \
  @audio=30/1,0,4@ ! "${aac[@]}" ! m.
# Matroska with two sounds and text subtitles: H.264 + AAC from 0 s, Vorbis
# from 0.5 s (beeping in step with the same pictures), and the SRT subtitles
# above as S_TEXT/UTF8.
fixture sync_two_audio_srt.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4@ ! "${aac[@]}" ! m. \
  @audio=25/1,0.5,4@ ! audioconvert ! vorbisenc ! m. \
  filesrc location="$out/subtitles.srt" ! subparse ! text/x-raw,format=utf8 ! m.

# turn_mp4 NAME DEGREES: writes into the video track header of the MP4 NAME
# the display matrix of a turn by DEGREES clockwise (90, 180, 270), as a
# phone stores an upright film it recorded sideways; the pictures stay as
# they are. mp4mux takes no such matrix from gst-launch's tags.
turn_mp4() {
  local target="$out/$1" at size version matrix width cells
  case "$2" in
    90) cells=(0 65536 0 -65536 0 0 0 0 1073741824) ;;
    180) cells=(-65536 0 0 0 -65536 0 0 0 1073741824) ;;
    270) cells=(0 -65536 0 65536 0 0 0 0 1073741824) ;;
    *) echo "gst-fixtures: no turn by $2 degrees" >&2; exit 1 ;;
  esac
  for at in $(grep -obUa tkhd "$target" | cut -d: -f1); do
    size=$(od -An -tu4 --endian=big -j $((at - 4)) -N4 "$target" | tr -d ' ')
    version=$(od -An -tu1 -j $((at + 4)) -N1 "$target" | tr -d ' ')
    [ "$size" = $((version == 1 ? 104 : 92)) ] || continue
    matrix=$((at + (version == 1 ? 56 : 44)))
    width=$(od -An -tu4 --endian=big -j $((matrix + 36)) -N4 "$target" | tr -d ' ')
    [ "$width" -gt 0 ] || continue
    for cell in "${cells[@]}"; do
      cell=$((cell & 0xffffffff))
      bytes $(((cell >> 24) & 255)) $(((cell >> 16) & 255)) $(((cell >> 8) & 255)) $((cell & 255))
    done | dd of="$target" bs=1 seek="$matrix" conv=notrunc status=none
    return 0
  done
  echo "gst-fixtures: $1 has no video track header to turn" >&2
  exit 1
}

# Phone films stored sideways with the turn in the display matrix: sync
# content upright at 240x320, stored at 320x240 turned back by 90 degrees,
# H.264 + AAC, 3 s.
fixture sync_turned_90.mp4 mp4mux name=m ! @OUT@ \
  @portrait=25/1,0,3@ ! videoflip video-direction=90l ! "${x264[@]}" ! h264parse ! m. \
  @audio=25/1,0,3@ ! "${aac[@]}" ! m.
turn_mp4 sync_turned_90.mp4 90
# A white marker in the top left corner of a black upright 120x160 picture,
# stored turned back by each angle, H.264 in MP4, 10 pictures at 10 fps.
for turn in 90:90l 180:180 270:90r; do
  fixture "marker_turned_${turn%%:*}.mp4" \
    compositor name=c background=black sink_1::xpos=0 sink_1::ypos=0 ! video/x-raw,width=120,height=160 \
    ! videoflip video-direction="${turn#*:}" ! videoconvert ! video/x-raw,format=I420 \
    ! x264enc speed-preset=veryfast ! h264parse ! mp4mux ! @OUT@ \
    videotestsrc pattern=black num-buffers=10 ! video/x-raw,width=120,height=160,framerate=10/1 ! c.sink_0 \
    videotestsrc pattern=white num-buffers=10 ! video/x-raw,width=30,height=40,framerate=10/1 ! c.sink_1
  turn_mp4 "marker_turned_${turn%%:*}.mp4" "${turn%%:*}"
done

# MPEG transport stream, H.264 with B-frames + AAC, whose 33-bit clock wraps
# 1.717 s in (mpegtsmux starts at the content's time plus an hour).
fixture sync_x264_aac_wrap.ts mpegtsmux name=m ! @OUT@ \
  @video=25/1,0,4+91842@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4+91842@ ! "${aac[@]}" ! m.

# Matroska whose sound (to 1.5 s) ends long before its pictures (3 s), as a camera's clip may.
fixture sync_short_audio.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,3@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,1.5@ ! "${aac[@]}" ! m.
# untimed NAME KEEP PIPELINE...: a GStreamer data protocol stream of the
# pipeline's output (ending in a parser) in which only every KEEP-th buffer
# keeps its timestamps; sets REPLY to it.
untimed() {
  local name="$1" keep="$2" target="$work/$1.untimed.gdp"; shift 2
  if [ ! -s "$target" ]; then
    fixture ".$name.timed.gdp" "$@" ! gdppay crc-header=false ! @OUT@
    "$mksync" untime "$out/.$name.timed.gdp" "$target" "$keep"
    rm -f "$out/.$name.timed.gdp"
  fi
  REPLY="$target"
}

# MPEG program stream as DVD and VCD recorders write it: MPEG-2 whose
# packets carry a time only every third picture, + MP2. (GStreamer's
# mpeg2enc times B-frames in decoding order, so it makes none here.)
if [ ! -s "$out/sync_mpeg2_sparse_times.mpg" ]; then
  untimed sync_mpeg2_sparse_times 3 @video=25/1,0,4@ ! mpeg2enc format=3 ! mpegvideoparse
  fixture sync_mpeg2_sparse_times.mpg mpegpsmux name=m ! @OUT@ filesrc location="$REPLY" ! gdpdepay ! m. \
    @audio=25/1,0,4@ ! audioconvert ! twolamemp2enc ! mpegaudioparse ! m.
fi
# MPEG transport stream, interlaced MPEG-2 352x288 (top field first) + MP2, as broadcast.
fixture sync_mpeg2_interlaced_mp2.ts mpegtsmux name=m ! @OUT@ \
  @video=25/1,0,4@ ! videoscale ! video/x-raw,width=352,height=288 ! capssetter caps=video/x-raw,interlace-mode=interleaved,field-order=top-field-first \
  ! mpeg2enc format=3 interlace-mode=1 ! mpegvideoparse ! m. \
  @audio=25/1,0,4@ ! audioconvert ! twolamemp2enc ! mpegaudioparse ! m.
# MP4 joined from three recordings of 2 s whose sound outlasts the pictures
# by 0.12 s, each starting at the previous one's last picture: pictures and
# sound overlap at the joins, re-encoded by x264 (a key frame every second).
fixture sync_joined_overlap.mp4 mp4mux name=m ! @OUT@ \
  concat adjust-base=false name=v ! x264enc bitrate=400 speed-preset=veryfast bframes=2 key-int-max=25 ! h264parse ! m. \
  concat adjust-base=false name=a ! "${aac[@]}" ! m. \
  @video=25/1,0,2@ ! v. @video=25/1,1.96,3.96@ ! v. @video=25/1,3.92,5.92@ ! v. \
  @audio=25/1,0,2.12@ ! a. @audio=25/1,1.96,4.08@ ! a. @audio=25/1,3.92,6.04@ ! a.
# MP4 with three sounds (AAC, AAC mono, MP3) beeping with the pictures and
# the SRT subtitles above as timed text (tx3g).
fixture sync_three_audio_text.mp4 mp4mux name=m ! @OUT@ \
  @video=25/1,0,4@ ! "${x264[@]}" ! h264parse ! m. @audio=25/1,0,4@ ! "${aac[@]}" ! m. \
  @audio=25/1,0,4@ ! audioconvert ! audio/x-raw,channels=1 ! voaacenc ! aacparse ! m. \
  @audio=25/1,0,4@ ! audioconvert ! lamemp3enc ! mpegaudioparse ! m. \
  filesrc location="$out/subtitles.srt" ! subparse ! text/x-raw,format=utf8 ! m.

# 5.1 sound whose only channel is the centre, as a film's dialogue often is
# (the layout is front L R, centre, LFE, rear L R).
centre_only='<<(float)0,(float)0>,<(float)0,(float)0>,<(float)1,(float)0>,<(float)0,(float)0>,<(float)0,(float)0>,<(float)0,(float)0>>'
five_one=("audio/x-raw,channels=6,channel-mask=(bitmask)0x3f")
# Matroska, H.264 + AC-3 5.1 with the beeps in the centre channel alone, 3 s.
fixture sync_centre_5_1.mkv matroskamux name=m ! @OUT@ \
  @video=25/1,0,3@ ! "${x264[@]}" ! h264parse ! m. \
  @audio=25/1,0,3@ ! audioconvert mix-matrix="$centre_only" ! "${five_one[@]}" ! avenc_ac3 bitrate=384000 ! ac3parse ! m.
# Matroska, 2 s of H.264 160x120 + AC-3 5.1 at 48 kHz with a 440 Hz tone at
# -9.3 dBFS RMS in the centre channel alone.
fixture centre_tone_5_1.mkv matroskamux name=m ! @OUT@ \
  videotestsrc num-buffers=50 ! video/x-raw,width=160,height=120,framerate=25/1 ! x264enc speed-preset=ultrafast ! m. \
  audiotestsrc num-buffers=94 samplesperbuffer=1024 volume=0.4842 ! audio/x-raw,rate=48000,channels=1 \
    ! audioconvert mix-matrix='<<(float)0>,<(float)0>,<(float)1>,<(float)0>,<(float)0>,<(float)0>>' ! "${five_one[@]}" \
    ! avenc_ac3 bitrate=384000 ! ac3parse ! m.
# FLAC 5.1, 2 s of a 440 Hz tone at half of full scale in every channel:
# mixed down at the usual weights it sums to 1.2 times full scale.
fixture loud_5_1.flac \
  audiotestsrc num-buffers=86 samplesperbuffer=1024 volume=0.5 ! audio/x-raw,rate=44100,channels=1 \
  ! audioconvert mix-matrix='<<(float)1>,<(float)1>,<(float)1>,<(float)1>,<(float)1>,<(float)1>>' ! "${five_one[@]}" \
  ! flacenc ! @OUT@
