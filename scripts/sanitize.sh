#!/usr/bin/env bash
# Builds the core's test programs (core, link, audio, talkgroups, FIFO,
# transmit path) and the reflector simulator with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-asan and runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
tests=(core_tests ctl_fifo_test tx_path_test tg_state_test tx_dsp_test
       ring_test jitter_test device_match_test disk_playback_test app_audio_test
       test_link_frame test_link_tls_queue test_link_udp test_link_srv test_link_resolve
       test_link_nodeinfo test_link_lifecycle test_link_certs test_link_session
       test_link_app test_link_sim reflector_sim_test)
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DRLV_SANITIZE=ON \
      -DRLV_BUILD_BENCHMARKS=OFF >/dev/null
ninja -C build-asan -j"$(nproc)" reflector-sim "${tests[@]}"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export SDL_AUDIODRIVER=dummy
failed=0
for t in "${tests[@]}"; do
  bin=$(find build-asan/tests -type f -name "$t" -perm -u+x | head -n1)
  if ! "$bin" --gtest_brief=1 </dev/null >"build-asan/$t.log" 2>&1; then
    echo "sanitizer run failed: $t (see build-asan/$t.log)"; tail -n 40 "build-asan/$t.log"; failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "sanitizer runs: ${#tests[@]} test programs clean"
exit "$failed"
