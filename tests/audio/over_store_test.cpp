// The store of recent overs: what it keeps of each over, which over a call
// sign finds, and its bounds (15 minutes or 20 MB, whichever is smaller)
// over 20 simulated minutes of overs on a clock the test moves.
#include "audio/over_store.h"
#include "core/app_replay.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<uint8_t> packet(int n, uint8_t fill) {
    return std::vector<uint8_t>((size_t)n, fill);
}

size_t recount(const rlv_over_store &st) {
    size_t total = 0;
    for (const rlv_over &o : st.overs)
        total +=
            sizeof(rlv_over) + o.data.capacity() + o.packets.capacity() * sizeof(rlv_over_packet);
    return total;
}

} // namespace

TEST(OverStore, KeepsPacketsWithTheirArrivalAndTalker) {
    rlv_over_store st;
    EXPECT_EQ(over_store_last(&st, ""), nullptr);
    // Arrivals as a network delivers them: late, bunched.
    const int64_t arrivals[] = {1000, 1021, 1039, 1080, 1081, 1100};
    over_store_begin(&st, 91, "dl2xyz-m", "DL2XYZ", 990, 1700000000000);
    for (int i = 0; i < 6; ++i) {
        auto p = packet(40 + i, (uint8_t)i);
        over_store_add(&st, p.data(), (int)p.size(), arrivals[i]);
    }
    over_store_end(&st);
    ASSERT_EQ(st.overs.size(), 1u);
    const rlv_over &o = st.overs.front();
    EXPECT_EQ(o.tg, 91u);
    EXPECT_STREQ(o.call, "dl2xyz-m");
    // The over starts with its first packet (10 ms after it was begun).
    EXPECT_EQ(o.wall_ms, 1700000000010);
    ASSERT_EQ(o.packets.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(o.packets[(size_t)i].at_ms, arrivals[i] - 1000);
        EXPECT_EQ(o.packets[(size_t)i].len, 40 + i);
        EXPECT_EQ(o.data[o.packets[(size_t)i].offset], (uint8_t)i);
    }
    EXPECT_EQ(over_length_ms(o), 120);
    EXPECT_EQ(st.bytes, recount(st));

    // A begun over nobody spoke in is not kept; out-of-range packets are not
    // taken.
    over_store_begin(&st, 92, "X1", "X1", 2000, 0);
    over_store_add(&st, o.data.data(), 0, 2001);
    over_store_add(&st, o.data.data(), 1277, 2001);
    over_store_end(&st);
    EXPECT_EQ(st.overs.size(), 1u);
    EXPECT_EQ(st.bytes, recount(st));
}

TEST(OverStore, FindsTheNewestOverOfACallSign) {
    rlv_over_store st;
    struct {
        uint32_t tg;
        const char *call, *base;
    } overs[] = {{91, "DL2XYZ", "DL2XYZ"},
                 {262, "DB0ABC-R", "DB0ABC"},
                 {91, "DL2XYZ-M", "DL2XYZ"},
                 {262, "OE1AAA", "OE1AAA"}};
    int64_t t = 0;
    for (auto &o : overs) {
        over_store_begin(&st, o.tg, o.call, o.base, t, t);
        auto p = packet(50, 1);
        over_store_add(&st, p.data(), 50, t);
        over_store_end(&st);
        t += 5000;
    }
    struct {
        const char *base;
        const char *want; // call of the over found; nullptr: none
    } cases[] = {{"", "OE1AAA"},         {"DL2XYZ", "DL2XYZ-M"}, {"dl2xyz", "DL2XYZ-M"},
                 {"DB0ABC", "DB0ABC-R"}, {"DL2XY", nullptr},     {"G4ZZZ", nullptr}};
    for (auto &c : cases) {
        const rlv_over *o = over_store_last(&st, c.base);
        if (!c.want) {
            EXPECT_EQ(o, nullptr) << c.base;
        } else {
            ASSERT_NE(o, nullptr) << c.base;
            EXPECT_STREQ(o->call, c.want) << c.base;
            EXPECT_EQ(over_store_find(&st, o->id), o);
        }
    }
    EXPECT_EQ(over_store_find(&st, 999), nullptr);
}

