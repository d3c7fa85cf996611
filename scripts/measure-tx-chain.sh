#!/usr/bin/env bash
# What a receiving station hears from the transmit chain, on a noisy spoken
# microphone made on the spot (flite sentences, a loud and a quiet half, a
# fan and a hum). Runs the chain and the Opus encoder and decoder offline
# (build/tests/audio/rlv-tx-chain) with each set of options given, and
# prints the figures and the chain's cost per frame. Not a test: it judges
# nothing. The code: scripts/relvane_measure/tx_chain.py and mic_fixture.py.
# Usage: scripts/measure-tx-chain.sh [--keep DIR] [-- OPTIONS] [-- OPTIONS] ...
#   each "-- OPTIONS" is one run of rlv-tx-chain (default: one run with its
#   defaults), e.g. scripts/measure-tx-chain.sh -- --agc 0 -- --agc 1 --target 30
set -euo pipefail
cd "$(dirname "$0")/.."
exec scripts/relvane-measure tx-chain "$@"
