// The transmit chain that tells speech from noise, run on each 20 ms frame
// before it is encoded:
//   1. a high-pass (fourth-order Butterworth at 80 Hz: DC, rumble and mains
//      hum go, the voice stays),
//   2. the fixed microphone gain (mic_gain, through the soft limiter),
//   3. noise suppression with voice detection (the WebRTC audio-processing
//      module),
//   4. a gain control that moves only on speech: it follows the speech peak
//      level towards the target while the detector hears a voice, holds in
//      pauses, and in a pause lets the gain only fall, so the noise between
//      words never rises after quiet speech,
//   5. a peak limiter below full scale, so that nothing clips, not even after
//      the Opus decoder's small overshoot.
// All of it in place on the caller's frame, no allocation after creation.
#pragma once
#include <cstdint>

enum rlv_ns_level { RLV_NS_OFF = 0, RLV_NS_MODERATE = 1, RLV_NS_STRONG = 2 };

// The limiter's ceiling: about -3 dBFS (the Opus decoder overshoots a limited peak by up to 2 dB; a
// target above 40 % is held down here).
#define RLV_TX_CEILING 23000.0f
// Gain control range and pace, in dB.
#define RLV_TX_GAIN_MIN_DB -20.0f
#define RLV_TX_GAIN_MAX_DB 30.0f

struct rlv_txchain;

// nullptr after logging the reason.
rlv_txchain *txchain_new();
void txchain_free(rlv_txchain *chain);
// A fresh start for a new transmission: filters, noise estimate, detector,
// limiter. The speech level and gain learned so far are kept, so that an over
// starts at the gain the last one ended with.
void txchain_reset(rlv_txchain *chain);
// Takes the speech level and gain `from` has learned (the audio check starts
// where the next over would).
void txchain_learn_from(rlv_txchain *chain, const rlv_txchain *from);
void txchain_set_ns(rlv_txchain *chain, int level);

// One frame of `n` samples (a multiple of 160). `agc` follows the speech
// towards `target` (the speech peak level in sample units, as
// tx_agc_target gives it).
void txchain_process(rlv_txchain *chain, int16_t *frame, int n, int mic_gain_db, bool agc,
                     float target);

// What the last frame was: speech by the detector, and the gain in dB.
bool txchain_speech(const rlv_txchain *chain);
float txchain_gain_db(const rlv_txchain *chain);
