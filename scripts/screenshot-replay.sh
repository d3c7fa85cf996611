#!/usr/bin/env bash
# Pictures of an over played again as a person sees them: Relvane under Xvfb,
# logged in to the reflector simulator with a private PulseAudio; simulated
# stations make a few overs on TG 91 and 235, then "replay DL1SIM" goes to the
# control FIFO and the window is taken while that over plays (the "Replay:"
# line, and the play and save controls on the Last heard rows). One picture
# per theme (a dark and a light Omarchy palette) and language (English,
# German), at the size given (860x580, the README's, by default; 1600x1000
# shows Last heard as a table).
# Usage: scripts/screenshot-replay.sh OUT_DIR [WIDTHxHEIGHT]   (after scripts/build.sh;
#        THEMES=dark for the dark pictures only)
# Needs: xvfb imagemagick xdotool pulseaudio pulseaudio-utils
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/screenshot-lib.sh
out=${1:?usage: $0 OUT_DIR [WIDTHxHEIGHT]}
size=${2:-860x580}
mkdir -p "$out"
client=$PWD/build/src/app/relvane
sim=$PWD/build/tools/reflector-sim/reflector-sim
screenshot_work
"$sim" pki "$work/pki" N0CALL >/dev/null

screenshot_themes "$work"

shot() { # THEME LANG FILE
  local run
  screenshot_run "$work" rlvmic "module-null-source source_name=rlvmic"
  local pa=${pids[-1]}
  "$sim" serve --pki "$work/pki" --port 0 --no-stdin --control "$run/sim.ctl" \
    >"$run/sim.out" 2>&1 &
  local sp=$!
  pids+=("$sp")
  local port=""
  for _ in $(seq 50); do
    port=$(sed -n 's/.*tcp=\([0-9]*\).*/\1/p' "$run/sim.out" | head -1)
    [ -n "$port" ] && [ -p "$run/sim.ctl" ] && break
    sleep 0.1
  done
  Xvfb -displayfd 3 -nolisten tcp -screen 0 "${size}x24" 3>"$run/display" >/dev/null 2>&1 &
  local xv=$!
  pids+=("$xv")
  sleep 1
  local display=:$(cat "$run/display")
  cat >"$run/relvane.conf" <<C
callsign = N0CALL
reflector = 127.0.0.1
port = $port
pki_dir = $work/pki
switchable = 91, 235, 244
monitored = 91, 235
default_tg = 91
ctl_fifo = $run/state/ctl
log_file = $run/state/relvane.log
lock_file = $run/state/relvane.lock
status_file = $run/state/status
C
  DISPLAY=$display LANG=$2 LANGUAGE= LC_ALL= RLV_OMARCHY_THEME_DIR=$work/$1 \
    "$client" -c "$run/relvane.conf" >"$run/app.log" 2>&1 &
  local app=$!
  pids+=("$app")
  sleep 4
  # No window manager: the window takes the whole screen.
  local win
  win=$(DISPLAY=$display xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -1)
  DISPLAY=$display xdotool windowmove "$win" 0 0 windowsize "$win" "${size%x*}" "${size#*x}"
  # Three stations on TG 91, one on the monitored TG 235 (Relvane follows
  # it there and back).
  for over in "91 DL2XYZ 3 tone 800" "91 DL1SIM 12 tone 600" "235 G4ZZZ 2 tone 900" \
    "91 OE3ABC 4 tone 1000"; do
    echo "talk $over" >"$run/sim.ctl"
    sleep $(($(echo "$over" | cut -d' ' -f3) + 6))
  done
  echo "tg 91" >"$run/state/ctl"
  sleep 1
  echo "replay DL1SIM" >"$run/state/ctl"
  sleep 3
  # The pointer away from the rows: a hovered row would look picked.
  DISPLAY=$display xdotool mousemove 100 $((${size#*x} / 2))
  sleep 0.3
  DISPLAY=$display import -window root "$3"
  grep -i "replay" "$run/state/relvane.log" | tail -1
  kill "$app"; sleep 1
  kill "$xv" "$sp" "$pa" 2>/dev/null || true
  wait "$app" "$xv" "$sp" "$pa" 2>/dev/null || true
}
for t in ${THEMES:-dark light}; do
  shot "$t" en_US.UTF-8 "$out/replay-en-$t.png"
  shot "$t" de_DE.UTF-8 "$out/replay-de-$t.png"
done
