#!/usr/bin/env bash
# The transmit chain as a receiving station hears it through the reflector:
# the reflector simulator on 127.0.0.1 records what Relvane sends
# (--record), Relvane transmits the noisy spoken fixture
# (scripts/relvane-measure mic-fixture) played into a private PulseAudio's null sink
# whose monitor is its microphone, push-to-talk through the control FIFO, one
# over per noise-suppression setting (kept in a private home's settings).
# Prints the figures of scripts/relvane-measure tx-figures. Not a test.
# Usage: scripts/measure-tx-reflector.sh [off moderate strong]   (after scripts/build.sh)
# Needs: pulseaudio pulseaudio-utils flite sox python3-numpy
set -euo pipefail
cd "$(dirname "$0")/.."
sim=$PWD/build/tools/reflector-sim/reflector-sim
client=$PWD/build/src/app/relvane
levels=("$@")
[ ${#levels[@]} -gt 0 ] || levels=(off moderate strong)
work=$(mktemp -d /tmp/rlv-txmeasure.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
scripts/relvane-measure mic-fixture "$work/fx" >/dev/null
runs=()
for ns in "${levels[@]}"; do
  base=$work/$ns
  mkdir -p "$base/rec" "$base/home/.config/Relvane" "$base/rt" "$base/state"
  chmod 700 "$base/rt"
  printf '[audio]\nnoise_suppression=%s\n' "$ns" >"$base/home/.config/Relvane/Relvane.conf"
  "$sim" pki "$base/pki" N0CALL >/dev/null
  mkfifo "$base/sim-out"
  "$sim" serve --pki "$base/pki" --port 0 --no-stdin --record "$base/rec" >"$base/sim-out" &
  pids+=($!)
  read -r first <"$base/sim-out"
  cat "$base/sim-out" >/dev/null &
  pids+=($!)
  port=${first##*tcp=}
  port=${port%% *}
  export HOME=$base/home XDG_RUNTIME_DIR=$base/rt
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-null-sink sink_name=rlvtest" \
    -L "module-null-sink sink_name=micfeed rate=16000 channels=1" \
    -L module-native-protocol-unix >"$base/pa.log" 2>&1 &
  pids+=($!)
  sleep 1.5
  export PULSE_SERVER=unix:$base/rt/pulse/native
  pactl set-default-sink rlvtest
  pactl set-default-source micfeed.monitor
  cat >"$base/relvane.conf" <<C
callsign = N0CALL
reflector = 127.0.0.1
port = $port
pki_dir = $base/pki
switchable = 91
monitored = 91
default_tg = 91
tx_timeout_sec = 0
ctl_fifo = $base/state/ctl
log_file = $base/state/relvane.log
lock_file = $base/state/relvane.lock
status_file = $base/state/status
C
  QT_QPA_PLATFORM=offscreen "$client" -c "$base/relvane.conf" >"$base/app.log" 2>&1 &
  app=$!
  pids+=("$app")
  sleep 4
  echo "ptt on" >"$base/state/ctl"
  sleep 0.5
  pacat --playback --raw --format=s16le --rate=16000 --channels=1 --device=micfeed \
    "$work/fx/mic.raw"
  sleep 0.5
  echo "ptt off" >"$base/state/ctl"
  sleep 1
  grep "TX OFF" "$base/state/relvane.log" >&2 || true
  kill "$app" 2>/dev/null || true
  over=$(ls "$base"/rec/*.raw 2>/dev/null | head -1)
  [ -n "$over" ] && runs+=("reflector ns $ns=$over")
done
# The delay column includes capture, the network and the wait for the first
# frame; the chain's own delay is what scripts/measure-tx-chain.sh shows.
scripts/relvane-measure tx-figures "$work/fx" "${runs[@]}"
