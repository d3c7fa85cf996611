#!/usr/bin/env bash
# What a receiving station hears from the transmit chain, on a noisy spoken
# microphone made on the spot (scripts/make_mic_fixture.py: flite sentences,
# a loud and a quiet half, a fan and a hum). Runs the chain and the Opus
# encoder and decoder offline (build/tests/audio/rlv-tx-chain) with each
# set of options given, and prints the figures (scripts/measure_tx_chain.py)
# and the chain's cost per frame. Not a test: it judges nothing.
# Usage: scripts/measure-tx-chain.sh [--keep DIR] [-- OPTIONS] [-- OPTIONS] ...
#   each "-- OPTIONS" is one run of rlv-tx-chain (default: one run with its
#   defaults), e.g. scripts/measure-tx-chain.sh -- --agc 0 -- --agc 1 --target 30
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${RLV_TX_CHAIN:-build/tests/audio/rlv-tx-chain}
[ -x "$tool" ] || { echo "build $tool first (ninja -C build rlv-tx-chain)" >&2; exit 1; }
keep=""
if [ "${1:-}" = "--keep" ]; then keep=$2; shift 2; fi
dir=${keep:-$(mktemp -d)}
[ -n "$keep" ] || trap 'rm -rf "$dir"' EXIT
[ -f "$dir/segments.json" ] || /usr/bin/python3 scripts/make_mic_fixture.py "$dir"
runs=()
if [ $# -eq 0 ]; then set -- --; fi
i=0
target=30
while [ $# -gt 0 ]; do
  [ "$1" = "--" ] && shift
  opts=()
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do opts+=("$1"); shift; done
  i=$((i + 1))
  name="run$i ${opts[*]:-}"
  for ((k = 0; k < ${#opts[@]}; k++)); do
    [ "${opts[$k]}" = "--target" ] && target=${opts[$((k + 1))]}
  done
  echo -n "$name: " >&2
  "$tool" "${opts[@]}" "$dir/mic.raw" "$dir/out$i.raw"
  runs+=("${name}=$dir/out$i.raw")
done
/usr/bin/python3 scripts/measure_tx_chain.py "$dir" "${runs[@]}" --target "$target"
