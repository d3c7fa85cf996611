#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (address and undefined-
# behaviour sanitizers) and runs each for a bounded time, starting from its
# committed seed corpus. Skipped when clang++ is not installed.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    (default 20 s, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
shift || true
if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: clang++ not installed — skipped"
  exit 0
fi

out=build-fuzz
mkdir -p "$out/obj"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -fPIC -I . -I src -I "$out/gen")
qt=$(pkg-config --cflags Qt6Core Qt6Gui)
qtlibs=$(pkg-config --libs Qt6Core Qt6Gui)

# The generated version header, as the CMake build makes it.
mkdir -p "$out/gen/base"
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -1)
sed "s/@PROJECT_VERSION@/${version:-0}/g" src/base/version.h.in >"$out/gen/base/version.h"

# True when the object is missing or older than its source or any header
# it included (from the dependency file the compiler wrote next to it).
stale() {
  local obj=$1 src=$2 dep
  [ -e "$obj" ] && [ -e "$obj.d" ] || return 0
  [ "$src" -nt "$obj" ] && return 0
  for dep in $(sed -e 's/^[^:]*://' -e 's/\\$//' "$obj.d"); do
    [ "$dep" -nt "$obj" ] && return 0
  done
  return 1
}

# Object files, rebuilt when stale.
objects() {
  local list=()
  for src in "$@"; do
    local obj="$out/obj/$(echo "$src" | tr / _).o"
    if stale "$obj" "$src"; then
      local extra=()
      case "$src" in
        src/theme/*|fuzz/fuzz_theme.cpp|fuzz/fuzz_stylesheet.cpp) extra=($qt) ;;
        src/audio/*|src/core/*|fuzz/fuzz_ctl.cpp|fuzz/fuzz_core.cpp) extra=($audio_flags) ;;
      esac
      clang++ "${flags[@]}" "${extra[@]}" -MMD -MF "$obj.d" -c "$src" -o "$obj"
    fi
    list+=("$obj")
  done
  echo "${list[@]}"
}

base=(src/base/clock.cpp src/base/config.cpp src/base/config_keys.cpp src/base/files.cpp src/base/log.cpp src/base/text.cpp)
link=($(ls src/link/*.cpp))
theme=(src/theme/colour_parse.cpp src/theme/theme_sources.cpp src/theme/toml_reader.cpp
       src/theme/tokens.cpp)
# The whole core (FIFO reader, the core driven by a reflector): every core
# library, audio through libpulse and Opus as the CMake build links it.
audio_flags=$(pkg-config --cflags opus libpulse)
audio_libs=$(pkg-config --libs opus libpulse)
core=("${base[@]}" src/base/runlock.cpp src/base/startup_env.cpp "${link[@]}"
      $(ls src/audio/*.cpp) src/talkgroups/tg_state.cpp $(ls src/core/*.cpp))

build() {
  local name=$1; shift
  local objs
  objs=$(objects "fuzz/$name.cpp" "$@")
  clang++ -fsanitize=fuzzer,address,undefined $objs -o "$out/$name" -lssl -lcrypto -lresolv -lpthread \
    $qtlibs $audio_libs -lm
}

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_frames fuzz_session fuzz_pretls fuzz_config fuzz_theme
                                     fuzz_core fuzz_ctl fuzz_stylesheet fuzz_cert fuzz_login)
# The core's fuzzer records and plays through a private PulseAudio (a null
# sink and a null source), stopped by its process id at the end.
pulse_dir=$(mktemp -d /tmp/relvane-fuzz-pulse.XXXXXX)
pulse_pid=
cleanup_pulse() {
  [ -z "$pulse_pid" ] || kill "$pulse_pid" 2>/dev/null || true
  rm -rf "$pulse_dir"
}
trap cleanup_pulse EXIT
if [[ " ${targets[*]} " == *" fuzz_core "* ]]; then
  HOME=$pulse_dir XDG_RUNTIME_DIR=$pulse_dir DBUS_SESSION_BUS_ADDRESS=unix:path=$pulse_dir/no-bus \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --disable-shm=yes -L "module-null-sink sink_name=rlvtest" \
    -L "module-null-source source_name=rlvmic" -L module-native-protocol-unix \
    >"$pulse_dir/pulseaudio.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 100); do [ -S "$pulse_dir/pulse/native" ] && break; sleep 0.1; done
  export PULSE_SERVER=unix:$pulse_dir/pulse/native
fi
failed=0
for t in "${targets[@]}"; do
  case "$t" in
    fuzz_frames|fuzz_session|fuzz_pretls|fuzz_login) build "$t" "${base[@]}" "${link[@]}" ;;
    fuzz_config) build "$t" "${base[@]}" ;;
    fuzz_theme) build "$t" "${theme[@]}" ;;
    fuzz_stylesheet) build "$t" "${theme[@]}" src/theme/stylesheet.cpp ;;
    fuzz_cert) build "$t" "${base[@]}" "${link[@]}" ;;
    fuzz_ctl|fuzz_core) build "$t" "${core[@]}" ;;
    *) echo "fuzz: unknown target $t" >&2; exit 2 ;;
  esac
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  log="$out/$t.log"
  if (cd "$out" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$t" "../fuzz/corpus/$t") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $t clean, ${runs:-?} runs in ${seconds}s"
  else
    echo "fuzz: $t FAILED (see $log)"; tail -n 40 "$log"; failed=1
  fi
done
exit $failed
