// The receive state machine, volume, concealment, trim and beeps, driven with
// an injected clock, a ring filled directly and the playback callback called
// by hand in place of the sound system's thread.
#include "audio/beeps.h"
#include "audio/jitter.h"
#include "base/clock.h"
#include "tests/audio/audio_test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

class JitterTest : public testing::Test {
  protected:
    void SetUp() override {
        clock_set_fake(1000000);
        ring = ring_new(8192);
        codec = codec_new();
        ASSERT_TRUE(ring && codec);
        dev.ring = ring;
        dev.level = &level;
        init(100);
    }
    void TearDown() override {
        jitter_free(&j);
        codec_free(codec);
        ring_free(ring);
        clock_set_fake(0);
    }
    void init(int jitter_ms, int volume = 100) {
        jitter_init(&j, ring, codec, &dev, jitter_ms, volume);
    }
    // Puts n samples of value v in the ring as a station's decoded audio would.
    void fill(uint32_t n, int16_t v = 1000) {
        std::vector<int16_t> s(n, v);
        ASSERT_EQ(ring_write(ring, s.data(), n), n);
    }
    // Plays as if the packets had built up.
    void playing() {
        j.state = RLV_JITTER_PLAYING;
        dev.gate = 1;
    }
    // Marks a packet as received now and the state as prefilling.
    void packet_now() {
        j.last_packet_ms = rlv_now_ms();
        if (j.state == RLV_JITTER_IDLE) j.state = RLV_JITTER_PREFILL;
    }
    std::vector<int16_t> play(uint32_t frames) {
        std::vector<int16_t> out(frames);
        playback_callback(&dev, out.data(), frames);
        return out;
    }
    void step() { jitter_step(&j, rlv_now_ms()); }

    rlv_ring *ring = nullptr;
    rlv_codec *codec = nullptr;
    rlv_audio_dev dev;
    std::atomic<float> level{0.0f};
    rlv_jitter j;
};

TEST_F(JitterTest, SenderPausedAfterMoreThan400msPlaysWhatIsThere) {
    LogCapture log;
    init(200);
    auto packets = tone_packets(1000, 8000, 2);
    for (uint32_t i = 0; i < 2; i++) // 40 ms, below the 200 ms delay
        jitter_insert(&j, 7 + i, packets[i].data(), (int)packets[i].size(), rlv_now_ms());
    // Half of jitter_ms for the packets, and the sound server's share.
    EXPECT_TRUE(log.has("jitter: prefilling " + std::to_string(100 + RLV_SERVER_HOLD_MS) + " ms"));
    clock_advance(400);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_PREFILL);
    clock_advance(1);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(dev.gate.load(), 1);
    EXPECT_TRUE(log.has("jitter: sender paused, playing what we have, 40 ms of packets"));
}

// With nothing left to play and the sender still there, the buffer fills
// again before it plays on; a sender gone for good ends the over.
TEST_F(JitterTest, UnderrunRefillsWhileTheSenderIsActiveElseGoesIdle) {
    LogCapture log;
    struct Case {
        int64_t since_packet_ms; // -1: the sender stopped (last packet 0)
        int state_after;
        uint64_t underruns;
    } cases[] = {{0, RLV_JITTER_PREFILL, 1},
                 {400, RLV_JITTER_PREFILL, 1},
                 {401, RLV_JITTER_IDLE, 0},
                 {-1, RLV_JITTER_IDLE, 0}};
    // The least delay: the sound server's share, in packets.
    const uint32_t count = RLV_SERVER_HOLD_MS / 20, samples = count * 320;
    auto packets = tone_packets(1000, 8000, (int)count);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since_packet_ms);
        init(0);
        for (uint32_t i = 0; i < count; i++) {
            if (i > 0) clock_advance(20);
            jitter_insert(&j, i, packets[i].data(), (int)packets[i].size(), rlv_now_ms());
        }
        step();
        ASSERT_EQ(j.state, RLV_JITTER_PLAYING);
        ASSERT_EQ(jitter_refill(&j, samples), samples);
        ring_skip(ring, samples); // played
        if (c.since_packet_ms < 0)
            j.last_packet_ms = 0;
        else
            clock_advance(c.since_packet_ms);
        step();
        EXPECT_EQ(j.state, c.state_after);
        EXPECT_EQ(dev.gate.load(), 0);
        EXPECT_EQ(j.underruns, c.underruns);
        jitter_reset(&j);
        play(0);
    }
    EXPECT_EQ(log.count("jitter: underrun, refilling"), 2);
}

