#include "audio/ring.h"

#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

struct RingDeleter {
    void operator()(rlv_ring *r) const { ring_free(r); }
};
using RingPtr = std::unique_ptr<rlv_ring, RingDeleter>;

TEST(Ring, CapacityIsRoundedUpToAPowerOfTwo) {
    RingPtr r(ring_new(8000));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->capacity, 8192u);
    EXPECT_EQ(r->mask, 8191u);
}

// Writes and reads across the end of the storage and across the 2^32 wrap of
// the counters keep order and never exceed space or content.
TEST(Ring, WrapsStorageAndCountersInOrder) {
    struct Case {
        uint32_t start; // both counters start here
        uint32_t chunk;
    } cases[] = {{0, 3}, {0, 7}, {0xFFFFFFF0u, 5}, {0xFFFFFFFFu - 8, 11}, {12345, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "start=" << c.start << " chunk=" << c.chunk);
        RingPtr r(ring_new(16));
        r->write_count = c.start;
        r->read_count = c.start;
        int16_t next_in = 0, next_out = 0;
        for (int round = 0; round < 50; round++) {
            std::vector<int16_t> in(c.chunk);
            for (auto &v : in)
                v = next_in++;
            uint32_t put = ring_write(r.get(), in.data(), c.chunk);
            next_in = (int16_t)(next_in - (int16_t)(c.chunk - put));
            ASSERT_LE(ring_buffered(r.get()), 16u);
            std::vector<int16_t> out(c.chunk);
            uint32_t got = ring_read(r.get(), out.data(), c.chunk - 1);
            for (uint32_t i = 0; i < got; i++)
                ASSERT_EQ(out[i], next_out++);
        }
    }
}

TEST(Ring, WriteStopsAtFreeSpaceAndReadAtContent) {
    RingPtr r(ring_new(8));
    int16_t in[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(ring_write(r.get(), in, 12), 8u);
    EXPECT_EQ(ring_write(r.get(), in, 1), 0u);
    int16_t out[12] = {};
    EXPECT_EQ(ring_skip(r.get(), 3), 3u);
    EXPECT_EQ(ring_read(r.get(), out, 12), 5u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[4], 8);
    EXPECT_EQ(ring_read(r.get(), out, 1), 0u);
    EXPECT_EQ(ring_skip(r.get(), 5), 0u);
}

// A discard mark removes what was written before it and keeps what came after;
// a mark already passed by the reader changes nothing.
TEST(Ring, DiscardToMarkKeepsLaterSamples) {
    RingPtr r(ring_new(16));
    int16_t a[5] = {1, 2, 3, 4, 5};
    ring_write(r.get(), a, 5);
    uint32_t mark = r->write_count.load();
    int16_t b[3] = {7, 8, 9};
    ring_write(r.get(), b, 3);
    ring_discard_to(r.get(), mark);
    int16_t out[8] = {};
    ASSERT_EQ(ring_read(r.get(), out, 8), 3u);
    EXPECT_EQ(out[0], 7);
    ring_write(r.get(), a, 2);
    ring_discard_to(r.get(), mark); // behind the reader now
    EXPECT_EQ(ring_buffered(r.get()), 2u);
}

// One producer and one consumer thread move a long counting sequence through a
// small ring; every sample arrives once, in order.
TEST(Ring, ProducerAndConsumerThreadsKeepTheSequence) {
    RingPtr r(ring_new(256));
    r->write_count = 0xFFFF0000u;
    r->read_count = 0xFFFF0000u;
    const uint32_t total = 2000000;
    std::thread producer([&] {
        uint32_t sent = 0;
        int16_t buf[100];
        while (sent < total) {
            uint32_t n = std::min<uint32_t>(1 + sent % 97, total - sent);
            for (uint32_t i = 0; i < n; i++)
                buf[i] = (int16_t)(sent + i);
            sent += ring_write(r.get(), buf, n);
        }
    });
    uint32_t received = 0;
    bool ordered = true;
    int16_t buf[100];
    while (received < total) {
        uint32_t got = ring_read(r.get(), buf, 1 + received % 89);
        for (uint32_t i = 0; i < got; i++)
            if (buf[i] != (int16_t)(received + i)) ordered = false;
        received += got;
    }
    producer.join();
    EXPECT_TRUE(ordered);
    EXPECT_EQ(received, total);
}

} // namespace
