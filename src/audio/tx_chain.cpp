#include "audio/tx_chain.h"

#include "audio/tx_dsp.h"
#include "base/log.h"

#include <cmath>
#include <cstring>
#include <new>
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

namespace {

// One biquad section, direct form II transposed.
struct Biquad {
    float b0, b1, b2, a1, a2;
    float z1 = 0, z2 = 0;
    float run(float x) {
        const float y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

Biquad highpass_section(float fc, float q) {
    const float w = 2.0f * (float)M_PI * fc / 16000.0f;
    const float c = cosf(w), al = sinf(w) / (2.0f * q);
    const float a0 = 1.0f + al;
    Biquad b;
    b.b0 = (1.0f + c) / 2.0f / a0;
    b.b1 = -(1.0f + c) / a0;
    b.b2 = (1.0f + c) / 2.0f / a0;
    b.a1 = -2.0f * c / a0;
    b.a2 = (1.0f - al) / a0;
    return b;
}

float to_db(float amplitude) {
    return 20.0f * log10f(amplitude > 1.0f ? amplitude : 1.0f);
}

} // namespace

struct rlv_txchain {
    int ns = RLV_NS_MODERATE;
    Biquad hp[2];
    webrtc::AudioProcessing *apm = nullptr;
    bool speech = false;
    int hangover = 0; // frames of speech gain left after the voice ended
    bool have_level = false;
    float level_db = 0;    // the speech peak level followed so far
    float speech_gain = 0; // dB, the gain speech gets
    float pause_gain = 0;  // dB, the gain a pause gets: it only falls
    float applied = 0;     // dB, what the last sample got
    float lim_env = 0;
    float floor_db = 0; // the frames' level between words, after suppression
};

static void apply_ns(rlv_txchain *c) {
    if (c->apm) {
        c->apm->noise_suppression()->Enable(c->ns != RLV_NS_OFF);
        c->apm->noise_suppression()->set_level(c->ns == RLV_NS_STRONG
                                                   ? webrtc::NoiseSuppression::kVeryHigh
                                                   : webrtc::NoiseSuppression::kHigh);
    }
}

static int make_engine(rlv_txchain *c) {
    // The module's own high-pass and gain control stay off: the chain has
    // its own, and the module's gain control raises the room in pauses.
    c->apm = webrtc::AudioProcessing::Create();
    if (!c->apm) return -1;
    c->apm->high_pass_filter()->Enable(false);
    c->apm->gain_control()->Enable(false);
    c->apm->voice_detection()->Enable(true);
    c->apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kLowLikelihood);
    c->apm->voice_detection()->set_frame_size_ms(10);
    apply_ns(c);
    return 0;
}

static void drop_engine(rlv_txchain *c) {
    delete c->apm;
    c->apm = nullptr;
}

rlv_txchain *txchain_new() {
    rlv_txchain *c = new (std::nothrow) rlv_txchain;
    if (!c) return nullptr;
    if (make_engine(c) != 0) {
        log_err("cannot create the noise suppression");
        txchain_free(c);
        return nullptr;
    }
    txchain_reset(c);
    return c;
}

void txchain_free(rlv_txchain *chain) {
    if (!chain) return;
    drop_engine(chain);
    delete chain;
}

void txchain_reset(rlv_txchain *c) {
    c->hp[0] = highpass_section(80.0f, 0.5412f);
    c->hp[1] = highpass_section(80.0f, 1.3066f);
    // The noise estimate and the detector start over with the new
    // transmission, as the room may have changed.
    drop_engine(c);
    make_engine(c);
    c->speech = false;
    c->hangover = 0;
    // The speaker's level learned in earlier overs stays: the next over
    // starts at the gain the last one ended with. The pause gain starts
    // again at no more than 0 dB.
    c->pause_gain = fminf(0.0f, c->speech_gain);
    c->applied = c->pause_gain;
    c->lim_env = 0;
    c->floor_db = 90.0f;
}

void txchain_learn_from(rlv_txchain *c, const rlv_txchain *from) {
    c->have_level = from->have_level;
    c->level_db = from->level_db;
    c->speech_gain = from->speech_gain;
    c->pause_gain = fminf(0.0f, c->speech_gain);
    c->applied = c->pause_gain;
}

void txchain_set_ns(rlv_txchain *c, int level) {
    if (level < RLV_NS_OFF || level > RLV_NS_STRONG) level = RLV_NS_MODERATE;
    c->ns = level;
    apply_ns(c);
}

bool txchain_speech(const rlv_txchain *c) {
    return c->speech;
}

float txchain_gain_db(const rlv_txchain *c) {
    return c->applied;
}

// Noise suppression (the WebRTC audio-processing module) and voice detection
// in 10 ms steps; true when any step
// held a voice.
static bool suppress(rlv_txchain *c, int16_t *s, int n) {
    bool voice = false;
    for (int off = 0; off + 160 <= n; off += 160) {
        webrtc::AudioFrame f;
        f.UpdateFrame(0, 0, s + off, 160, 16000, webrtc::AudioFrame::kNormalSpeech,
                      webrtc::AudioFrame::kVadUnknown, 1);
        if (c->apm->ProcessStream(&f) == 0) memcpy(s + off, f.data_, 160 * sizeof(int16_t));
        voice |= c->apm->voice_detection()->stream_has_voice();
    }
    return voice;
}

void txchain_process(rlv_txchain *c, int16_t *s, int n, int mic_gain_db, bool agc, float target) {
    // 1. High-pass.
    for (int i = 0; i < n; ++i) {
        float y = c->hp[1].run(c->hp[0].run((float)s[i]));
        s[i] = (int16_t)lrintf(fmaxf(-32768.0f, fminf(32767.0f, y)));
    }
    // 2. The fixed gain.
    tx_mic_gain(s, n, mic_gain_db);
    // 3. Noise suppression and voice detection.
    bool voice = suppress(c, s, n);

    // 4. The gain control, which looks at speech only.
    float peak = 0;
    for (int i = 0; i < n; ++i)
        peak = fmaxf(peak, fabsf((float)s[i]));
    const float peak_db = to_db(peak);
    double energy = 0;
    for (int i = 0; i < n; ++i)
        energy += (double)s[i] * s[i];
    const float rms_db = to_db(sqrtf((float)(energy / n)));
    // The floor follows quiet frames down at once and creeps up 2.5 dB/s.
    c->floor_db = rms_db < c->floor_db ? rms_db : c->floor_db + 0.05f;
    // A voice the detector hears but that stands no higher than the room
    // between words is the room.
    voice = voice && rms_db > c->floor_db + 9.0f;
    c->speech = voice;
    if (voice)
        c->hangover = 10; // 200 ms: the ends of words keep their gain
    else if (c->hangover > 0)
        --c->hangover;
    float want = c->applied;
    if (agc) {
        if (voice && peak_db > 40.0f) {
            if (!c->have_level) {
                c->level_db = peak_db;
                c->have_level = true;
            } else {
                c->level_db += (peak_db > c->level_db ? 0.08f : 0.04f) * (peak_db - c->level_db);
            }
            float goal = to_db(target) - c->level_db;
            goal = fmaxf(RLV_TX_GAIN_MIN_DB, fminf(RLV_TX_GAIN_MAX_DB, goal));
            // At most 0.6 dB up and 1.5 dB down per 20 ms of speech.
            const float step = goal - c->speech_gain;
            c->speech_gain += fmaxf(-1.5f, fminf(0.6f, step));
            if (c->speech_gain < c->pause_gain) c->pause_gain = c->speech_gain;
        }
        want = (voice || c->hangover > 0) ? c->speech_gain : c->pause_gain;
    } else {
        want = 0;
    }
    // Up at once with the voice (over this frame), down by 6 dB a frame.
    float to = want;
    if (want < c->applied) to = fmaxf(want, c->applied - 6.0f);
    const float g0 = powf(10.0f, c->applied / 20.0f), g1 = powf(10.0f, to / 20.0f);
    c->applied = to;

    // 5. The limiter: instant attack, 100 ms release, never above the ceiling.
    const float release = 0.99938f;
    float env = c->lim_env;
    for (int i = 0; i < n; ++i) {
        const float g = g0 + (g1 - g0) * (float)(i + 1) / (float)n;
        const float x = (float)s[i] * g;
        const float a = fabsf(x);
        env = a > env ? a : env * release;
        const float y = env > RLV_TX_CEILING ? x * (RLV_TX_CEILING / env) : x;
        s[i] = (int16_t)lrintf(y);
    }
    c->lim_env = env;
}
