// The playback and capture data paths: what the sound server's stream
// callbacks (and the tests) hand samples through, on the core's thread.
#include "audio/audio_device.h"
#include "audio/internal/pulse_loop.h"

#include <cstdint>
#include <cstring>
#include <unistd.h>

static float block_peak(const int16_t *s, uint32_t n) {
    int peak = 0;
    for (uint32_t i = 0; i < n; i++) {
        // Widened to int before negating: -32768 has no positive int16_t counterpart. It gives a
        // peak of exactly 1.0.
        int a = s[i] < 0 ? -(int)s[i] : (int)s[i];
        if (a > peak) peak = a;
    }
    return (float)peak / 32768.0f;
}

// Each exchange clears its request, so a flush or skip is applied once, and it is applied even
// when the gate is shut or max is 0. The flush goes first, so a skip counts from what the flush
// left.
uint32_t playback_take(rlv_audio_dev *dev, int16_t *out, uint32_t max) {
    rlv_ring *ring = dev->ring;
    if (dev->flush_request.exchange(0, std::memory_order_acq_rel))
        ring_discard_to(ring, dev->flush_mark.load(std::memory_order_acquire));
    uint32_t skip = dev->skip_request.exchange(0, std::memory_order_acq_rel);
    if (skip) ring_skip(ring, skip);
    if (max == 0 || !dev->gate.load(std::memory_order_acquire)) return 0;
    // The refill hook runs only when the ring cannot cover the block; whatever is still lacking
    // after it shows up as a short return.
    if (dev->refill && ring_buffered(ring) < max) dev->refill(dev->refill_ctx, max);
    const uint32_t got = ring_read(ring, out, max);
    if (got && dev->level) dev->level->store(block_peak(out, got), std::memory_order_relaxed);
    return got;
}

void playback_callback(rlv_audio_dev *dev, int16_t *out, uint32_t frames) {
    dev->blocks.fetch_add(1, std::memory_order_relaxed);
    if (frames == 0) {
        playback_take(dev, out, 0); // requests applied, nothing to play
        return;
    }
    if (!dev->gate.load(std::memory_order_acquire)) {
        // Passing 0 still applies a pending flush or skip; the silence that follows is not counted
        // as an underrun.
        playback_take(dev, out, 0);
        memset(out, 0, frames * sizeof(int16_t));
        if (dev->level) dev->level->store(0.0f, std::memory_order_relaxed);
        return;
    }
    uint32_t got = playback_take(dev, out, frames);
    // If 200 of 320 samples arrive, the last 120 become zeros and underruns rises by one, per
    // block and not per sample. The level is stored again because playback_take leaves the old
    // value when it read nothing.
    if (got < frames) {
        memset(out + got, 0, (frames - got) * sizeof(int16_t));
        dev->underruns.fetch_add(1, std::memory_order_relaxed);
        if (dev->level) dev->level->store(block_peak(out, frames), std::memory_order_relaxed);
    }
}

bool capture_store(rlv_audio_dev *dev, const int16_t *in, uint32_t frames) {
    dev->blocks.fetch_add(1, std::memory_order_relaxed);
    if (frames == 0) {
        if (dev->level) dev->level->store(0.0f, std::memory_order_relaxed);
        return false;
    }
    float peak = block_peak(in, frames);
    if (dev->level) dev->level->store(peak, std::memory_order_relaxed);
    if (peak > 0.0f) dev->nonzero_seen.store(1, std::memory_order_relaxed);
    const uint32_t before = ring_buffered(dev->ring);
    uint32_t put = ring_write(dev->ring, in, frames);
    // Counts samples, not blocks: those the ring had no room for are dropped.
    if (put < frames) dev->overflow.fetch_add(frames - put, std::memory_order_relaxed);
    // True when the write completes another 320-sample frame: 300 buffered plus 40 gives 340, so 1
    // > 0; 320 plus 100 stays at 1 and gives false.
    return (before + put) / 320 > before / 320;
}

void capture_callback(rlv_audio_dev *dev, const int16_t *in, uint32_t frames) {
    // Wake the core only when a whole frame has become ready: one eventfd
    // write, no allocation, no lock.
    if (capture_store(dev, in, frames) && dev->wake_fd >= 0) {
        // An eventfd takes an 8-byte integer and adds it to its counter, so wakes not yet read
        // merge into one.
        const uint64_t one = 1;
        ssize_t w = write(dev->wake_fd, &one, sizeof one);
        (void)w;
    }
}

uint32_t audio_device_queued(const rlv_audio_dev *dev) {
    if (!dev || dev->queued_until_us == 0) return 0;
    const int64_t left = dev->queued_until_us - pulse_loop_now_us();
    // Time left as samples at 16000 Hz, rounded down: 20000 us gives 320.
    return left <= 0 ? 0 : (uint32_t)(left * 16000 / 1000000);
}
