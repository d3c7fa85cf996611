// Received Opus audio through the whole receive path into a private sound
// server: what the speaker plays is recorded from the sink's monitor and
// checked for frequency, level per volume, silence when muted and concealed
// frames.
#include "audio/jitter.h"
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/pulse_server.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <thread>

namespace {

class ReceivedPlayback : public PulseServer {
  protected:
    void SetUp() override {
        PulseServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        rec_path = dir_ + "/monitor.raw";
        config_defaults(&cfg);
        cfg.status_file[0] = '\0';
        cfg.jitter_ms = 100;
        packets = tone_packets(1000, 16000, 20);
        ASSERT_EQ(packets.size(), 20u);
    }
    void TearDown() override {
        stop_recorder(recorder);
        app_free(core);
        core = nullptr;
        PulseServer::TearDown();
    }
    void open() {
        core = app_new(&cfg);
        ASSERT_TRUE(core);
        ASSERT_EQ(audio_open_output(core), 0);
        recorder = record_monitor("rlvtest.monitor", rec_path);
        ASSERT_GT(recorder, 0);
    }
    // Lets the speaker play everything out, closes it and returns what the
    // sink's monitor recorded.
    std::vector<int16_t> drain_and_close() {
        play_until_drained(core);
        EXPECT_EQ(jitter_buffered(&core->jitter), 0u);
        played = core->jitter; // its counters outlive the device
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop_recorder(recorder);
        recorder = -1;
        audio_close_output(core);
        return read_raw_s16(rec_path);
    }
    // Pushes packets [from, to) of the tone, numbered by their place, at
    // the sender's pace with a service pass after each.
    void push(size_t from, size_t to) {
        for (size_t i = from; i < to; i++) {
            on_audio_frame(core, packets[i].data(), (int)packets[i].size(), (uint32_t)i,
                           rlv_now_ms());
            app_service(core);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::string rec_path;
    pid_t recorder = -1;
    rlv_config cfg;
    rlv_app *core = nullptr;
    std::vector<std::vector<uint8_t>> packets;
    rlv_jitter played; // the receive side's counters as the over ended
};

TEST_F(ReceivedPlayback, ToneComesOutAtTheRightFrequencyAndLevelPerVolume) {
    struct Result {
        int volume;
        double rms;
        int peak;
        double hz;
        size_t length, scaled;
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
        // 10 ms windows that hold the tone. A loaded machine may let the
        // sound server run dry for a moment, which puts silence into the
        // over without taking anything from it: the figures are taken from
        // the tone's windows, past the decoder's first 100 ms.
        std::vector<size_t> loud;
        for (size_t w = 0; w + 160 <= s.size(); w += 160)
            if (rms(s, w, w + 160) > 300) loud.push_back(w);
        ASSERT_GT(loud.size(), 20u);
        std::vector<int16_t> tone;
        for (size_t i = 10; i + 2 < loud.size(); i++)
            tone.insert(tone.end(), s.begin() + loud[i], s.begin() + loud[i] + 160);
        // The frequency over the longest stretch without a break.
        size_t run = 10, best = 10, best_len = 0;
        for (size_t i = 11; i <= loud.size(); i++) {
            if (i == loud.size() || loud[i] != loud[i - 1] + 160) {
                if (i - run > best_len) best = run, best_len = i - run;
                run = i;
            }
        }
        ASSERT_GE(best_len, 8u);
        const double hz = zero_cross_hz(s, loud[best], loud[best] + best_len * 160);
        // Time-scaling may add or take up to a pitch period (10 ms) a frame.
        const size_t scaled = played.accelerated + played.expanded;
        results.push_back({volume, rms(tone, 0, tone.size()), peak(tone, 0, tone.size()), hz,
                           loud.size() * 160, scaled});
        app_free(core);
        core = nullptr;
    }
    const Result &full = results[0], &half = results[1], &loud = results[2];
    for (const Result &r : results) {
        SCOPED_TRACE(r.volume);
        EXPECT_NEAR(r.hz, 1000.0, 10.0);
        EXPECT_NEAR((double)r.length, 20 * 320, 400 + 160.0 * r.scaled);
    }
    EXPECT_NEAR(full.rms, 16000 / sqrt(2.0), 16000 * 0.1);
    EXPECT_NEAR(half.rms / full.rms, 0.5, 0.02);
    // 150 % goes through the soft clip: louder, never past 30000.
    EXPECT_GT(loud.rms / full.rms, 1.15);
    EXPECT_LT(loud.rms / full.rms, 1.4);
    EXPECT_LE(loud.peak, 30000);
}

TEST_F(ReceivedPlayback, MutedOutputPlaysSilenceWhileTheStreamIsCounted) {
    open();
    app_toggle_output_mute(core);
    EXPECT_EQ(core->jitter.volume, 0);
    push(0, 20);
    on_talker_end_audio(core);
    std::vector<int16_t> s = drain_and_close();
    EXPECT_EQ(played.frames, 20u);
    ASSERT_GT(s.size(), 6400u);
    EXPECT_EQ(peak(s, 0, s.size()), 0);
}

// Lost packets are made up: the one right before a packet that came from
// that packet's FEC copy, the others by concealment. The gap is filled with
// decoder-made audio that carries the tone on, and the whole lasts as long as
// the packets plus the frames made up.
TEST_F(ReceivedPlayback, GapsAreFilledWithRebuiltAndConcealedFrames) {
    struct Case {
        size_t lost;
        uint64_t recovered, concealed;
    } cases[] = {{1, 1, 0}, {3, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lost);
        open();
        push(0, 10);
        push(10 + c.lost, 20); // packets 10.. never arrived
        on_talker_end_audio(core);
        std::vector<int16_t> s = drain_and_close();
        EXPECT_EQ(played.frames, 20u - c.lost);
        EXPECT_EQ(played.recovered, c.recovered);
        EXPECT_EQ(played.concealed, c.concealed);
        auto span = loud_span(s, 300);
        // Time-scaling may move the over by a pitch period or two.
        EXPECT_NEAR((double)(span.second - span.first), 20.0 * 320.0, 500);
        // No 20 ms inside the over is silent (the decoder comes back from a
        // loss below the tone's level for a frame or two), and the first frame
        // made up carries the tone on where packet 10 was.
        const double ref = rms(s, span.first + 1600, span.first + 3200);
        for (size_t w = span.first + 320; w + 640 <= span.second; w += 320)
            EXPECT_GT(rms(s, w, w + 320), 0.01 * ref) << "at " << w - span.first;
        const size_t gap = span.first + 10 * 320;
        EXPECT_NEAR(zero_cross_hz(s, gap, gap + 320), 1000.0, 50.0);
        EXPECT_GT(rms(s, gap, gap + 320), 0.3 * ref);
        app_free(core);
        core = nullptr;
    }
}

} // namespace
