// The audio check: six seconds from the microphone with the transmitter off
// (nothing goes to the reflector, no link is needed), through the transmit
// chain and Opus at the reflector's settings, judged (audio/audio_check.h),
// written to the log and played back on the speaker.
#pragma once
#include "audio/audio_check.h"

#include <cstdint>

struct rlv_app;
struct rlv_codec;

enum rlv_check_state {
    RLV_CHECK_IDLE = 0,
    RLV_CHECK_RECORDING = 1,
    RLV_CHECK_PROCESSING = 2,
    RLV_CHECK_PLAYING = 3,
};

struct rlv_audio_check {
    int state = RLV_CHECK_IDLE;
    int64_t start_ms = 0;
    int16_t mic[RLV_CHECK_FRAMES * 320] = {};
    int16_t heard[RLV_CHECK_FRAMES * 320] = {};
    uint8_t speech[RLV_CHECK_FRAMES] = {};
    int recorded = 0;  // frames
    int processed = 0; // frames
    int played = 0;    // samples handed to the speaker
    rlv_codec *codec = nullptr;
    rlv_check_result result;
    uint32_t results = 0; // counts finished checks (the window notices a new one)
};

// Starts a check. Refused (warning) while transmitting, without a microphone
// or while a check runs; 0 when it started.
int app_audio_check_start(rlv_app *core);
// Ends a running check at once (push-to-talk takes the microphone).
void app_audio_check_cancel(rlv_app *core);
// Service pass step: records, processes a few frames, feeds the playback.
void app_audio_check_step(rlv_app *core, int64_t now);
bool app_audio_check_busy(const rlv_app *core);
// The control FIFO's handler ("audio check").
void app_ctl_audio_check(void *ctx);
