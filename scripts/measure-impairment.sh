#!/usr/bin/env bash
# Measures what the running program makes of a bad network: loss, jitter,
# reordering and duplicates of the audio datagrams, and outages, played by
# the reflector simulator, with a private PulseAudio server (not a test;
# prints figures). Options: scripts/measure_impairment.py --help.
# Needs: pulseaudio, pulseaudio-utils, /usr/bin/python3. About 11 minutes
# with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
exec /usr/bin/python3 scripts/measure_impairment.py "$@"
