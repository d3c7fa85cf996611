// The receive state machine, volume, concealment, trim and beeps, driven with
// an injected clock, a ring filled directly and the playback callback called
// by hand in place of the sound system's thread.
#include "audio/beeps.h"
#include "audio/jitter.h"
#include "base/clock.h"
#include "tests/audio/audio_test_util.h"

#include <gtest/gtest.h>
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

TEST_F(JitterTest, PrefillAndDropThresholdFollowJitterMs) {
    struct Case {
        int jitter_ms;
        uint32_t prefill, drop;
    } cases[] = {{40, 640, 4800},   {100, 1600, 4800}, {200, 3200, 6400},
                 {300, 4800, 9600}, {10, 640, 4800},   {900, 4800, 9600}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.jitter_ms);
        init(c.jitter_ms);
        EXPECT_EQ(j.prefill, c.prefill);
        EXPECT_EQ(j.drop_threshold, c.drop);
        // The gate opens exactly when the prefill is buffered.
        ring->read_count = ring->write_count.load();
        packet_now();
        fill(c.prefill - 1);
        step();
        EXPECT_EQ(j.state, RLV_JITTER_PREFILL);
        EXPECT_EQ(dev.gate.load(), 0);
        fill(1);
        step();
        EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
        EXPECT_EQ(dev.gate.load(), 1);
        j.state = RLV_JITTER_IDLE;
        dev.gate = 0;
    }
}

TEST_F(JitterTest, SenderPausedAfterMoreThan400msPlaysWhatIsThere) {
    LogCapture log;
    init(200);
    fill(800); // 50 ms, below the 200 ms prefill
    packet_now();
    clock_advance(400);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_PREFILL);
    clock_advance(1);
    step();
    EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(dev.gate.load(), 1);
    EXPECT_TRUE(log.has("jitter: sender paused, playing the 50 ms we have"));
}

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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.since_packet_ms);
        init(40);
        fill(640);
        packet_now();
        step();
        ASSERT_EQ(j.state, RLV_JITTER_PLAYING);
        play(640 + 320); // runs dry: the callback pads and counts
        EXPECT_EQ(dev.underruns.load(), 1u);
        if (c.since_packet_ms < 0)
            j.last_packet_ms = 0;
        else
            clock_advance(c.since_packet_ms);
        step();
        EXPECT_EQ(j.state, c.state_after);
        EXPECT_EQ(dev.gate.load(), 0);
        EXPECT_EQ(j.underruns, c.underruns);
        dev.underruns = 0;
    }
    EXPECT_EQ(log.count("jitter: underrun, refilling"), 2);
}

TEST_F(JitterTest, AboveTheDropThresholdOneFrameOfTheOldestIsDroppedPerStep) {
    LogCapture log;
    init(100); // threshold 4800
    std::vector<int16_t> ramp(5200);
    for (size_t i = 0; i < ramp.size(); i++)
        ramp[i] = (int16_t)i;
    ring_write(ring, ramp.data(), (uint32_t)ramp.size());
    packet_now();
    step(); // opens the gate
    ASSERT_EQ(j.state, RLV_JITTER_PLAYING);
    step(); // 5200 > 4800: drop 320
    step(); // 4880 counted (the request is pending): drop again
    step(); // 4560: nothing
    EXPECT_EQ(j.dropped, 640u);
    EXPECT_EQ(log.count("dropping 20 ms to catch up"), 2);
    EXPECT_TRUE(log.has("jitter: 325 ms buffered, dropping 20 ms to catch up"));
    std::vector<int16_t> out = play(10);
    EXPECT_EQ(out[0], 640); // the oldest 640 samples went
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
    step();
    ASSERT_EQ(j.state, RLV_JITTER_PLAYING);
    jitter_reset(&j);
    EXPECT_EQ(j.state, RLV_JITTER_IDLE);
    EXPECT_EQ(dev.gate.load(), 0);
    EXPECT_EQ(j.last_packet_ms, 0);
    EXPECT_EQ(jitter_buffered(&j), 0u);
    fill(1600, 2222);
    packet_now();
    step();
    EXPECT_EQ(j.state, RLV_JITTER_PLAYING);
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

TEST_F(JitterTest, DecodedPacketsAndConcealmentLandInTheRingScaled) {
    LogCapture log;
    auto packets = tone_packets(1000, 8000, 12);
    ASSERT_EQ(packets.size(), 12u);
    init(100, 50);
    jitter_push(&j, packets[0].data(), (int)packets[0].size(), 0);
    EXPECT_EQ(j.state, RLV_JITTER_PREFILL);
    EXPECT_TRUE(log.has("jitter: prefilling 100 ms"));
    EXPECT_EQ(j.last_packet_ms, rlv_now_ms());
    for (int i = 1; i < 10; i++)
        jitter_push(&j, packets[i].data(), (int)packets[i].size(), 0);
    EXPECT_EQ(j.frames, 10u);
    EXPECT_EQ(jitter_buffered(&j), 3200u);
    jitter_push(&j, packets[10].data(), (int)packets[10].size(), 3);
    EXPECT_EQ(j.concealed, 3u);
    jitter_push(&j, packets[11].data(), (int)packets[11].size(), 30);
    EXPECT_EQ(j.concealed, 11u); // at most 8 per packet
    EXPECT_EQ(j.frames, 12u);
    EXPECT_EQ(jitter_buffered(&j), (12u + 11u) * 320u);
    // An empty payload conceals one frame and counts as a packet.
    jitter_push(&j, nullptr, 0, 0);
    EXPECT_EQ(j.frames, 13u);
    // A payload the decoder rejects is dropped without counting.
    uint8_t junk[3] = {0xff, 0xff, 0xff};
    jitter_push(&j, junk, 3, 0);
    EXPECT_EQ(j.frames, 13u);

    std::vector<int16_t> pcm(jitter_buffered(&j));
    ring_read(ring, pcm.data(), (uint32_t)pcm.size());
    // Half volume of an 8000 peak tone, after the decoder settled.
    EXPECT_NEAR(peak(pcm, 1600, 3200), 4000, 600);
    EXPECT_NEAR(zero_cross_hz(pcm, 1600, 3200), 1000.0, 15.0);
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

} // namespace
