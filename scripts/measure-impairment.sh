#!/usr/bin/env bash
# Measures what the running program makes of a bad network: loss, jitter,
# reordering and duplicates of the audio datagrams, and outages, played by
# the reflector simulator, with a private PulseAudio server (not a test;
# prints figures).
# Usage: scripts/measure-impairment.sh [--secs S] [--loss 0,2,5,10,20]
#        [--jitter 0,20,50,100] [--outages 10,30,60] [--jitter-ms N] [--seed N]
#        [--extra 'reorder 5,dup 5'] [--client PATH]   (default build/src/app/relvane)
# Needs: pulseaudio, pulseaudio-utils, /usr/bin/python3. About 9 minutes with
# the defaults.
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
exec /usr/bin/python3 scripts/measure_impairment.py --client "$client" \
  --sim ./build/tools/reflector-sim/reflector-sim "${args[@]}"
