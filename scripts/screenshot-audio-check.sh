#!/usr/bin/env bash
# Pictures of the audio check's result as a person sees them: Relvane under
# Xvfb with a private PulseAudio whose microphone plays the noisy spoken
# fixture (scripts/relvane-measure mic-fixture), no reflector (the check needs no
# link), "audio check" written to the control FIFO; the window shows the
# result. One picture per theme (a dark and a light Omarchy palette) and
# language (English, German).
# Usage: scripts/screenshot-audio-check.sh OUT_DIR   (after scripts/build.sh)
# Needs: xvfb imagemagick pulseaudio pulseaudio-utils flite sox python3-numpy
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/screenshot-lib.sh
out=${1:?usage: $0 OUT_DIR}
mkdir -p "$out"
client=$PWD/build/src/app/relvane
screenshot_work
scripts/relvane-measure mic-fixture "$work/fx" >/dev/null

screenshot_themes "$work"

shot() { # THEME LANG FILE
  local run
  screenshot_run "$work" micfeed.monitor "module-null-sink sink_name=micfeed rate=16000 channels=1"
  local pa=${pids[-1]}
  Xvfb :97 -screen 0 860x580x24 >/dev/null 2>&1 &
  local xv=$!
  pids+=("$xv")
  sleep 1
  cat >"$run/relvane.conf" <<C
callsign = N0CALL
reflector = 127.0.0.1
port = 1
pki_dir = $run/pki
switchable = 91, 235
monitored = 91, 235
ctl_fifo = $run/state/ctl
log_file = $run/state/relvane.log
lock_file = $run/state/relvane.lock
status_file = $run/state/status
C
  DISPLAY=:97 LANG=$2 LANGUAGE= LC_ALL= RLV_OMARCHY_THEME_DIR=$work/$1 \
    "$client" -c "$run/relvane.conf" >"$run/app.log" 2>&1 &
  local app=$!
  pids+=("$app")
  sleep 4
  pacat --playback --raw --format=s16le --rate=16000 --channels=1 --device=micfeed \
    "$work/fx/mic.raw" &
  local pc=$!
  pids+=("$pc")
  sleep 0.3
  echo "audio check" >"$run/state/ctl"
  sleep 12
  DISPLAY=:97 import -window root "$3"
  grep "audio check:" "$run/state/relvane.log" | tail -1
  kill "$app"; sleep 1
  kill "$pc" "$xv" "$pa" 2>/dev/null || true
  wait "$app" "$pc" "$xv" "$pa" 2>/dev/null || true
}
for t in dark light; do
  shot "$t" en_US.UTF-8 "$out/audio-check-en-$t.png"
  shot "$t" de_DE.UTF-8 "$out/audio-check-de-$t.png"
done