TEST_F(JitterTest, PlayOutOpensTheGateAtOnceAndTheStateEndsIdle) {
    init(200);
    fill(1600); // 100 ms of a 200 ms prefill
    packet_now();
    step();
    ASSERT_EQ(j.state, RLV_JITTER_PREFILL);
    jitter_play_out(&j);
    EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(dev.gate.load(), 1);
    EXPECT_EQ(j.last_packet_ms, 0);
    EXPECT_EQ(play(1600)[0], 1000);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_IDLE);
    EXPECT_EQ(j.underruns, 0u);
    // In idle, play-out changes nothing.
    jitter_play_out(&j);
    EXPECT_EQ(j.state, RLV_JITTER_IDLE);
    EXPECT_EQ(dev.gate.load(), 0);
}

TEST_F(JitterTest, TrimTailTakesTheOldestBufferedSamples) {
    std::vector<int16_t> ramp(3200);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = (int16_t)i;
    ring_write(ring, ramp.data(), (uint32_t)ramp.size());
    EXPECT_EQ(jitter_trim_tail(&j, 50), 800u);
    EXPECT_EQ(jitter_buffered(&j), 2400u);
    EXPECT_EQ(jitter_trim_tail(&j, 1000), 2400u); // never more than buffered
    EXPECT_EQ(jitter_trim_tail(&j, 10), 0u);
    EXPECT_EQ(j.dropped, 3200u);
    play(0); // the callback applies the pending skips
    EXPECT_EQ(ring_buffered(ring), 0u);
    // A beep queued right after the trim lies behind what was trimmed.
    ring_write(ring, ramp.data(), (uint32_t)ramp.size());
    EXPECT_EQ(jitter_trim_tail(&j, 200), 3200u);
    jitter_queue_beeps(&j, 1);
    std::vector<int16_t> out = play(RLV_BEEP_SAMPLES);
    int16_t beep[RLV_BEEP_SAMPLES];
    beep_generate(beep);
    EXPECT_EQ(std::vector<int16_t>(beep, beep + RLV_BEEP_SAMPLES), out);
}

// A reset discards what was buffered before it; audio written after it (a new
// over arriving in the same pass) survives even if the callback runs later.
TEST_F(JitterTest, ResetFlushesOnlyWhatCameBeforeIt) {
    fill(2000, 1111);
    packet_now();
    playing();
    jitter_reset(&j);
    EXPECT_EQ(j.state, RLV_JITTER_IDLE);
    EXPECT_EQ(dev.gate.load(), 0);
    EXPECT_EQ(j.last_packet_ms, 0);
    EXPECT_EQ(jitter_buffered(&j), 0u);
    fill(1600, 2222);
    packet_now();
    playing();
    std::vector<int16_t> out = play(1600);
    EXPECT_EQ(out.front(), 2222);
    EXPECT_EQ(out.back(), 2222);
}

