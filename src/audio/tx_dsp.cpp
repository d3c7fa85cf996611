/*
 * Conditions microphone samples in place, one frame at a time, before encoding. A frame goes
 * either to the codec's own chain object or through the high-pass, fixed gain and AGC here, in
 * that order. Filter and AGC state lives in the codec record and is copied to locals and back, so
 * frames of one stream must arrive in sequence.
 */
#include "audio/tx_dsp.h"

#include "audio/codec.h"
#include "audio/tx_chain.h"

#include <cmath>

static inline int16_t clamp_round(float v) {
    // The bounds are tested before the cast because a float outside the int16_t range has no
    // defined conversion.
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return (int16_t)lrintf(v);
}

static inline int16_t soft_limit(float v) {
    // Small samples pass almost unchanged while the output stays within ±29000: an input of 29000
    // comes out near 22086.
    return clamp_round(tanhf(v / RLV_TX_KNEE) * RLV_TX_KNEE);
}

void tx_highpass(int16_t *s, int n, float *x_prev, float *y_prev) {
    float xp = *x_prev, yp = *y_prev;
    for (int i = 0; i < n; ++i) {
        const float x = (float)s[i];
        // A constant input of 1000 from zero state yields 1000, 997.6, 995.2 and so on towards
        // zero.
        const float y = RLV_TX_HP_POLE * yp + (x - xp);
        xp = x;
        yp = y;
        s[i] = clamp_round(y);
    }
    *x_prev = xp;
    *y_prev = yp;
}

void tx_mic_gain(int16_t *s, int n, int gain_db) {
    if (gain_db == 0) return;
    const float g = powf(10.0f, (float)gain_db / 20.0f);
    for (int i = 0; i < n; ++i)
        s[i] = soft_limit((float)s[i] * g);
}

void tx_agc(int16_t *s, int n, float target, float *gain, float *envelope) {
    float g = *gain, env = *envelope;
    for (int i = 0; i < n; ++i) {
        const float x = (float)s[i];
        const float a = fabsf(x);
        // The envelope rises fast and decays slowly: a jump from 0 to 10000 lifts it to 2500 in
        // one sample.
        env += (a > env ? RLV_TX_AGC_ATTACK : RLV_TX_AGC_RELEASE) * (a - env);
        float want = 1.0f;
        if (env > RLV_TX_AGC_FLOOR) {
            // With target 9830, an envelope of 4915 asks for gain 2; below the floor the gain
            // drifts back to 1, so near-silence isn't boosted.
            want = target / env;
            if (want > RLV_TX_AGC_MAX_GAIN) want = RLV_TX_AGC_MAX_GAIN;
        }
        g += (want < g ? RLV_TX_AGC_FALL : RLV_TX_AGC_RISE) * (want - g);
        s[i] = soft_limit(x * g);
    }
    *gain = g;
    *envelope = env;
}

float tx_agc_target(int target_pct) {
    if (target_pct < 5) target_pct = 5;
    if (target_pct > 95) target_pct = 95;
    return (float)target_pct / 100.0f * 32767.0f;
}

bool tx_mic_silent(uint64_t frames_sent, bool nonzero_seen) {
    return frames_sent > RLV_TX_SILENT_FRAMES && !nonzero_seen;
}

void tx_process_frame(rlv_codec *codec, int mic_gain_db, int16_t *frame, int n) {
    // A chain object replaces the three steps below, and the codec's own filter state is then left
    // untouched.
    if (codec->chain) {
        txchain_process(codec->chain, frame, n, mic_gain_db, codec->agc_on != 0, codec->agc_target);
        return;
    }
    tx_highpass(frame, n, &codec->hp_x_prev, &codec->hp_y_prev);
    tx_mic_gain(frame, n, mic_gain_db);
    if (codec->agc_on) tx_agc(frame, n, codec->agc_target, &codec->agc_gain, &codec->agc_envelope);
}
