// The core's transmit path: starting and stopping a transmission, and the
// per-pass step that processes, encodes and sends the captured microphone
// audio as UDP audio datagrams on the selected talkgroup.
#pragma once
#include <cstdint>

struct rlv_ready; // base/ready.h

struct rlv_app;

// Push-to-talk pressed. Refuses (warning, beeps) when the link is down, no
// talkgroup is selected, somebody else talks on it, or there is no input;
// does nothing when already transmitting.
void app_tx_start(rlv_app *core);
// Ends the transmission: microphone off, one end-of-over datagram, "TX OFF".
// `reason` may be null (push-to-talk released).
void app_tx_stop(rlv_app *core, const char *reason);
// The control FIFO's push-to-talk handler: 0 stop, 1 start, 2 toggle.

// Service pass step 5 (while transmitting): every complete 20 ms frame, then
// the time-out and the lost-link check.
void tx_step(rlv_app *core, int64_t now, const rlv_ready *ready = nullptr);
