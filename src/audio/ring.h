// rlv_ring: a single-producer, single-consumer ring of 16-bit samples.
//
// The write counter is advanced only by the producer and the read counter only
// by the consumer. Both run freely and wrap at 2^32; buffered = write - read.
// Each side reads the other side's counter with acquire ordering and publishes
// its own with release ordering, so neither side ever takes a lock.
#pragma once
#include <atomic>
#include <cstdint>

struct rlv_ring {
    int16_t *data = nullptr;
    uint32_t capacity = 0; // a power of two
    uint32_t mask = 0;     // capacity - 1
    std::atomic<uint32_t> write_count{0};
    std::atomic<uint32_t> read_count{0};
};

// Allocates a zeroed ring of `capacity` samples (rounded up to a power of two);
// nullptr when the allocation fails.
rlv_ring *ring_new(uint32_t capacity);
void ring_free(rlv_ring *ring);

// Samples written and not yet read.
uint32_t ring_buffered(const rlv_ring *ring);

// Producer: copies at most the free space; returns the samples written.
uint32_t ring_write(rlv_ring *ring, const int16_t *samples, uint32_t n);

// Consumer: copies at most the buffered amount; returns the samples read.
uint32_t ring_read(rlv_ring *ring, int16_t *out, uint32_t n);
// Consumer: discards the oldest min(n, buffered) samples; returns how many.
uint32_t ring_skip(rlv_ring *ring, uint32_t n);
// Consumer: discards everything written before the producer's write counter
// read `mark`; samples written after it stay. A mark that is not within the
// buffered range (already passed) changes nothing.
void ring_discard_to(rlv_ring *ring, uint32_t mark);
