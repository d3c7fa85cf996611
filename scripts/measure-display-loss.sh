#!/usr/bin/env bash
# Ends the display and the program at once, as a logout does, RUNS times,
# optionally beside LOAD busy loops, and counts how the program ended:
# exit codes, deaths by a signal (crashes), status files left behind and run
# locks still held. The code: scripts/relvane_measure/lifecycle.py.
#   scripts/measure-display-loss.sh [BINARY] [RUNS]
# LOAD=3 runs three busy loops beside it; PULSE=1 gives the program a
# private PulseAudio (its sound side then runs on the core's thread too).
set -euo pipefail
pulse=()
[ "${PULSE:-0}" = 1 ] && pulse=(--pulse)
exec "$(dirname "$0")/relvane-measure" display-loss "$@" --load "${LOAD:-0}" "${pulse[@]}"
