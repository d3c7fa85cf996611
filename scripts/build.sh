#!/usr/bin/env bash
# Configures and builds Relvane into ./build (tests and tools included).
# Optimised without debug information: a fifth less compile time than with
# it, which the test command feels most. For a build to debug, configure a
# folder of your own with -DCMAKE_BUILD_TYPE=Debug or RelWithDebInfo.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/compiler-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
ninja -C build -j"$(nproc)"
