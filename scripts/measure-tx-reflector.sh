#!/usr/bin/env bash
# The transmit chain as a receiving station hears it through the reflector:
# the reflector simulator on 127.0.0.1 records what Relvane sends
# (--record), Relvane transmits the noisy spoken fixture played into a
# private PulseAudio's null sink whose monitor is its microphone,
# push-to-talk through the control FIFO, one over per noise-suppression
# setting (kept in a private home's settings). Prints the figures of
# `scripts/relvane-measure tx-figures`. Not a test. The code:
# scripts/relvane_measure/tx_chain.py.
# Usage: scripts/measure-tx-reflector.sh [off moderate strong]   (after scripts/build.sh)
# Needs: pulseaudio pulseaudio-utils flite sox python3-numpy
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/relvane-measure tx-reflector "$@"
