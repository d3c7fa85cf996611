// Audio devices that come and go under a running core: a USB headset pulled
// out, a Bluetooth headset that drops, a dock that is plugged in again.
//
// A side (speaker or microphone) whose device the sound system gave up, whose
// named device left the device list, or whose device stopped delivering
// moves to the system default at once (or waits for a device when there is
// none), says so in the notice banner, and goes back to the configured device
// when that returns: at once while the side is quiet, otherwise after the
// over. A transmission whose microphone went away ends with its reason.
// The receive side's state (jitter buffer, talkgroups, link) is untouched.
#pragma once
#include <cstdint>

struct rlv_app;

// The pass's part: reads the sound system's device reports and acts on them.
void app_devices_step(rlv_app *core);
// The descriptor that becomes readable when the sound system reports a
// device change (-1 when there is no sound system).
int app_devices_fd(const rlv_app *core);
// A side was (re)opened by name: forget what was lost on it. A configured
// device that is not there at start-up counts as lost (quietly: the start-up
// warning has said so), so that it is used as soon as it is plugged in.
void app_devices_opened(rlv_app *core, bool input, bool wanted_missing);

// A device that has run but delivered nothing for this long (ms) is stalled.
#define RLV_DEVICE_STALL_MS 3000
