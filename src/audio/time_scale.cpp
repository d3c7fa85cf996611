#include "audio/time_scale.h"

#include <cmath>
#include <cstring>

// Quiet frames (below about -50 dBFS) carry no words: any period will do.
static constexpr float kQuietRms = 100.0f;

float time_scale_rms(const int16_t *in, int n) {
    if (n <= 0) return 0.0f;
    double sum = 0;
    for (int i = 0; i < n; i++)
        sum += (double)in[i] * in[i];
    return (float)std::sqrt(sum / n);
}

int time_scale_period(const int16_t *in, int n, float *corr) {
    *corr = 0.0f;
    const int max_lag = n / 2 < kTimeScaleMaxLag ? n / 2 : kTimeScaleMaxLag;
    if (max_lag < kTimeScaleMinLag) return 0;
    int best = 0;
    float best_c = -2.0f;
    for (int lag = kTimeScaleMinLag; lag <= max_lag; lag++) {
        // The first period against the next one.
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < lag; i++) {
            const double x = in[i], y = in[i + lag];
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        const float c = xx > 0 && yy > 0 ? (float)(xy / std::sqrt(xx * yy)) : 0.0f;
        if (c > best_c) {
            best_c = c;
            best = lag;
        }
    }
    *corr = best_c;
    return best;
}

static bool scalable(const int16_t *in, int n, int *lag) {
    float c = 0;
    *lag = time_scale_period(in, n, &c);
    if (*lag == 0) return false;
    return c >= kTimeScaleMinCorrelation || time_scale_rms(in, n) < kQuietRms;
}

static int16_t mix(int16_t a, int16_t b, int i, int len) {
    // a fades out while b fades in over len samples.
    const float w = (float)i / (float)len;
    return (int16_t)lrintf((float)a * (1.0f - w) + (float)b * w);
}

int time_scale_shorten(const int16_t *in, int n, int16_t *out) {
    int lag = 0;
    if (!scalable(in, n, &lag)) {
        memcpy(out, in, (size_t)n * sizeof *in);
        return n;
    }
    // Periods one and two become one that starts as the first and ends as
    // the second, so both joins stay continuous.
    for (int i = 0; i < lag; i++)
        out[i] = mix(in[i], in[i + lag], i, lag);
    memcpy(out + lag, in + 2 * lag, (size_t)(n - 2 * lag) * sizeof *in);
    return n - lag;
}

int time_scale_lengthen(const int16_t *in, int n, int16_t *out) {
    int lag = 0;
    if (!scalable(in, n, &lag)) {
        memcpy(out, in, (size_t)n * sizeof *in);
        return n;
    }
    // Two periods, then the second once more fading into the first's
    // continuation: in[0..2L), then a period that starts as in[L..2L) and
    // ends as in[0..L), then in[L..n).
    memcpy(out, in, (size_t)(2 * lag) * sizeof *in);
    for (int i = 0; i < lag; i++)
        out[2 * lag + i] = mix(in[lag + i], in[i], i, lag);
    memcpy(out + 3 * lag, in + 2 * lag, (size_t)(n - 2 * lag) * sizeof *in);
    return n + lag;
}
