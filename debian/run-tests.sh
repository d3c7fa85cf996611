#!/bin/sh
# Runs the project's tests inside the package build: a virtual X display
# (xvfb-run), a private D-Bus session (dbus-run-session), and HOME, the XDG
# folders and the runtime directory in a scratch folder, so nothing of the
# builder's account is read or written. Tests that need a sound server start
# their own PulseAudio in that runtime directory.
# Usage: run-tests.sh BUILD_DIR [JOBS [CTEST ARGUMENTS...]]
set -eu
build=$1
jobs=${2:-1}
shift $(($# < 2 ? $# : 2))
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_CONFIG_HOME="$scratch/home/.config" XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_DATA_HOME="$scratch/home/.local/share" XDG_STATE_HOME="$scratch/home/.local/state"
mkdir -p "$HOME"
export QT_QPA_PLATFORM=offscreen
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- \
  ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 300 "$@"
