#!/usr/bin/env bash
# What the running program costs: the real relvane under Xvfb, logged in to
# the reflector simulator on 127.0.0.1, sound through a private PulseAudio
# (a null sink and a null source).
# Reports whole-process CPU (user+sys from /proc/PID/stat, in % of one core)
# and wake-ups (voluntary + involuntary context switches summed over all
# threads, per second) for two phases:
#   idle      connected, nobody talking
#   receiving one continuous over on the selected talkgroup, meters moving
#   hidden    the same over with the window unmapped (as when minimised or
#             closed to the tray; needs xdotool, skipped without it)
# After each phase: resident memory (RSS, PSS and the anonymous part, from
# /proc/PID/smaps_rollup) and, with MAPPINGS=N, the N largest mappings by RSS.
# Usage: scripts/measure-window.sh [BUILD_DIR]   (SECONDS_PER_PHASE=60 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
seconds=${SECONDS_PER_PHASE:-60}
sim=$build/tools/reflector-sim/reflector-sim
client=$build/src/app/relvane
for f in "$sim" "$client"; do
  [ -x "$f" ] || { echo "missing $f (build the relvane and reflector-sim targets)" >&2; exit 1; }
done
command -v Xvfb >/dev/null || { echo "Xvfb is not installed" >&2; exit 1; }

work=$(mktemp -d /tmp/relvane-measure.XXXXXX)
xvfb_pid="" sim_pid="" client_pid="" pulse_pid=""
cleanup() {
  for p in $client_pid $sim_pid $pulse_pid $xvfb_pid; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A display of our own.
display=""
for n in $(seq 150 250); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# A sound server of our own.
mkdir -m 700 "$work/pulse"
HOME="$work/pulse" XDG_RUNTIME_DIR="$work/pulse" DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" \
  pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no -L "module-null-sink sink_name=rlvtest" \
  -L "module-null-source source_name=rlvmic" -L module-native-protocol-unix \
  >"$work/pulseaudio.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$work/pulse/pulse/native" ] && break; sleep 0.1; done

# The simulator, with a control FIFO for the talking station.
"$sim" pki "$work/pki" N0CAL >/dev/null
mkfifo "$work/sim-out"
"$sim" serve --pki "$work/pki" --port 0 --no-stdin --control "$work/sim-ctl" \
  --events "$work/events.jsonl" >"$work/sim-out" &
sim_pid=$!
read -r first <"$work/sim-out"
port=${first##*tcp=}
port=${port%% *}
case "$port" in ''|*[!0-9]*) echo "the simulator did not start: $first" >&2; exit 1 ;; esac

mkdir -p "$work/home" "$work/state"
cat >"$work/relvane.conf" <<CONF
callsign    = N0CAL
reflector   = 127.0.0.1
port        = $port
pki_dir     = $work/pki
switchable  = 91, 235, 244
monitored   = 91, 235
default_tg  = 91
ctl_fifo    = $work/state/ctl
status_file = $work/state/status
lock_file   = $work/state/relvane.lock
log_file    = $work/state/relvane.log
CONF

DISPLAY=$display QT_QPA_PLATFORM=xcb HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
  XDG_CACHE_HOME="$work/home/.cache" XDG_STATE_HOME="$work/state" \
  PULSE_SERVER="unix:$work/pulse/pulse/native" \
  "$client" --config "$work/relvane.conf" >"$work/relvane.out" 2>&1 &
client_pid=$!

for _ in $(seq 150); do
  grep -q " conn=connected " "$work/state/status" 2>/dev/null && break
  kill -0 "$client_pid" 2>/dev/null || { echo "relvane ended:"; cat "$work/relvane.out"; exit 1; }
  sleep 0.1
done
grep -q " conn=connected " "$work/state/status" || { echo "relvane did not connect" >&2; exit 1; }
sleep 3 # let start-up settle

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$client_pid/stat"; }
switches() {
  cat /proc/"$client_pid"/task/*/status 2>/dev/null |
    awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s + 0 }'
}
# Per thread: "tid name switches cpu-ticks", to tell the window's thread
# from the audio and connection threads.
per_thread() {
  for t in /proc/"$client_pid"/task/*; do
    [ -r "$t/status" ] || continue
    printf '%s %s %s %s\n' "${t##*/}" "$(tr ' ' '_' <"$t/comm")" \
      "$(awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 } END { print s + 0 }' "$t/status")" \
      "$(awk '{ print $14 + $15 }' "$t/stat")"
  done
}
memory() {
  awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Anonymous:/ { a = $2 }
       END { printf "    memory RSS %.1f MB  PSS %.1f MB  anonymous %.1f MB\n", r / 1024, p / 1024, a / 1024 }' \
    "/proc/$client_pid/smaps_rollup"
  [ "${MAPPINGS:-0}" -gt 0 ] || return 0
  # Summed by file (anonymous mappings as one), largest first: RSS, PSS in kB.
  awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anonymous]"; next }
       /^Rss:/ { r[name] += $2 } /^Pss:/ { p[name] += $2 }
       END { for (n in r) printf "%d %d %s\n", r[n], p[n], n }' "/proc/$client_pid/smaps" |
    sort -rn | head -n "$MAPPINGS" | awk '{ printf "      %6d kB RSS %6d kB PSS  %s\n", $1, $2, $3 }'
}
measure() { # name
  local c0 s0 t0 c1 s1 t1
  per_thread >"$work/threads0"
  c0=$(cpu_ticks); s0=$(switches); t0=$(date +%s.%N)
  sleep "$seconds"
  c1=$(cpu_ticks); s1=$(switches); t1=$(date +%s.%N)
  per_thread >"$work/threads1"
  awk -v n="$1" -v c="$((c1 - c0))" -v s="$((s1 - s0))" -v t0="$t0" -v t1="$t1" -v hz="$ticks" \
    'BEGIN { t = t1 - t0; printf "%-10s %6.2f s  CPU %6.3f %% of one core  wake-ups %7.1f /s\n",
             n, t, 100 * c / hz / t, s / t }'
  awk -v t="$seconds" -v hz="$ticks" 'NR == FNR { s[$1] = $3; c[$1] = $4; next }
    ($1 in s) { printf "    thread %-16s CPU %6.3f %%  wake-ups %7.1f /s\n", $2,
                100 * ($4 - c[$1]) / hz / t, ($3 - s[$1]) / t }' "$work/threads0" "$work/threads1"
  memory
}

echo "relvane pid $client_pid on $display, simulator port $port, $seconds s per phase"
measure idle
echo "talk 91 DL1SIM $((2 * seconds + 20)) tone 800" >"$work/sim-ctl"
sleep 3 # the over starts and the playback buffer fills
measure receiving
if command -v xdotool >/dev/null; then
  for w in $(DISPLAY=$display xdotool search --onlyvisible --pid "$client_pid" 2>/dev/null); do
    DISPLAY=$display xdotool windowunmap "$w" 2>/dev/null || true
  done
  sleep 2
  measure hidden
fi
