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
. scripts/compiler-cache.sh
cache=
[ ${#launcher[@]} -eq 0 ] || cache=ccache
mkdir -p "$out/obj"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -fPIC -I . -I src -I "$out/gen")
qt=$(pkg-config --cflags Qt6Core Qt6Gui)
qtlibs=$(pkg-config --libs Qt6Core Qt6Gui)

# The generated version header, as the CMake build makes it.
mkdir -p "$out/gen/base"
version=$(sed -n 's/^project([^)]*VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt | head -1)
sed "s/@PROJECT_VERSION@/${version:-0}/g" src/base/version.h.in >"$out/gen/base/version.h"

base=(src/base/clock.cpp src/base/config.cpp src/base/config_keys.cpp src/base/files.cpp src/base/log.cpp
      src/base/ready.cpp src/base/text.cpp)
link=($(ls src/link/*.cpp))
theme=(src/theme/colour_parse.cpp src/theme/contrast.cpp src/theme/theme_sources.cpp
       src/theme/toml_reader.cpp src/theme/tokens.cpp)
# The whole core (FIFO reader, the core driven by a reflector): every core
# library, audio through libpulse and Opus as the CMake build links it.
audio_flags=$(pkg-config --cflags opus libpulse webrtc-audio-processing ogg)
audio_libs=$(pkg-config --libs opus libpulse webrtc-audio-processing ogg)
core=("${base[@]}" src/base/runlock.cpp src/base/startup_env.cpp "${link[@]}"
      $(ls src/audio/*.cpp) src/talkgroups/tg_state.cpp $(ls src/core/*.cpp))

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
# One ninja file for every target: objects are built once, in parallel, and
# again only when their source or a header they include changed.
ninja_file=$out/build.ninja
{
  echo "builddir = $out"
  echo "flags = ${flags[*]}"
  echo "rule cc"
  echo "  command = $cache clang++ \$flags \$extra -MMD -MF \$out.d -c \$in -o \$out"
  echo "  depfile = \$out.d"
  echo "  deps = gcc"
  echo "  description = fuzz: compiling \$in"
  echo "rule ld"
  echo "  command = clang++ -fsanitize=fuzzer,address,undefined \$in -o \$out -lssl -lcrypto -lresolv -lpthread $qtlibs $audio_libs -lm"
  echo "  description = fuzz: linking \$out"
} >"$ninja_file"
declare -A written
target() {
  local name=$1 objs=() src obj extra
  shift
  for src in "fuzz/$name.cpp" "$@"; do
    obj="$out/obj/$(echo "$src" | tr / _).o"
    objs+=("$obj")
    [ -z "${written[$obj]:-}" ] || continue
    written[$obj]=1
    case "$src" in
      src/theme/*|fuzz/fuzz_theme.cpp|fuzz/fuzz_stylesheet.cpp) extra=$qt ;;
      src/audio/*|src/core/*|fuzz/fuzz_ctl.cpp|fuzz/fuzz_core.cpp) extra=$audio_flags ;;
      *) extra= ;;
    esac
    printf 'build %s: cc %s\n  extra = %s\n' "$obj" "$src" "$extra" >>"$ninja_file"
  done
  echo "build $out/$name: ld ${objs[*]}" >>"$ninja_file"
}
for t in "${targets[@]}"; do
  case "$t" in
    fuzz_frames|fuzz_session|fuzz_pretls|fuzz_login|fuzz_cert) target "$t" "${base[@]}" "${link[@]}" ;;
    fuzz_config) target "$t" "${base[@]}" ;;
    fuzz_theme) target "$t" "${theme[@]}" ;;
    fuzz_stylesheet) target "$t" "${theme[@]}" src/theme/stylesheet.cpp ;;
    fuzz_ctl|fuzz_core) target "$t" "${core[@]}" ;;
    *) echo "fuzz: unknown target $t" >&2; exit 2 ;;
  esac
done
ninja -f "$ninja_file" -j"$(nproc)" --quiet "${targets[@]/#/$out/}" >"$out/build.log" 2>&1 || {
  tail -n 40 "$out/build.log"; exit 1; }

# The targets run side by side, as many at a time as there are cores.
run() {
  local t=$1 corpus="$out/corpus/$1" log="$out/$1.log"
  mkdir -p "$corpus"
  if (cd "$out" && "./$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 "corpus/$t" "../fuzz/corpus/$t") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz: $t clean, ${runs:-?} runs in ${seconds}s"
  else
    echo "fuzz: $t FAILED (see $log)"; tail -n 40 "$log"; return 1
  fi
}
failed=0
running=0
for t in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || failed=1
  running=$((running - 1))
done
exit $failed
