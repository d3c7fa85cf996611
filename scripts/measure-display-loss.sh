#!/usr/bin/env bash
# Ends the display and the program at once, as a logout does, RUNS times,
# optionally beside LOAD busy loops, and counts how the program ended:
# exit codes, deaths by a signal (crashes), status files left behind and run
# locks still held.
#   scripts/measure-display-loss.sh [BINARY] [RUNS]
# LOAD=3 runs three busy loops beside it; PULSE=1 gives the program a
# private PulseAudio (its sound side then runs on the core's thread too).
set -u
BIN=${1:-build/src/app/relvane}
RUNS=${2:-50}
LOAD=${LOAD:-0}
busy=()
for ((i = 0; i < LOAD; i++)); do
  sh -c "while :; do :; done" &
  busy+=($!)
done
pulse=unix:/nonexistent pa=
if [ "${PULSE:-0}" = 1 ]; then
  rt=$(mktemp -d)
  chmod 700 "$rt"
  HOME=$rt XDG_RUNTIME_DIR=$rt pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    -L "module-null-sink sink_name=rlvtest" -L module-native-protocol-unix >"$rt/pulse.log" 2>&1 &
  pa=$!
  for ((i = 0; i < 100; i++)); do [ -S "$rt/pulse/native" ] && break; sleep 0.05; done
  pulse=unix:$rt/pulse/native
fi
trap 'for p in "${busy[@]}" $pa; do kill "$p" 2>/dev/null; done' EXIT
crashes=0 codes="" left_status=0 held_lock=0
for ((run = 0; run < RUNS; run++)); do
  dir=$(mktemp -d)
  Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp 9>"$dir/display" 2>/dev/null &
  x=$!
  for ((i = 0; i < 100; i++)); do [ -s "$dir/display" ] && break; sleep 0.05; done
  display=":$(tr -d '\n' <"$dir/display")"
  env -i PATH="$PATH" HOME="$dir" XDG_STATE_HOME="$dir/state" XDG_CONFIG_HOME="$dir/config" \
    XDG_RUNTIME_DIR="$dir" DISPLAY="$display" QT_QPA_PLATFORM=xcb PULSE_SERVER="$pulse" \
    "$BIN" --config "$dir/nope.conf" >"$dir/out.log" 2>&1 &
  p=$!
  for ((i = 0; i < 200; i++)); do [ -f "$dir/state/relvane/status" ] && break; sleep 0.05; done
  sleep "0.$((RANDOM % 3))"
  if ((run % 2)); then kill -TERM "$p"; kill -KILL "$x"; else kill -KILL "$x"; kill -TERM "$p"; fi
  wait "$x" 2>/dev/null
  wait "$p"
  rc=$?
  if ((rc > 128)); then
    crashes=$((crashes + 1))
    echo "run $run: killed by signal $((rc - 128)); log tail:" >&2
    tail -3 "$dir/out.log" >&2
  fi
  codes="$codes $rc"
  [ -f "$dir/state/relvane/status" ] && left_status=$((left_status + 1))
  if [ -f "$dir/state/relvane/relvane.lock" ] && ! flock -n "$dir/state/relvane/relvane.lock" true; then
    held_lock=$((held_lock + 1))
  fi
  rm -rf "$dir"
  echo "run $run: exit $rc" >&2
done
echo "runs=$RUNS load=$LOAD crashes=$crashes status_left=$left_status lock_held=$held_lock"
echo "exit codes:$(tr ' ' '\n' <<<"$codes" | grep . | sort -n | uniq -c | awk '{printf " %s×%s", $2, $1}')"
