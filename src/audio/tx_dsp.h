// The transmit processing chain, applied to each 20 ms frame before it is
// encoded: a DC-blocking high-pass, an optional fixed microphone gain and an
// optional automatic gain control, both ending in a tanh soft limiter.
//
// Pure functions over one frame and the caller's filter state, in single
// precision, allocating nothing.
#pragma once
#include <cstdint>

#define RLV_TX_HP_POLE 0.9976f
#define RLV_TX_KNEE 29000.0f
#define RLV_TX_AGC_ATTACK 0.25f
#define RLV_TX_AGC_RELEASE 0.0004f
#define RLV_TX_AGC_FLOOR 300.0f
#define RLV_TX_AGC_MAX_GAIN 4.0f
#define RLV_TX_AGC_FALL 0.03f
#define RLV_TX_AGC_RISE 0.001f
// A transmission of more frames than this that never saw a nonzero sample
// came from a dead microphone.
#define RLV_TX_SILENT_FRAMES 20

// y = 0.9976 y' + (x - x'); x' and the unclamped y' carry over between calls.
void tx_highpass(int16_t *s, int n, float *x_prev, float *y_prev);

// Fixed gain in dB through the soft limiter; 0 dB leaves the frame alone.
void tx_mic_gain(int16_t *s, int n, int gain_db);

// Automatic gain control towards `target` (sample units) through the soft
// limiter; `gain` and `envelope` carry over between calls.
void tx_agc(int16_t *s, int n, float target, float *gain, float *envelope);

// The AGC target for a configured percentage (clamped to 5..95).
float tx_agc_target(int target_pct);

// True when a transmission should be reported as digital silence.
bool tx_mic_silent(uint64_t frames_sent, bool nonzero_seen);

struct rlv_codec;
// The whole chain on one frame with the codec's filter and AGC state:
// high-pass, then the microphone gain, then the AGC when the codec has it on.
void tx_process_frame(rlv_codec *codec, int mic_gain_db, int16_t *frame, int n);
