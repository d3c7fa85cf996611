#!/usr/bin/env bash
# Runs a sound-server test program against PipeWire's PulseAudio server,
# which most desktops run, instead of the PulseAudio the fixture starts:
# pipewire, wireplumber and pipewire-pulse headless, in a runtime directory
# and on a session bus of their own, with a null sink "rlvtest" as the
# default. The program learns the server from RLV_TEST_PULSE_SERVER.
# Usage: on_pipewire.sh PROGRAM [ARGS...]
# Exits 77 (skipped) when PipeWire is not installed.
set -u
for p in pipewire wireplumber pipewire-pulse pactl dbus-daemon; do
  command -v "$p" >/dev/null 2>&1 || { echo "on_pipewire: $p is not installed, skipped"; exit 77; }
done

rt=$(mktemp -d /tmp/rlv-pipewire.XXXXXX)
chmod 700 "$rt"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -s "$rt/dbus.pid" ] && kill "$(cat "$rt/dbus.pid")" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$rt"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$rt" HOME="$rt"
export DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --print-address=1 --print-pid=3 --fork 3>"$rt/dbus.pid")
unset PULSE_SERVER
# Each waits for the one before it: the session manager needs the daemon's
# socket, the PulseAudio server needs the session manager's devices.
waitfor() {
  for _ in $(seq 100); do eval "$1" && return 0; sleep 0.1; done
  echo "on_pipewire: $2 did not start"; tail -n 20 "$rt"/*.log; exit 1
}
pipewire >"$rt/pipewire.log" 2>&1 & pids+=($!)
waitfor '[ -S "$rt/pipewire-0" ]' pipewire
wireplumber >"$rt/wireplumber.log" 2>&1 & pids+=($!)
sleep 0.5
pipewire-pulse >"$rt/pipewire-pulse.log" 2>&1 & pids+=($!)
export PULSE_SERVER="unix:$rt/pulse/native"
waitfor 'pactl info >/dev/null 2>&1' pipewire-pulse
pactl load-module module-null-sink sink_name=rlvtest channels=1 \
  sink_properties=device.description=Relvane-Test-Sink >/dev/null
waitfor 'pactl list short sinks | grep -q rlvtest' "the null sink"
pactl set-default-sink rlvtest
pactl info | grep -E "^Server Name" || true

RLV_TEST_PULSE_SERVER="$PULSE_SERVER" "$@"
