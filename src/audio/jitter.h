// rlv_jitter: the receive side between the decoder and the playback callback.
//
// Packets are decoded (lost ones concealed), scaled by the output volume and
// written into the playback ring. A small state machine, stepped once per
// service pass, holds the playback gate closed until enough is buffered,
// refills after an underrun, drops 20 ms when the buffer runs too far ahead and
// plays out the rest when the sender stops.
#pragma once
#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/ring.h"

#include <cstdint>

enum rlv_jitter_state { RLV_JITTER_IDLE = 0, RLV_JITTER_PREFILL = 1, RLV_JITTER_PLAYING = 2 };

#define RLV_MAX_CONCEALED 8 // frames concealed before one packet at most
#define RLV_SENDER_PAUSE_MS 400

struct rlv_jitter {
    rlv_ring *ring = nullptr;
    rlv_codec *codec = nullptr;
    rlv_audio_dev *device = nullptr;
    rlv_jitter_state state = RLV_JITTER_IDLE;
    uint32_t prefill = 0;        // samples
    uint32_t drop_threshold = 0; // samples
    int volume = 100;            // percent, 0..200
    uint64_t frames = 0;
    uint64_t concealed = 0;
    uint64_t underruns = 0;
    uint64_t dropped = 0;       // samples
    int64_t last_packet_ms = 0; // 0: the sender is known to have stopped
};

// Sets up the jitter state: counters 0, idle, prefill clamp(jitter_ms, 40, 300)
// x 16 samples, drop threshold max(that x 2, 4800), volume clamped to 0..200.
void jitter_init(rlv_jitter *j, rlv_ring *ring, rlv_codec *codec, rlv_audio_dev *device,
                 int jitter_ms, int volume_pct);

// Decodes one received packet into the ring; `lost_before` packets went
// missing just before it.
void jitter_push(rlv_jitter *j, const uint8_t *payload, int n, int lost_before);

// Scales `samples` in place by the volume, then writes them into the ring;
// what does not fit is counted as dropped.
void apply_volume(rlv_jitter *j, int16_t *samples, int n);
// The scaling alone: 100 untouched, <= 0 silence, below 100 linear, above 100
// a tanh soft clip that never exceeds +-30000.
void volume_scale(int16_t *samples, int n, int volume);

// One step of the state machine at time `now` (ms).
void jitter_step(rlv_jitter *j, int64_t now);

// The sender stopped: play whatever is buffered now.
void jitter_play_out(rlv_jitter *j);

// Back to idle: gate closed, everything written so far discarded, decoder
// state reset.
void jitter_reset(rlv_jitter *j);

// Drops the oldest min(buffered, ms x 16) samples; returns how many.
uint32_t jitter_trim_tail(rlv_jitter *j, int ms);

// Writes `count` beeps into the ring (no volume). When the receive side is
// idle the gate opens at once so they are heard now.
void jitter_queue_beeps(rlv_jitter *j, int count);

// Samples still to play: in the ring and handed to the sound server.
uint32_t jitter_buffered(const rlv_jitter *j);
uint32_t jitter_buffered_ms(const rlv_jitter *j);
