// A speech-like signal for transmit tests: voiced harmonics on a wandering
// pitch, two formant-like humps, under a syllable envelope of about four
// syllables a second, scaled to an RMS level in dBFS. Voice detectors take it
// for speech; a steady tone or noise they do not.
#pragma once
#include <cmath>
#include <vector>

inline std::vector<float> speech_like(int samples, double rms_dbfs, int seed = 0) {
    std::vector<float> v((size_t)samples);
    double phase = 0, e = 0;
    for (int i = 0; i < samples; ++i) {
        const double t = i / 16000.0;
        const double f0 =
            110.0 + 25.0 * sin(2 * M_PI * 0.7 * t + seed) + 10.0 * sin(2 * M_PI * 5 * t);
        phase += 2 * M_PI * f0 / 16000.0;
        double x = 0;
        for (int h = 1; h <= 25; ++h) {
            const double fh = f0 * h;
            const double amp = 1.0 / h *
                               (1.0 + 2.0 * exp(-pow((fh - 600) / 200, 2)) +
                                1.2 * exp(-pow((fh - 1700) / 300, 2)));
            x += amp * sin(h * phase);
        }
        const double syl = sin(M_PI * fmod(t * 4.1 + 0.13 * seed, 1.0));
        v[(size_t)i] = (float)(x * pow(syl, 1.5));
        e += (double)v[(size_t)i] * v[(size_t)i];
    }
    const double scale = pow(10.0, rms_dbfs / 20.0) * 32768.0 / sqrt(e / samples);
    for (float &x : v)
        x = (float)(x * scale);
    return v;
}
