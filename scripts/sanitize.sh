#!/usr/bin/env bash
# Builds the core's test programs (those labelled "core-lib": configuration,
# talkgroups, link, audio, FIFO, transmit path, the simulator; and "audio":
# the audio engine on a private PulseAudio the tests start) with a sanitizer
# and runs them.
#   scripts/sanitize.sh            AddressSanitizer + UBSan into ./build-asan
#   scripts/sanitize.sh thread     ThreadSanitizer into ./build-tsan
# ThreadSanitizer gets the programs that run code on more than one thread
# (target "threaded-tests": the link's connection attempt and resolver, the
# log, the ring); the others run the single-threaded core, where it has
# nothing to find. Programs not built are not listed to ctest under a label.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-address}
case "$mode" in
  address) dir=build-asan targets=core-lib-tests ;;
  thread) dir=build-tsan targets=threaded-tests ;;
  *) echo "usage: $0 [address|thread]" >&2; exit 2 ;;
esac
. scripts/compiler-cache.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRLV_SANITIZE="$mode" \
      -DRLV_BUILD_BENCHMARKS=OFF "${launcher[@]}" >/dev/null
ninja -C "$dir" -j"$(nproc)" "$targets" reflector-sim >"$dir/build.log" 2>&1 || {
  tail -n 40 "$dir/build.log"; exit 1; }
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp"
# The tests that need sound start a private PulseAudio of their own.
unset PULSE_SERVER
export XDG_RUNTIME_DIR=$(mktemp -d /tmp/relvane-sanitize.XXXXXX)
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
if ctest --test-dir "$dir" -L 'core-lib|audio' -j"$(nproc)" --timeout 300 --output-on-failure </dev/null \
     >"$dir/ctest.log" 2>&1; then
  echo "sanitizer ($mode): $(grep -E 'tests passed' "$dir/ctest.log")"
else
  grep -E 'tests passed|Failed|\*\*\*' "$dir/ctest.log" | tail -n 30
  echo "sanitizer run ($mode) failed: see $dir/ctest.log"
  exit 1
fi
