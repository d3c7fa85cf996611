#!/usr/bin/env bash
# The window as a screen reader reads it: the real program logged in to the
# reflector simulator (on 127.0.0.1, stations talking now and then) on a
# private X display, session bus and accessibility bus; atspi_window_test.py
# reads the tree and the events over the bus.
# Usage: atspi_window_test.sh RELVANE REFLECTOR_SIM CHECK_SCRIPT
set -euo pipefail
relvane=$1 sim=$2 check=$3
for tool in Xvfb dbus-daemon /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "SKIP: python3-pyatspi is missing"; exit 77; }

work=$(mktemp -d /tmp/rlv-atspi.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_STATE_HOME=$work/home/.state
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
unset RLV_OMARCHY_THEME_DIR RELVANE_CONF
# On the X display (the offscreen platform the other tests use has no
# accessibility bridge).
export QT_QPA_PLATFORM=xcb
export LANGUAGE=en LANG=C.UTF-8

# A display number nobody uses.
display=$((100 + $$ % 800))
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$display"
bus=$(dbus-daemon --session --print-address=1 --print-pid=1 --fork)
DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p <<<"$bus")
bus_pid=$(sed -n 2p <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
pids+=($!)

"$sim" pki "$work/pki" N0CALL >/dev/null
mkfifo "$work/sim-out"
"$sim" serve --pki "$work/pki" --port 0 --demo --no-stdin >"$work/sim-out" &
pids+=($!)
read -r first <"$work/sim-out"
port=${first##*tcp=}
port=${port%% *}
cat >"$work/relvane.conf" <<CONF
callsign = N0CALL
reflector = 127.0.0.1
port = $port
pki_dir = $work/pki
switchable = 91, 235+, 244
monitored = 91, 235, 244
ctl_fifo =
status_file =
log_file = $work/relvane.log
lock_file = $work/relvane.lock
CONF
sleep 1
QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$relvane" --config "$work/relvane.conf" >"$work/out.log" 2>&1 &
pids+=($!)
/usr/bin/python3 "$check"
