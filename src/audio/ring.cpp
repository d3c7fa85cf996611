/*
 * Moves samples between one writing and one reading thread without locks. Masking the free-running
 * counters gives buffer positions, so a full ring (difference = capacity) and an empty one
 * (difference 0) stay distinct with no spare slot. Writing and reading copy first and publish
 * their counter last; skipping and discarding move only the read counter.
 */
#include "audio/ring.h"

#include <cstdlib>
#include <cstring>
#include <new>

rlv_ring *ring_new(uint32_t capacity) {
    uint32_t size = 1;
    // 1000 becomes 1024, and 0 gives 1. Without the second test, a capacity above 2^31 would shift
    // size to 0 and loop forever.
    while (size < capacity && size < 0x80000000u)
        size <<= 1;
    rlv_ring *ring = new (std::nothrow) rlv_ring;
    if (!ring) return nullptr;
    ring->data = static_cast<int16_t *>(calloc(size, sizeof(int16_t)));
    if (!ring->data) {
        delete ring;
        return nullptr;
    }
    ring->capacity = size;
    ring->mask = size - 1;
    return ring;
}

void ring_free(rlv_ring *ring) {
    if (!ring) return;
    free(ring->data);
    delete ring;
}

uint32_t ring_buffered(const rlv_ring *ring) {
    uint32_t w = ring->write_count.load(std::memory_order_acquire);
    uint32_t r = ring->read_count.load(std::memory_order_acquire);
    return w - r;
}

uint32_t ring_write(rlv_ring *ring, const int16_t *samples, uint32_t n) {
    uint32_t w = ring->write_count.load(std::memory_order_relaxed);
    uint32_t r = ring->read_count.load(std::memory_order_acquire);
    // Unsigned subtraction survives the wrap: w = 5, r = 0xFFFFFFFB gives 10 buffered.
    uint32_t space = ring->capacity - (w - r);
    if (n > space) n = space;
    if (n == 0) return 0;
    uint32_t at = w & ring->mask;
    // Splits the copy at the buffer's end: capacity 8, w = 14, n = 5 puts 2 samples at index 6 and
    // 3 at index 0.
    uint32_t first = ring->capacity - at;
    if (first > n) first = n;
    memcpy(ring->data + at, samples, first * sizeof(int16_t));
    if (n > first) memcpy(ring->data, samples + first, (n - first) * sizeof(int16_t));
    ring->write_count.store(w + n, std::memory_order_release);
    return n;
}

uint32_t ring_read(rlv_ring *ring, int16_t *out, uint32_t n) {
    uint32_t r = ring->read_count.load(std::memory_order_relaxed);
    uint32_t w = ring->write_count.load(std::memory_order_acquire);
    uint32_t avail = w - r;
    if (n > avail) n = avail;
    if (n == 0) return 0;
    uint32_t at = r & ring->mask;
    uint32_t first = ring->capacity - at;
    if (first > n) first = n;
    memcpy(out, ring->data + at, first * sizeof(int16_t));
    if (n > first) memcpy(out + first, ring->data, (n - first) * sizeof(int16_t));
    // Stored after the copies, since it lets the producer overwrite these slots.
    ring->read_count.store(r + n, std::memory_order_release);
    return n;
}

uint32_t ring_skip(rlv_ring *ring, uint32_t n) {
    uint32_t r = ring->read_count.load(std::memory_order_relaxed);
    uint32_t w = ring->write_count.load(std::memory_order_acquire);
    uint32_t avail = w - r;
    if (n > avail) n = avail;
    if (n) ring->read_count.store(r + n, std::memory_order_release);
    return n;
}

void ring_discard_to(rlv_ring *ring, uint32_t mark) {
    uint32_t r = ring->read_count.load(std::memory_order_relaxed);
    uint32_t w = ring->write_count.load(std::memory_order_acquire);
    // With r = 100 and w = 150, mark 120 passes (20 <= 50), while mark 90 wraps to a huge distance
    // and is ignored.
    if (mark - r <= w - r) ring->read_count.store(mark, std::memory_order_release);
}