// 20 minutes of overs, one after another, on the test's clock: the store
// stays within both bounds at every step and keeps everything inside them.
TEST(OverStore, BoundsHoldOverTwentyMinutesOfOvers) {
    struct Case {
        const char *name;
        int bytes_per_packet; // 20 ms packets
        bool byte_bound;      // 20 MB is reached before 15 minutes
    } cases[] = {
        {"64-byte packets (25.6 kbit/s)", 64, false},
        {"the longest Opus packets", 1276, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rlv_over_store st;
        const int64_t t0 = 1000000;
        int64_t now = t0;
        int count = 0;
        size_t peak = 0;
        auto p = packet(c.bytes_per_packet, 7);
        while (now - t0 < 20 * 60 * 1000) {
            char call[16];
            snprintf(call, sizeof call, "DL%dABC", count % 7);
            over_store_begin(&st, count % 2 ? 91 : 262, call, call, now, now);
            // Overs of 10 to 40 s with 2 s between them.
            const int frames = 500 + (count * 373) % 1500;
            for (int f = 0; f < frames; ++f, now += 20) {
                over_store_add(&st, p.data(), (int)p.size(), now);
                peak = std::max(peak, st.bytes);
                ASSERT_LE(st.bytes, (size_t)RLV_OVER_KEEP_BYTES);
            }
            over_store_end(&st);
            now += 2000;
            over_store_prune(&st, now);
            ++count;
            ASSERT_EQ(st.bytes, recount(st));
            ASSERT_LE(st.bytes, (size_t)RLV_OVER_KEEP_BYTES);
            ASSERT_FALSE(st.overs.empty());
            EXPECT_LE(now - st.overs.front().last_ms, RLV_OVER_KEEP_MS);
        }
        EXPECT_GT(st.dropped, 0u);
        std::printf("[ memory   ] %s: at most %.2f MB kept, %zu overs at the end\n", c.name,
                    (double)peak / (1024.0 * 1024.0), st.overs.size());
        // Nothing went sooner than it had to: the over before the oldest kept
        // one would have broken a bound.
        const rlv_over &oldest = st.overs.front();
        const int64_t kept_span = now - oldest.start_ms;
        if (c.byte_bound) {
            EXPECT_GT(peak, (size_t)RLV_OVER_KEEP_BYTES * 9 / 10);
            EXPECT_LT(kept_span, RLV_OVER_KEEP_MS);
            EXPECT_GT(st.bytes + 50 * 40 * (size_t)c.bytes_per_packet * 2,
                      (size_t)RLV_OVER_KEEP_BYTES);
        } else {
            EXPECT_LT(peak, (size_t)RLV_OVER_KEEP_BYTES / 4);
            // The oldest kept over ended within 15 minutes, and one of at most
            // 40 s + 2 s more would not have: it was old enough to go.
            EXPECT_GT(kept_span, RLV_OVER_KEEP_MS - 42000);
        }
    }
}

TEST(OverStore, ATalkerWhoNeverStopsKeepsTheNewestPart) {
    rlv_over_store st;
    over_store_begin(&st, 91, "DL1LONG", "DL1LONG", 0, 0);
    auto p = packet(64, 3);
    int64_t now = 0;
    for (; now < 17 * 60 * 1000; now += 20)
        over_store_add(&st, p.data(), 64, now);
    ASSERT_EQ(st.overs.size(), 1u);
    const rlv_over &o = st.overs.front();
    EXPECT_TRUE(o.open);
    // Close to 15 minutes remain (it is cut a few seconds at a time),
    // starting at their first packet.
    EXPECT_EQ(o.packets.front().at_ms, 0);
    EXPECT_GE(over_length_ms(o), RLV_OVER_KEEP_MS - 5040);
    EXPECT_LE(over_length_ms(o), RLV_OVER_KEEP_MS + 40);
    EXPECT_EQ(o.packets.front().offset, 0u);
    EXPECT_EQ(o.data.size(), o.packets.size() * 64);
    EXPECT_EQ(st.bytes, recount(st));
}

TEST(OverStore, FileNameFromCallTalkgroupAndUtcTime) {
    struct {
        const char *call;
        uint32_t tg;
        int64_t wall_ms;
        const char *want;
    } cases[] = {
        {"DL2XYZ", 91, 1797602523000, "DL2XYZ-TG91-20261218-140203.opus"},
        {"db0abc-r", 262, 0, "DB0ABC-R-TG262-19700101-000000.opus"},
        {"../../x/ y", 7, 0, "XY-TG7-19700101-000000.opus"},
        {"-rf", 7, 0, "RF-TG7-19700101-000000.opus"},
        {"", 1, 0, "UNKNOWN-TG1-19700101-000000.opus"},
    };
    for (auto &c : cases) {
        rlv_over o;
        snprintf(o.call, sizeof o.call, "%s", c.call);
        o.tg = c.tg;
        o.wall_ms = c.wall_ms;
        char name[96];
        over_file_name(o, name, sizeof name);
        EXPECT_STREQ(name, c.want) << c.call;
    }
}
