#!/usr/bin/env bash
# Measures the running program's cost and latency against the reflector
# simulator with a private PulseAudio server (not a test; prints figures).
# Usage: scripts/measure-core.sh [--runs N] [--secs S] [--overs N] [--threads]
#        [--client PATH]   (default build/src/app/relvane)
# Needs: pulseaudio, pulseaudio-utils, /usr/bin/python3. The machine may be
# shared: repeat runs and read the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
client=./build/src/app/relvane
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --client) client=$2; shift 2 ;;
    *) args+=("$1"); shift ;;
  esac
done
exec /usr/bin/python3 scripts/measure_core.py --client "$client" \
  --sim ./build/tools/reflector-sim/reflector-sim "${args[@]}"
