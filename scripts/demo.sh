#!/usr/bin/env bash
# Runs Relvane against the bundled reflector simulator: a throw-away PKI and
# configuration in a temporary directory, a few simulated stations that talk
# now and then on TG 91, 235 and 244, and the client logged in to it.
# Usage: scripts/demo.sh [relvane options...]   (after scripts/build.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=./build/tools/reflector-sim/reflector-sim
client=./build/src/app/relvane
call=N0CALL

demo=$(mktemp -d /tmp/relvane-demo.XXXXXX)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$demo"
}
trap cleanup EXIT INT TERM

"$sim" pki "$demo/pki" "$call" >/dev/null
mkfifo "$demo/sim-out"
"$sim" serve --pki "$demo/pki" --port 0 --demo --no-stdin --events "$demo/events.jsonl" >"$demo/sim-out" &
sim_pid=$!
read -r first <"$demo/sim-out"
port=${first##*tcp=}
port=${port%% *}
case "$port" in ''|*[!0-9]*) echo "the simulator did not start: $first" >&2; exit 1 ;; esac

cat >"$demo/relvane.conf" <<CONF
# Demo configuration made by scripts/demo.sh
callsign   = $call
reflector  = 127.0.0.1
port       = $port
pki_dir    = $demo/pki
switchable = 91, 235+, 244
monitored  = 91, 235+, 244
ctl_fifo   = $demo/state/ctl
log_file   = $demo/state/relvane.log
lock_file  = $demo/state/relvane.lock
status_file = $demo/state/status
CONF

echo "Relvane demo: simulator on 127.0.0.1:$port, configuration $demo/relvane.conf"
echo "Control it with: echo 'tg 235' > $demo/state/ctl"
"$client" --config "$demo/relvane.conf" "$@"
