#!/usr/bin/env bash
# Relvane and Mumble side by side in one run (not a test; prints figures):
# each client on its own server on 127.0.0.1 (the reflector simulator; a
# local mumble-server with a second Mumble client talking), the same Xvfb and
# the same private PulseAudio, alternating pairs. See scripts/relvane_measure/compare.py.
# Usage: scripts/compare-mumble.sh [--tx] [--pairs N] [--secs S] [--client PATH] [--sim PATH]
#        --tx: only transmitting, Relvane against a Mumble talker with Mumble's
#        default audio processing, both fed the same speech-like microphone
#        (default build/src/app/relvane and build/tools/reflector-sim/reflector-sim)
# Needs what scripts/measure-core.sh needs plus the peer and a display, which
# scripts/install-deps.sh does not install (this only measures):
#   apt-get install mumble mumble-server xvfb xdotool openssl pulseaudio pulseaudio-utils
# Run as root, it runs in a network namespace of its own with only loopback
# (unshare), so neither client can reach anything else. The machine may be
# shared: read the medians, and note the load printed with each run.
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in mumble murmurd Xvfb xdotool openssl pulseaudio pactl parecord pacat; do
  command -v "$tool" >/dev/null || { echo "missing $tool (see the header of $0)" >&2; exit 1; }
done
if [ "$(id -u)" = 0 ] && [ -z "${RLV_COMPARE_NETNS:-}" ] && command -v unshare >/dev/null; then
  exec env RLV_COMPARE_NETNS=1 unshare --net -- bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
exec scripts/relvane-measure compare-mumble "$@"
