#!/usr/bin/env bash
# Start-up against a sound server that hangs (stopped with SIGSTOP, as a hung
# PipeWire would be): the time from launch until the control FIFO is there,
# RUNS times, against a private PulseAudio; then the same with it running.
#   scripts/measure-wedged-server.sh [BINARY] [RUNS]
set -u
BIN=${1:-build/src/app/relvane}
RUNS=${2:-5}
rt=$(mktemp -d)
chmod 700 "$rt"
HOME=$rt XDG_RUNTIME_DIR=$rt pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-null-sink sink_name=rlvtest sink_properties=device.description=Relvane-Test-Sink" \
  -L module-native-protocol-unix >"$rt/pulse.log" 2>&1 &
pa=$!
trap 'kill -CONT $pa 2>/dev/null; kill $pa 2>/dev/null; rm -rf "$rt"' EXIT
for ((i = 0; i < 100; i++)); do [ -S "$rt/pulse/native" ] && break; sleep 0.05; done
start_once() {
  local dir
  dir=$(mktemp -d)
  local t0 t1
  t0=$(date +%s%N)
  env -i PATH="$PATH" HOME="$dir" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config" \
    XDG_RUNTIME_DIR="$dir" QT_QPA_PLATFORM=offscreen PULSE_SERVER="unix:$rt/pulse/native" \
    "$BIN" --config "$dir/nope.conf" >"$dir/out.log" 2>&1 &
  local p=$!
  for ((i = 0; i < 2000; i++)); do [ -p "$dir/state/relvane/ctl" ] && break; sleep 0.005; done
  t1=$(date +%s%N)
  kill -TERM $p
  wait $p
  echo $(((t1 - t0) / 1000000))
  rm -rf "$dir"
}
for mode in stopped running; do
  [ $mode = stopped ] && kill -STOP $pa || kill -CONT $pa
  ms=""
  for ((r = 0; r < RUNS; r++)); do ms="$ms $(start_once)"; done
  echo "server $mode: ms to the control FIFO:$ms"
done