TEST_F(JitterTest, BeepsWhileIdleAreHeardAtOnceAndFollowAPlayingStation) {
    jitter_queue_beeps(&j, 2);
    EXPECT_EQ(jitter_buffered(&j), 2u * RLV_BEEP_SAMPLES + RLV_BEEP_GAP_SAMPLES);
    EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(dev.gate.load(), 1);
    std::vector<int16_t> out = play(5000);
    EXPECT_GT(peak(out, 0, 2000), 11000);
    EXPECT_EQ(peak(out, 2000, 3000), 0);
    EXPECT_GT(peak(out, 3000, 5000), 11000);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_IDLE);
    EXPECT_EQ(dev.gate.load(), 0);

    // A station is prefilling: the beep waits behind its audio, state untouched.
    fill(800, 3333);
    packet_now();
    jitter_queue_beeps(&j, 1);
    EXPECT_EQ(j.state, RLV_JITTER_PREFILL);
    EXPECT_EQ(dev.gate.load(), 0);
    jitter_play_out(&j);
    out = play(800 + RLV_BEEP_SAMPLES);
    EXPECT_EQ(out[799], 3333);
    EXPECT_GT(peak(out, 800, out.size()), 11000);
}

TEST(Beep, IsAn800HzSineWithTenMillisecondRamps) {
    int16_t b[RLV_BEEP_SAMPLES];
    beep_generate(b);
    std::vector<int16_t> v(b, b + RLV_BEEP_SAMPLES);
    EXPECT_EQ(v[0], 0);
    EXPECT_NEAR(zero_cross_hz(v, 0, v.size()), 800.0, 1.0);
    EXPECT_EQ(peak(v, 160, 1841), 11468); // 0.35 x 32767, truncated
    EXPECT_LT(peak(v, 0, 40), 11468 / 4 + 1);
    EXPECT_LT(peak(v, 1960, 2000), 11468 / 4 + 1);
}

TEST(Volume, ScalesClipsAndSilences) {
    struct Case {
        int volume;
        int16_t in, out;
    } cases[] = {
        {100, 12345, 12345},
        {100, -32768, -32768},
        {0, 12345, 0},
        {-5, -100, 0},
        {50, 1001, 501},
        {50, -1001, -501},
        {50, 3, 2},
        {1, 49, 0},
        {1, 50, 1},
        {99, -32768, -32440},
        {150, 0, 0},
        {200, 32767, 29250},
        {200, -32768, -29250},
        {150, 32767, 27817},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " in " << c.in);
        int16_t s = c.in;
        volume_scale(&s, 1, c.volume);
        EXPECT_NEAR(s, c.out, 1);
    }
    // Above 100 % the curve rises monotonically and stays within +-30000.
    int16_t prev = -32768;
    for (int x = -32768; x <= 32767; x += 7) {
        int16_t s = (int16_t)x;
        volume_scale(&s, 1, 150);
        ASSERT_LE(std::abs((int)s), 30000);
        ASSERT_GE(s, prev);
        prev = s;
    }
}

TEST_F(JitterTest, FullRingCountsTheExcessAsDropped) {
    std::vector<int16_t> big(9000, 5);
    apply_volume(&j, big.data(), (int)big.size());
    EXPECT_EQ(jitter_buffered(&j), 8192u);
    EXPECT_EQ(j.dropped, 9000u - 8192u);
}

TEST_F(JitterTest, CallbackPlaysSilenceWithTheGateClosedAndReportsThePeak) {
    fill(640, -16384);
    std::vector<int16_t> out = play(320);
    EXPECT_EQ(peak(out, 0, out.size()), 0);
    EXPECT_EQ(level.load(), 0.0f);
    EXPECT_EQ(jitter_buffered(&j), 640u); // nothing consumed
    dev.gate = 1;
    // A block size other than 320 is absorbed by the ring.
    out = play(500);
    EXPECT_EQ(out[0], -16384);
    EXPECT_FLOAT_EQ(level.load(), 0.5f);
    EXPECT_EQ(dev.underruns.load(), 0u);
    out = play(500);
    EXPECT_EQ(out[139], -16384);
    EXPECT_EQ(out[140], 0);
    EXPECT_EQ(dev.underruns.load(), 1u);
}

// An over through a simulated network. Packet i is sent at i x 20 ms and
// arrives `delay[i]` ms later (or never, -1); a listener takes 320 samples
// every 20 ms from the playback callback (which decodes as it asks), and the
// state machine steps every 5 ms, all on the fake clock.
struct Network {
    std::vector<int64_t> delay; // per packet; -1: lost
    std::vector<int> copies;    // per packet: how often it arrives (default once)
};

