#include "audio/jitter.h"

#include "base/clock.h"
#include "base/log.h"

static int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// Whether the buffered audio is being played: a sound server's stream that is
// still being set up takes nothing yet, and what waits for it is not late.
static bool playout_running(const rlv_jitter *j) {
    return !j->device || !audio_pushes_playback() || audio_device_queued(j->device) > 0;
}

static void gate_set(rlv_jitter *j, int open) {
    if (j->device) j->device->gate.store(open, std::memory_order_release);
}

void jitter_init(rlv_jitter *j, rlv_ring *ring, rlv_codec *codec, rlv_audio_dev *device,
                 int jitter_ms, int volume_pct) {
    *j = rlv_jitter{};
    j->ring = ring;
    j->codec = codec;
    j->device = device;
    const int ms = clamp_int(jitter_ms, 40, 300);
    j->prefill = (uint32_t)ms * 16;
    j->drop_threshold = (uint32_t)ms * 32 > 4800 ? (uint32_t)ms * 32 : 4800;
    j->volume = clamp_int(volume_pct, 0, 200);
}

uint32_t jitter_buffered(const rlv_jitter *j) {
    if (!j->ring) return 0;
    // Read the consumer's counter first: a request the callback takes after
    // this makes the figure too high for a moment, never too low.
    uint32_t r = j->ring->read_count.load(std::memory_order_acquire);
    uint32_t w = j->ring->write_count.load(std::memory_order_relaxed);
    uint32_t b = w - r;
    if (j->device) {
        if (j->device->flush_request.load(std::memory_order_acquire)) {
            uint32_t mark = j->device->flush_mark.load(std::memory_order_relaxed);
            if (mark - r <= b) b = w - mark;
        }
        uint32_t skip = j->device->skip_request.load(std::memory_order_acquire);
        b = skip >= b ? 0 : b - skip;
        // What the sound server holds still has to play.
        b += audio_device_queued(j->device);
    }
    return b;
}

uint32_t jitter_buffered_ms(const rlv_jitter *j) {
    return (uint32_t)((uint64_t)jitter_buffered(j) * 1000 / 16000);
}

void jitter_push(rlv_jitter *j, const uint8_t *payload, int n, int lost_before) {
    if (!j->ring || !j->codec) return;
    int16_t pcm[RLV_MAX_DECODE_SAMPLES];
    int lost = lost_before < RLV_MAX_CONCEALED ? lost_before : RLV_MAX_CONCEALED;
    for (int i = 0; i < lost; i++) {
        int got = codec_decode(j->codec, nullptr, 0, pcm, RLV_FRAME_SAMPLES);
        if (got > 0) {
            apply_volume(j, pcm, got);
            j->concealed++;
        }
    }
    int got = (payload && n > 0) ? codec_decode(j->codec, payload, n, pcm, RLV_MAX_DECODE_SAMPLES)
                                 : codec_decode(j->codec, nullptr, 0, pcm, RLV_FRAME_SAMPLES);
    if (got <= 0) return;
    apply_volume(j, pcm, got);
    j->frames++;
    j->last_packet_ms = rlv_now_ms();
    if (j->state == RLV_JITTER_IDLE) {
        j->state = RLV_JITTER_PREFILL;
        log_debug("jitter: prefilling %u ms", j->prefill * 1000 / 16000);
    }
}

void jitter_step(rlv_jitter *j, int64_t now) {
    if (!j->ring) return;
    const uint32_t b = jitter_buffered(j);
    const uint32_t b_ms = (uint32_t)((uint64_t)b * 1000 / 16000);
    const bool sender_recent =
        j->last_packet_ms != 0 && now - j->last_packet_ms <= RLV_SENDER_PAUSE_MS;
    switch (j->state) {
    case RLV_JITTER_PREFILL:
        if (b >= j->prefill) {
            j->state = RLV_JITTER_PLAYING;
            gate_set(j, 1);
            log_debug("jitter: playing, %u ms buffered", b_ms);
        } else if (j->last_packet_ms != 0 && !sender_recent) {
            j->state = RLV_JITTER_PLAYING;
            gate_set(j, 1);
            log_debug("jitter: sender paused, playing the %u ms we have", b_ms);
        }
        break;
    case RLV_JITTER_PLAYING:
        if (b == 0) {
            gate_set(j, 0);
            if (sender_recent) {
                j->state = RLV_JITTER_PREFILL;
                j->underruns++;
                log_debug("jitter: underrun, refilling");
            } else {
                j->state = RLV_JITTER_IDLE;
            }
        } else if (b > j->drop_threshold && playout_running(j)) {
            if (j->device)
                j->device->skip_request.fetch_add(RLV_FRAME_SAMPLES, std::memory_order_acq_rel);
            else
                ring_skip(j->ring, RLV_FRAME_SAMPLES);
            j->dropped += RLV_FRAME_SAMPLES;
            log_debug("jitter: %u ms buffered, dropping 20 ms to catch up", b_ms);
        }
        break;
    default:
        break;
    }
}

void jitter_play_out(rlv_jitter *j) {
    j->last_packet_ms = 0;
    if (j->state == RLV_JITTER_PREFILL) j->state = RLV_JITTER_PLAYING;
    if (j->state == RLV_JITTER_PLAYING) gate_set(j, 1);
}

void jitter_reset(rlv_jitter *j) {
    if (j->ring) {
        uint32_t w = j->ring->write_count.load(std::memory_order_relaxed);
        if (j->device) {
            j->device->gate.store(0, std::memory_order_release);
            // Discard up to the current write position only: whatever is
            // written after the reset (a new over, a beep) must survive even
            // when the callback has not run in between.
            j->device->flush_mark.store(w, std::memory_order_relaxed);
            j->device->flush_request.store(1, std::memory_order_release);
        } else {
            ring_discard_to(j->ring, w);
        }
    }
    j->state = RLV_JITTER_IDLE;
    j->last_packet_ms = 0;
    codec_reset(j->codec);
}

uint32_t jitter_trim_tail(rlv_jitter *j, int ms) {
    if (!j->ring || ms <= 0) return 0;
    uint32_t b = jitter_buffered(j);
    uint32_t n = (uint32_t)ms * 16;
    if (n > b) n = b;
    if (n == 0) return 0;
    if (j->device)
        j->device->skip_request.fetch_add(n, std::memory_order_acq_rel);
    else
        ring_skip(j->ring, n);
    j->dropped += n;
    return n;
}
