#include "audio/beeps.h"

#include "audio/jitter.h"

#include <cmath>

void beep_generate(int16_t *out) {
    const double two_pi = 6.283185307179586;
    for (int j = 0; j < RLV_BEEP_SAMPLES; j++) {
        double env = 1.0;
        if (j < 160)
            env = j / 160.0;
        else if (j > 1840)
            env = (RLV_BEEP_SAMPLES - j) / 160.0;
        out[j] = (int16_t)(env * sin(two_pi * 800.0 * j / 16000.0) * 0.35 * 32767.0);
    }
}

void jitter_queue_beeps(rlv_jitter *j, int count) {
    if (!j->ring || count <= 0) return;
    static int16_t beep[RLV_BEEP_SAMPLES];
    static bool made = false;
    if (!made) {
        beep_generate(beep);
        made = true;
    }
    static const int16_t gap[RLV_BEEP_GAP_SAMPLES] = {};
    for (int i = 0; i < count; i++) {
        if (i > 0) ring_write(j->ring, gap, RLV_BEEP_GAP_SAMPLES);
        ring_write(j->ring, beep, RLV_BEEP_SAMPLES);
    }
    // Nothing from a station is buffered or due: play the beeps now instead
    // of leaving them in the ring until the next station talks.
    if (j->state == RLV_JITTER_IDLE) {
        j->last_packet_ms = 0;
        j->state = RLV_JITTER_PLAYING;
        if (j->device) j->device->gate.store(1, std::memory_order_release);
    }
}
