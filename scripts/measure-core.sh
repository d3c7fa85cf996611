#!/usr/bin/env bash
# Measures the running program's cost and latency against the reflector
# simulator with a private PulseAudio server (not a test; prints figures).
# Usage: scripts/measure-core.sh [--runs N] [--secs S] [--overs N] [--threads]
#        [--parts states,latency,quit,long] [--client PATH] [--sim PATH]
#        (default build/src/app/relvane and build/tools/reflector-sim/reflector-sim)
# Needs: pulseaudio, pulseaudio-utils, /usr/bin/python3. The machine may be
# shared: repeat runs and read the medians. The code: scripts/relvane_measure/core.py.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/relvane-measure core "$@"
