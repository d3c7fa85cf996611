// Received Opus audio through the whole receive path into SDL's disk driver:
// what the output device plays lands in a raw file that is checked for
// frequency, level per volume, silence when muted and concealed frames.
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "tests/audio/audio_test_util.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

class DiskPlayback : public testing::Test {
  protected:
    void SetUp() override {
        dir = make_temp_dir();
        ASSERT_FALSE(dir.empty());
        out_path = dir + "/out.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out_path.c_str(), 1);
        setenv("SDL_DISKAUDIOFILEIN", (dir + "/in.raw").c_str(), 1);
        config_defaults(&cfg);
        cfg.jitter_ms = 100;
        packets = tone_packets(1000, 16000, 20);
        ASSERT_EQ(packets.size(), 20u);
    }
    void TearDown() override {
        if (core) app_free(core);
        remove_tree(dir);
    }
    void open() {
        core = app_new(&cfg);
        ASSERT_TRUE(core);
        ASSERT_EQ(audio_open_output(core), 0);
    }
    // Lets the device play the ring empty, closes it and reads what it played.
    std::vector<int16_t> drain_and_close() {
        for (int i = 0; i < 400 && ring_buffered(core->playback_ring) > 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(ring_buffered(core->playback_ring), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        audio_close_output(core);
        return read_raw_s16(out_path);
    }
    // Pushes packets [from, to) of the tone, the first with `lost_before`.
    // Each packet arrives in a service pass of its own, as it does at 50
    // packets a second (the pass bounds the decodes it does).
    void push(size_t from, size_t to, int lost_before = 0) {
        for (size_t i = from; i < to; i++) {
            core->rx_decodes = 0;
            on_audio_frame(core, packets[i].data(), (int)packets[i].size(),
                           i == from ? lost_before : 0);
        }
    }

    std::string dir, out_path;
    rlv_config cfg;
    rlv_app *core = nullptr;
    std::vector<std::vector<uint8_t>> packets;
};

TEST_F(DiskPlayback, ToneComesOutAtTheRightFrequencyAndLevelPerVolume) {
    struct Result {
        int volume;
        double rms;
        int peak;
        double hz;
        size_t length;
    };
    std::vector<Result> results;
    for (int volume : {100, 50, 150}) {
        SCOPED_TRACE(volume);
        cfg.output_volume_pct = volume;
        open();
        EXPECT_EQ(core->jitter.volume, volume);
        push(0, 20);
        on_talker_end_audio(core); // play-out: the gate opens at once
        std::vector<int16_t> s = drain_and_close();
        auto span = loud_span(s, 300);
        ASSERT_GT(span.second, span.first);
        // Measure the middle, away from the decoder's start-up.
        size_t a = span.first + 1600, b = span.second - 320;
        results.push_back({volume, rms(s, a, b), peak(s, a, b), zero_cross_hz(s, a, b),
                           span.second - span.first});
        app_free(core);
        core = nullptr;
    }
    const Result &full = results[0], &half = results[1], &loud = results[2];
    for (const Result &r : results) {
        SCOPED_TRACE(r.volume);
        EXPECT_NEAR(r.hz, 1000.0, 10.0);
        EXPECT_NEAR((double)r.length, 20 * 320, 400);
    }
    EXPECT_NEAR(full.rms, 16000 / sqrt(2.0), 16000 * 0.1);
    EXPECT_NEAR(half.rms / full.rms, 0.5, 0.02);
    // 150 % goes through the soft clip: louder, never past 30000.
    EXPECT_GT(loud.rms / full.rms, 1.15);
    EXPECT_LT(loud.rms / full.rms, 1.4);
    EXPECT_LE(loud.peak, 30000);
}

TEST_F(DiskPlayback, MutedOutputPlaysSilenceWhileTheStreamIsCounted) {
    open();
    app_toggle_output_mute(core);
    EXPECT_EQ(core->jitter.volume, 0);
    push(0, 20);
    on_talker_end_audio(core);
    EXPECT_EQ(core->jitter.frames, 20u);
    std::vector<int16_t> s = drain_and_close();
    ASSERT_GT(s.size(), 6400u);
    EXPECT_EQ(peak(s, 0, s.size()), 0);
}

// Lost packets are concealed (at most 8 before one packet): the gap is filled
// with decoder-made audio that carries the tone on, and the whole lasts as
// long as the packets plus the concealed frames.
TEST_F(DiskPlayback, GapsAreFilledWithConcealedFrames) {
    struct Case {
        int lost;
        uint64_t concealed;
    } cases[] = {{3, 3}, {30, 8}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lost);
        open();
        push(0, 10);
        push(13, 20, c.lost); // packets 10..12 never arrived
        on_talker_end_audio(core);
        EXPECT_EQ(core->jitter.frames, 17u);
        EXPECT_EQ(core->jitter.concealed, c.concealed);
        std::vector<int16_t> s = drain_and_close();
        auto span = loud_span(s, 300);
        const double expected = (17.0 + (double)c.concealed) * 320.0;
        EXPECT_NEAR((double)(span.second - span.first), expected, 400);
        // The first concealed frame carries the tone on where packet 10 was.
        const size_t gap = span.first + 10 * 320;
        EXPECT_NEAR(zero_cross_hz(s, gap, gap + 320), 1000.0, 25.0);
        EXPECT_GT(rms(s, gap, gap + 320), 0.3 * rms(s, span.first + 1600, span.first + 3200));
        app_free(core);
        core = nullptr;
    }
}

} // namespace