struct Heard {
    std::vector<int16_t> pcm; // everything the listener took, 20 ms blocks
    int64_t start_delay = -1; // first loud block after packet 0 was sent
    int64_t end_delay = -1;   // last loud block after the last packet was sent
    int gaps = 0;             // silent blocks between the first and last loud one
    int loud = 0;             // loud blocks
};

class PacketJitter : public JitterTest {
  protected:
    void SetUp() override {
        JitterTest::SetUp();
        dev.refill = [](void *ctx, uint32_t want) {
            return jitter_refill(static_cast<rlv_jitter *>(ctx), want);
        };
        dev.refill_ctx = &j;
    }
    // Sends `n` packets of a tone through `net`, the over's end 20 ms after
    // the last was sent, and listens until `extra_ms` after that.
    Heard run(const Network &net, int n, uint32_t first_seq = 100, int64_t extra_ms = 1500) {
        auto packets = tone_packets(600, 8000, n);
        struct Arrival {
            int64_t at;
            int index;
        };
        std::vector<Arrival> arrivals;
        for (int i = 0; i < n; i++) {
            const int64_t d = i < (int)net.delay.size() ? net.delay[i] : 0;
            if (d < 0) continue;
            const int copies = i < (int)net.copies.size() ? net.copies[i] : 1;
            for (int c = 0; c < copies; c++)
                arrivals.push_back({(int64_t)i * 20 + d + c, i});
        }
        std::stable_sort(arrivals.begin(), arrivals.end(),
                         [](const Arrival &a, const Arrival &b) { return a.at < b.at; });
        const int64_t t0 = rlv_now_ms();
        const int64_t end_at = (int64_t)n * 20;
        Heard h;
        size_t next = 0;
        bool ended = false;
        int64_t last_loud = -1;
        std::vector<int> blocks; // 1 loud, 0 silent
        for (int64_t t = 0; t <= end_at + extra_ms; t += 5) {
            clock_set_fake(t0 + t);
            while (next < arrivals.size() && arrivals[next].at <= t) {
                const int i = arrivals[next++].index;
                jitter_insert(&j, first_seq + (uint32_t)i, packets[i].data(),
                              (int)packets[i].size(), t0 + t);
            }
            if (!ended && t >= end_at + 20 && next == arrivals.size()) {
                jitter_play_out(&j);
                ended = true;
            }
            step();
            if (t % 20 == 0) {
                std::vector<int16_t> block = play(320);
                const bool is_loud = rms(block, 0, block.size()) > 1000;
                h.pcm.insert(h.pcm.end(), block.begin(), block.end());
                blocks.push_back(is_loud ? 1 : 0);
                if (is_loud) {
                    if (h.start_delay < 0) h.start_delay = t;
                    last_loud = t;
                }
            }
        }
        if (last_loud >= 0) h.end_delay = last_loud + 20 - end_at;
        size_t first = 0, last = blocks.size();
        while (first < blocks.size() && !blocks[first])
            first++;
        while (last > first && !blocks[last - 1])
            last--;
        for (size_t b = first; b < last; b++) {
            if (blocks[b])
                h.loud++;
            else
                h.gaps++;
        }
        return h;
    }
};

