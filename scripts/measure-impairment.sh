#!/usr/bin/env bash
# Measures what the running program makes of a bad network: loss, jitter,
# jitter spikes, reordering and duplicates of the audio datagrams, and
# outages, played by the reflector simulator, with a private PulseAudio
# server, on tones and on synthesised speech (not a test; prints figures).
# Several builds side by side in one run:
#   scripts/measure-impairment.sh --client old=/path/relvane --client new=build/src/app/relvane
# With --mumble, Mumble 1.3 on a local murmurd as one more program (Debian
# packages mumble, mumble-server, xvfb; see scripts/relvane_measure/mumble_lane.py).
# Options: scripts/measure-impairment.sh --help.
# Needs: pulseaudio, pulseaudio-utils, flite, sox, /usr/bin/python3 with
# python3-numpy. About 22 minutes with the defaults.
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/relvane-measure impairment "$@"
