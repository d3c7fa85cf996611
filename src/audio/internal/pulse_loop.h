// libpulse's main-loop interface served by the core's own poll loop.
//
// libpulse asks a main loop for descriptors to watch, timers and deferred
// calls (pa_mainloop_api). This one keeps them in plain lists: the core asks
// which descriptors to watch and how long until the next timer, and calls
// pulse_loop_dispatch() in its pass. No thread, no lock: everything runs on
// the thread that runs the core.
#pragma once
#include <cstdint>
#include <poll.h>
#include <pulse/mainloop-api.h>

struct rlv_ready;

pa_mainloop_api *pulse_loop_api();
// The monotonic clock in microseconds: the clock the loop's timers run on.
int64_t pulse_loop_now_us();
// Calls `cb` once, `ms` from now, through the loop's timers (restarting
// `*timer` when it exists already).
void pulse_loop_call_in(pa_time_event **timer, int ms, pa_time_event_cb_t cb);

// Descriptors with their read/write interest; returns the count. With
// `input` false, only those that wait to write.
int pulse_loop_fds(struct pollfd *out, int max, bool input = true);
// Milliseconds until the loop needs a dispatch: 0 for deferred calls pending,
// -1 for nothing scheduled.
int pulse_loop_timeout_ms();
// Runs the callbacks due now: descriptors that are ready, timers that
// expired, then the deferred calls. `ready`, when given, is what the
// caller's own poll found for the loop's descriptors a moment ago: they are
// not polled again for the first look.
void pulse_loop_dispatch(const rlv_ready *ready = nullptr);
// Runs the deferred calls only (libpulse sends what was queued in a
// deferred call).
void pulse_loop_run_deferred();
// Waits up to `timeout_ms` for a descriptor or timer, then dispatches: for
// the few places that wait for the server's answer (start-up, opening).
void pulse_loop_iterate(int timeout_ms);
