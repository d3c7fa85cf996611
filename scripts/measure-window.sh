#!/usr/bin/env bash
# What the running program costs with its window: the real relvane under
# Xvfb, logged in to the reflector simulator on 127.0.0.1, sound through a
# private PulseAudio (a null sink and a null source). Whole-process and
# per-thread CPU (% of one core) and wake-ups (context switches per second)
# while idle, receiving, and receiving with the window unmapped (needs
# xdotool); resident memory after each phase and, with MAPPINGS=N, the N
# largest mappings by RSS. The code: scripts/relvane_measure/window.py.
# Usage: scripts/measure-window.sh [BUILD_DIR [--client NAME=BUILD_DIR ... --rounds N]]
#        (SECONDS_PER_PHASE=60 by default; two or more --client take turns)
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/relvane-measure window "${1:-build}" --secs "${SECONDS_PER_PHASE:-60}" \
  --mappings "${MAPPINGS:-0}" "${@:2}"
