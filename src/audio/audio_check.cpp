/*
 * Judges a short recording in two passes over its 20 ms frames. The first fills the per-frame
 * levels, counts clipped microphone samples and gathers the noise power of the pauses; the second
 * needs the loudest speech frame from those levels before it can average the speech. The verdict
 * then compares that average with the target, and the summary turns the filled result into one
 * line of text.
 */
#include "audio/audio_check.h"

#include "audio/codec.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

// Converts a sample amplitude to dB below full scale: 3277 gives about -20. The cut at 0.33 lies
// just above -100 dB, so silence gets the floor value and log10 never sees zero.
static float dbfs(double amplitude) {
    return amplitude > 0.33 ? (float)(20.0 * log10(amplitude / 32768.0)) : -100.0f;
}

void audio_check_judge(const int16_t *mic, const int16_t *heard, const uint8_t *speech, int frames,
                       float target, rlv_check_result *out) {
    *out = rlv_check_result{};
    // The result's arrays hold RLV_CHECK_FRAMES entries, so later frames are left out of the
    // judgement.
    if (frames > RLV_CHECK_FRAMES) frames = RLV_CHECK_FRAMES;
    out->frames = frames;
    out->target_db = dbfs(target);
    double peak_sum = 0, noise_power = 0;
    int speech_frames = 0, noise_frames = 0;
    for (int f = 0; f < frames; ++f) {
        const int16_t *m = mic + f * RLV_FRAME_SAMPLES, *h = heard + f * RLV_FRAME_SAMPLES;
        int peak = 0;
        double power = 0;
        for (int i = 0; i < RLV_FRAME_SAMPLES; ++i) {
            // Clipping is counted on the raw microphone, while the levels below come from the
            // processed sound.
            if (m[i] >= 32767 || m[i] <= -32767) out->clipped++;
            peak = std::max(peak, std::abs((int)h[i]));
            power += (double)h[i] * h[i];
        }
        out->frame_db[f] = dbfs(peak);
        out->speech[f] = speech[f] ? 1 : 0;
        // Frames right after speech carry its end, not the room.
        bool near_speech = false;
        // Looks back over up to 10 frames, 200 ms; frame 3 checks only 2, 1 and 0.
        for (int k = 1; k <= 10 && f - k >= 0; ++k)
            near_speech |= speech[f - k] != 0;
        if (speech[f]) {
            speech_frames++;
        } else if (!near_speech) {
            noise_power += power / RLV_FRAME_SAMPLES;
            noise_frames++;
        }
    }
    out->speech_s = (float)speech_frames * 0.02f;
    // Averages the power before the root, which gives the RMS over all pause frames together.
    if (noise_frames > 0) out->noise_db = dbfs(sqrt(noise_power / noise_frames));
    // The noise level and frame levels are already filled here, but speech_db stays at -100 and
    // noisy at 0.
    if (speech_frames == 0 || out->speech_s < RLV_CHECK_MIN_SPEECH_S) {
        out->level = RLV_CHECK_NO_SPEECH;
        return;
    }
    // The speech level: the frames' peaks where the voice stands (within
    // 20 dB of its loudest frame), not the ends of syllables.
    float loudest = -100.0f;
    for (int f = 0; f < frames; ++f)
        if (speech[f]) loudest = std::max(loudest, out->frame_db[f]);
    int counted = 0;
    for (int f = 0; f < frames; ++f) {
        // The loudest frame always passes this test, so counted is at least 1 at the division.
        // With a loudest frame of -12 dB, frames down to -32 count.
        if (!speech[f] || out->frame_db[f] < loudest - 20.0f) continue;
        peak_sum += out->frame_db[f];
        counted++;
    }
    out->speech_db = (float)(peak_sum / counted);
    // With a target of -20 dB, speech from -26 to -16 is good, both ends included.
    if (out->speech_db < out->target_db - RLV_CHECK_QUIET_DB)
        out->level = RLV_CHECK_TOO_QUIET;
    else if (out->speech_db > out->target_db + RLV_CHECK_LOUD_DB)
        out->level = RLV_CHECK_TOO_LOUD;
    else
        out->level = RLV_CHECK_GOOD;
    out->noisy = noise_frames > 0 && out->speech_db - out->noise_db < RLV_CHECK_NOISY_DB;
}

const char *audio_check_word(int level) {
    switch (level) {
    case RLV_CHECK_TOO_QUIET:
        return "too quiet";
    case RLV_CHECK_GOOD:
        return "good";
    case RLV_CHECK_TOO_LOUD:
        return "too loud";
    default:
        return "too quiet (no speech heard)";
    }
}

void audio_check_summary(const rlv_check_result *r, char *out, size_t size) {
    char speech[64] = "no speech";
    if (r->level != RLV_CHECK_NO_SPEECH)
        snprintf(speech, sizeof speech, "speech %.1f dBFS for %.1f s", r->speech_db, r->speech_s);
    char noise[80] = "no pause between words";
    if (r->noise_db > -100.0f)
        snprintf(noise, sizeof noise, "noise between words %.1f dBFS%s", r->noise_db,
                 r->noisy ? " (noisy)" : "");
    char clip[48] = "no clipping";
    if (r->clipped > 0) snprintf(clip, sizeof clip, "CLIPPED (%d samples)", r->clipped);
    snprintf(out, size, "audio check: %s — %s (target %.1f), %s, %s", audio_check_word(r->level),
             speech, r->target_db, noise, clip);
}