// Datagrams that overtook others, copies and a lost one rebuilt from the
// next packet's FEC: the listener hears the whole over without a gap, and
// nothing is made up that did not need to be.
TEST_F(PacketJitter, ReorderingCopiesAndASingleLossCostNothing) {
    const int n = 100;
    struct Case {
        const char *name;
        Network net;
        uint64_t concealed, recovered, late, duplicates;
    };
    Network reordered, copied, one_lost;
    reordered.delay.assign(n, 5);
    for (int i = 5; i < n; i += 10)
        reordered.delay[i] = 45; // arrives after the next two
    copied.delay.assign(n, 5);
    copied.copies.assign(n, 1);
    for (int i = 3; i < n; i += 7)
        copied.copies[i] = 2;
    one_lost.delay.assign(n, 5);
    one_lost.delay[40] = -1;
    Case cases[] = {
        {"clean", Network{std::vector<int64_t>(n, 5), {}}, 0, 0, 0, 0},
        {"reordered", reordered, 0, 0, 0, 0},
        {"copies", copied, 0, 0, 0, 14},
        {"one lost", one_lost, 0, 1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        init(80);
        Heard h = run(c.net, n);
        EXPECT_EQ(j.concealed, c.concealed);
        EXPECT_EQ(j.recovered, c.recovered);
        EXPECT_EQ(j.late, c.late);
        EXPECT_EQ(j.duplicates, c.duplicates);
        EXPECT_EQ(j.frames + j.recovered, (uint64_t)n);
        EXPECT_EQ(h.gaps, 0);
        EXPECT_NEAR(h.loud, n, 2);
        jitter_reset(&j);
    }
}

// The target follows the measured jitter: up at once when packets come late,
// back down slowly once they no longer do, by time-scaling the speech rather
// than by cutting it. Jitter spikes of 300 ms leave no gap after the first.
TEST_F(PacketJitter, TheDelayRisesWithJitterAndFallsWhenItStops) {
    std::mt19937 rng(7);
    const int n = 500; // 10 s
    Network jittery;
    int64_t prev = 0;
    for (int i = 0; i < n; i++) {
        // 0..100 ms, order kept.
        int64_t at = (int64_t)i * 20 + std::uniform_int_distribution<int>(0, 100)(rng);
        at = std::max(at, prev);
        jittery.delay.push_back(at - (int64_t)i * 20);
        prev = at;
    }
    init(40);
    Heard h = run(jittery, n);
    EXPECT_GE(j.target_ms, 70);
    EXPECT_LE(h.gaps, 3) << "only while the first packets teach it";
    EXPECT_GE(h.loud, n - 10);
    const int risen = j.target_ms;

    // A clean network: once the jitter has left the last 10 s, the delay
    // falls again, during the over, by shortening frames and pauses;
    // nothing is concealed.
    jitter_reset(&j);
    const uint64_t concealed = j.concealed;
    Heard clean = run(Network{std::vector<int64_t>(2 * n, 2), {}}, 2 * n, 5000);
    EXPECT_LE(j.target_ms, risen - 50);
    EXPECT_GT(j.accelerated + j.pause_skipped, 0u);
    EXPECT_EQ(j.concealed, concealed);
    EXPECT_EQ(clean.gaps, 0);
    EXPECT_GE(clean.loud, 2 * n - (risen / 20) - 2) << "given back by time-scaling, not by cuts";

    // Spikes: every 3 s the network holds the packets for 300 ms.
    jitter_reset(&j);
    Network spikes;
    spikes.delay.assign(n, 2);
    for (int s = 50; s < n; s += 150)
        for (int i = s; i < s + 15 && i < n; i++)
            spikes.delay[i] = 300 - (int64_t)(i - s) * 20;
    const uint64_t underruns = j.underruns;
    Heard spiky = run(spikes, n, 9000);
    EXPECT_GE(j.target_ms, 200);
    EXPECT_LE(j.underruns - underruns, 1u) << "a gap at the first spike only";
    EXPECT_GE(spiky.loud, n - 20);
}

// Once the delay has settled, an over ends as late as it started.
TEST_F(PacketJitter, AnOverEndsAsLateAsItStarted) {
    init(80);
    run(Network{std::vector<int64_t>(300, 3), {}}, 300); // teaches the network
    jitter_reset(&j);
    Heard h = run(Network{std::vector<int64_t>(400, 3), {}}, 400, 7000);
    EXPECT_EQ(h.gaps, 0);
    EXPECT_LE(h.start_delay, jitter_delay_ms(&j) + 20);
    EXPECT_NEAR((double)h.end_delay, (double)h.start_delay, 20.0);
}

} // namespace
