#!/usr/bin/env bash
# Start-up against a sound server that hangs (stopped with SIGSTOP, as a hung
# PipeWire would be): the time from launch until the control FIFO is there,
# RUNS times, against a private PulseAudio; then the same with it running.
# The code: scripts/relvane_measure/lifecycle.py.
#   scripts/measure-wedged-server.sh [BINARY] [RUNS]
set -euo pipefail
exec "$(dirname "$0")/relvane-measure" wedged-server "$@"
