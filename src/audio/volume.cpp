// Output volume: applied to decoded audio before it enters the playback ring.
#include "audio/jitter.h"

#include <cmath>

void volume_scale(int16_t *samples, int n, int volume) {
    if (volume == 100) return;
    if (volume <= 0) {
        for (int i = 0; i < n; i++)
            samples[i] = 0;
        return;
    }
    if (volume < 100) {
        for (int i = 0; i < n; i++) {
            // Adding or subtracting 50 rounds halves away from zero: -3 at volume 50 gives -150,
            // then -200 / 100 = -2.
            int32_t p = (int32_t)samples[i] * volume;
            samples[i] = (int16_t)(p >= 0 ? (p + 50) / 100 : (p - 50) / 100);
        }
        return;
    }
    // Above 100 the tanh curve bends peaks instead of clipping them: 15000 at volume 200 becomes
    // about 22848, not 30000.
    const float g = (float)volume / 100.0f / 30000.0f;
    for (int i = 0; i < n; i++) {
        float y = tanhf((float)samples[i] * g) * 30000.0f;
        long r = lrintf(y);
        if (r > 32767) r = 32767;
        if (r < -32768) r = -32768;
        samples[i] = (int16_t)r;
    }
}

void apply_volume(rlv_jitter *j, int16_t *samples, int n) {
    if (n <= 0) return;
    volume_scale(samples, n, j->volume);
    // Whatever the ring doesn't accept is lost and only counted in `dropped`.
    uint32_t put = ring_write(j->ring, samples, (uint32_t)n);
    j->dropped += (uint32_t)n - put;
}
