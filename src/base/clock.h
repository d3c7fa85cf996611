// Monotonic time for the core, in milliseconds.
//
// Every timer of the core reads "now" through rlv_now_ms(). Tests replace the
// clock with clock_set_fake() so that timers of seconds and minutes can be
// exercised without waiting.
#pragma once
#include <cstdint>

int64_t rlv_now_ms();
// The real monotonic clock, never faked: for what must be measured in real
// time even while a test moves the core's clock (threads, devices, bursts).
int64_t rlv_real_ms();

// Installs a fake clock reading `ms` (0 restores the real monotonic clock).
void clock_set_fake(int64_t ms);
// Moves a fake clock forward by `delta_ms`.
void clock_advance(int64_t delta_ms);

// Time the machine has spent suspended since boot (the boot-time clock minus
// the monotonic clock, which stands still while asleep), in milliseconds.
// Tests add to it with clock_add_sleep().
int64_t rlv_slept_ms();
// Pretends the machine slept for `ms` more (tests).
void clock_add_sleep(int64_t ms);
