/*
 * Reads the system clocks in milliseconds and lets two process-wide atomics override or shift the
 * results. The atomics are relaxed: each value is consistent by itself, but they order no other
 * memory.
 */
#include "base/clock.h"

#include <atomic>
#include <ctime>

static std::atomic<int64_t> g_fake_ms{0};
static std::atomic<int64_t> g_fake_sleep_ms{0};

static int64_t clock_ms(clockid_t id) {
    struct timespec ts = {};
    clock_gettime(id, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int64_t rlv_real_ms() {
    return clock_ms(CLOCK_MONOTONIC);
}

int64_t rlv_now_ms() {
    int64_t fake = g_fake_ms.load(std::memory_order_relaxed);
    // Zero means "no fake", so a fake clock can't read 0.
    return fake != 0 ? fake : rlv_real_ms();
}

void clock_set_fake(int64_t ms) {
    g_fake_ms.store(ms, std::memory_order_relaxed);
}

void clock_advance(int64_t delta_ms) {
    g_fake_ms.fetch_add(delta_ms, std::memory_order_relaxed);
}

int64_t rlv_slept_ms() {
    // The monotonic clock stops during suspend and the boot-time clock doesn't, so their
    // difference grows only by time asleep.
    return clock_ms(CLOCK_BOOTTIME) - clock_ms(CLOCK_MONOTONIC) +
           g_fake_sleep_ms.load(std::memory_order_relaxed);
}

void clock_add_sleep(int64_t ms) {
    g_fake_sleep_ms.fetch_add(ms, std::memory_order_relaxed);
}
