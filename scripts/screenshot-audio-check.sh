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
out=${1:?usage: $0 OUT_DIR}
mkdir -p "$out"
client=$PWD/build/src/app/relvane
work=$(mktemp -d /tmp/rlv-shots.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
scripts/relvane-measure mic-fixture "$work/fx" >/dev/null

theme() { # DIR BACKGROUND FOREGROUND ACCENT SELECTION RED GREEN YELLOW
  mkdir -p "$1"
  cat >"$1/colors.toml" <<T
accent = "$4"
background = "$2"
foreground = "$3"
selection_background = "$5"
color0 = "$2"
color1 = "$6"
color2 = "$7"
color3 = "$8"
color11 = "$8"
color4 = "$4"
color8 = "#888888"
color15 = "$3"
T
}
theme "$work/dark" "#1a1b26" "#c0caf5" "#7aa2f7" "#33467c" "#f7768e" "#9ece6a" "#e0af68"
theme "$work/light" "#e1e2e7" "#3760bf" "#2e7de9" "#99a7df" "#c64343" "#387068" "#8c6c3e"

shot() { # THEME LANG FILE
  local run
  run=$(mktemp -d "$work/run.XXXX")
  mkdir -p "$run/home" "$run/rt" "$run/state"
  chmod 700 "$run/rt"
  export HOME=$run/home XDG_RUNTIME_DIR=$run/rt
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-null-sink sink_name=rlvtest sink_properties=device.description=Relvane-Test-Sink" \
    -L "module-null-sink sink_name=micfeed rate=16000 channels=1" \
    -L module-native-protocol-unix >"$run/pa.log" 2>&1 &
  local pa=$!
  pids+=("$pa")
  sleep 1.5
  export PULSE_SERVER=unix:$run/rt/pulse/native
  pactl set-default-sink rlvtest
  pactl set-default-source micfeed.monitor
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
