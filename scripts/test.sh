#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite with the
# services the tests need: a virtual X display and a private D-Bus session.
# The layout and format are checked (scripts/check-layout.sh) and the core's
# test programs also run under the sanitizers (scripts/sanitize.sh), the
# parsers under libFuzzer (scripts/fuzz.sh). Every text must have its German
# translation (scripts/check-translations.sh); the Debian package is built
# from a clean copy of the tree alongside, and checked last (scripts/check-deb.sh).
# (Tests that need a sound server start their own PulseAudio.)
# As a normal user, missing packages are installed through sudo and the
# rest runs as that user (started through sudo, it switches back).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
. scripts/calling-user.sh
rerun_as_calling_user "$PWD/scripts/test.sh" "$@"

# Each step says how long it took, so a slow one shows in CI's log.
started=$SECONDS
step() {
  local t=$SECONDS rc=0
  "$@" || rc=$?
  echo "test command: '$*' took $((SECONDS - t)) s (total $((SECONDS - started)) s)"
  return $rc
}

step bash scripts/build.sh

work=$(mktemp -d /tmp/relvane-test.XXXXXX)
pids=()
deb_group=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [ -z "$deb_group" ] || kill -- "-$deb_group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Debian package builds meanwhile from a copy of the tree, without its
# tests (they run here), at idle priority: it takes only the processor time
# the test runs below leave unused (they mostly wait on sockets and timers),
# so it neither slows them nor disturbs the ones that play in real time.
# Checked at the end.
setsid bash -c 'DEB_BUILD_OPTIONS="nocheck parallel=2" exec chrt --idle 0 bash scripts/build-deb.sh "$1/deb" >"$1/deb.log" 2>&1' \
  _ "$work" &
deb_group=$!

# A virtual display for tests that take real screenshots.
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
Xvfb "$display" -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"

# A private session bus.
export DBUS_SESSION_BUS_ADDRESS=$(dbus-daemon --session --print-address=1 --print-pid=3 --fork 3>"$work/dbus.pid")
pids+=("$(cat "$work/dbus.pid")")

export XDG_RUNTIME_DIR="$work/runtime"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen

# The tree's shape and format, every text translated, then the core's programs once more under
# AddressSanitizer with UBSan and under ThreadSanitizer.
step bash scripts/check-layout.sh
step bash scripts/check-translations.sh
step bash scripts/sanitize.sh address
step bash scripts/sanitize.sh thread

# The parsers under coverage-guided fuzzing, about 15 s each (needs clang).
step bash scripts/fuzz.sh 15

step ctest --test-dir build --output-on-failure -j2 --timeout 300 </dev/null

# The Debian package: its build, then its contents and the packaged program.
step wait "$deb_group" || { tail -n 60 "$work/deb.log"; echo "Debian package build failed"; exit 1; }
deb_group=
step bash scripts/check-deb.sh "$work"/deb/relvane_*.deb build
