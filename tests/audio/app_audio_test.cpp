// The core's audio sequences on SDL's dummy and disk drivers: opening and
// closing both sides, device changes, volume and mute, the test tone, the
// statistics line, and capture from a file.
#include "audio/audio_device.h"
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "tests/audio/audio_test_util.h"

#include <SDL2/SDL.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>

namespace {

class AppAudio : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        config_defaults(&cfg);
        cfg.status_file[0] = '\0';
        cfg.jitter_ms = 100;
    }
    void TearDown() override {
        if (core) app_free(core);
        EXPECT_FALSE(audio_initialised());
        clock_set_fake(0);
    }
    void make_core() {
        core = app_new(&cfg);
        ASSERT_TRUE(core);
        core->on_change = [](void *ctx) { ++*static_cast<int *>(ctx); };
        core->on_change_ctx = &changes;
    }
    rlv_config cfg;
    rlv_app *core = nullptr;
    int changes = 0;
};

TEST_F(AppAudio, OutputThenInputOpenAndCloseWithTheirLogLines) {
    LogCapture log;
    make_core();
    EXPECT_FALSE(app_playing(core));
    ASSERT_EQ(audio_open_output(core), 0);
    EXPECT_TRUE(app_playing(core));
    EXPECT_TRUE(log.has("audio backend: dummy"));
    EXPECT_TRUE(log.has("audio out: "));
    EXPECT_TRUE(log.has("(dummy, 16000 Hz, 100 ms jitter buffer)"));
    EXPECT_EQ(core->jitter.prefill, 1600u);
    EXPECT_EQ(core->jitter.state, RLV_JITTER_IDLE);
    EXPECT_EQ(core->output_dev->gate.load(), 0);
    EXPECT_FALSE(audio_device_running(core->output_dev)); // at rest until audio is due
    EXPECT_EQ(core->playback_ring->capacity, 8192u);

    ASSERT_EQ(audio_open_input(core), 0);
    EXPECT_TRUE(core->input_open);
    EXPECT_TRUE(log.has("audio in:  "));
    EXPECT_EQ(core->input_dev->started, 0); // transmitting starts it
    EXPECT_EQ(core->capture_ring->capacity, 16384u);

    audio_close_input(core);
    EXPECT_FALSE(core->input_open);
    EXPECT_EQ(core->input_dev, nullptr);
    audio_close_output(core);
    EXPECT_FALSE(app_playing(core));
    EXPECT_FALSE(audio_initialised());
    // Received audio with playback down is ignored.
    on_audio_frame(core, nullptr, 0, 0);
    EXPECT_EQ(core->jitter.frames, 0u);
}

TEST_F(AppAudio, InputNeedsPlaybackAndIsNeverOpenedReceiveOnly) {
    LogCapture log;
    make_core();
    EXPECT_NE(audio_open_input(core), 0); // no playback yet
    EXPECT_FALSE(core->input_open);
    ASSERT_EQ(audio_open_output(core), 0);
    core->receive_only = 1;
    EXPECT_NE(audio_open_input(core), 0);
    EXPECT_FALSE(core->input_open);
    EXPECT_TRUE(log.has("transmit disabled (--no-tx)"));
    app_set_input_device(core, "anything");
    EXPECT_FALSE(core->input_open);
}

TEST_F(AppAudio, WithoutASoundSystemTheCoreRunsSilent) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    LogCapture log;
    make_core();
    EXPECT_NE(audio_open_output(core), 0);
    EXPECT_TRUE(log.has("cannot initialise the audio system"));
    EXPECT_TRUE(log.has("no audio system available — running without sound"));
    EXPECT_FALSE(app_playing(core));
    EXPECT_NE(audio_open_input(core), 0);
    app_beep(core, 3);
    app_test_tone(core);
    on_talker_end_audio(core);
    EXPECT_EQ(jitter_trim_tail(core, 100), 0u);
}

TEST_F(AppAudio, DeviceChangesReopenTheSidesAndStoreTheName) {
    LogCapture log;
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    rlv_audio_dev *old_out = core->output_dev;
    changes = 0;
    app_set_output_device(core, "");
    EXPECT_STREQ(cfg.output_device, "default");
    EXPECT_TRUE(app_playing(core));
    EXPECT_TRUE(core->input_open); // reopened because it was open
    EXPECT_TRUE(log.has("output device -> default"));
    EXPECT_EQ(changes, 1);
    (void)old_out;

    app_set_input_device(core, "no such microphone");
    EXPECT_STREQ(cfg.input_device, "no such microphone");
    EXPECT_TRUE(core->input_open); // fell back to the default
    EXPECT_TRUE(
        log.has("no input device matches \"no such microphone\" — using the system default ("));
    EXPECT_TRUE(log.has("input device -> no such microphone"));
    EXPECT_EQ(changes, 2);
}

TEST_F(AppAudio, VolumeMuteAndTestTone) {
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    struct Case {
        int set, expect;
    } cases[] = {{250, 100}, {-3, 0}, {37, 37}};
    for (const Case &c : cases) {
        app_set_volume(core, c.set);
        EXPECT_EQ(core->output_volume_pct, c.expect);
        EXPECT_EQ(core->jitter.volume, c.expect);
    }
    changes = 0;
    app_toggle_output_mute(core);
    EXPECT_TRUE(core->output_muted);
    EXPECT_EQ(core->output_volume_pct, 0);
    EXPECT_EQ(core->jitter.volume, 0);
    app_toggle_output_mute(core);
    EXPECT_FALSE(core->output_muted);
    EXPECT_EQ(core->output_volume_pct, 37);
    EXPECT_EQ(core->jitter.volume, 37);
    EXPECT_EQ(changes, 2);
    // Setting a volume while muted unmutes.
    app_toggle_output_mute(core);
    app_set_volume(core, 60);
    EXPECT_FALSE(core->output_muted);

    // The test tone at 20 % (or muted) raises the volume to 50 and is heard now.
    app_set_volume(core, 20);
    app_toggle_output_mute(core);
    app_test_tone(core);
    EXPECT_EQ(core->output_volume_pct, 50);
    EXPECT_FALSE(core->output_muted);
    EXPECT_EQ(core->jitter.volume, 50);
    EXPECT_EQ(core->jitter.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(core->output_dev->gate.load(), 1);
    EXPECT_LE(ring_buffered(core->playback_ring), 5000u);
    EXPECT_GT(ring_buffered(core->playback_ring), 0u);
    // At 80 % it leaves the volume alone.
    app_set_volume(core, 80);
    app_test_tone(core);
    EXPECT_EQ(core->output_volume_pct, 80);
}

TEST_F(AppAudio, ServicePassStepsTheJitterAndLogsAudioStatisticsOnceAMinute) {
    clock_set_fake(5000000);
    make_core();
    auto packets = tone_packets(440, 8000, 6);
    core->stats_ms = rlv_now_ms();
    {
        LogCapture log;
        clock_advance(59999);
        app_service(core);
        EXPECT_FALSE(log.has("audio: ")); // playback not running, and not due
        clock_advance(1);
        app_service(core);
        EXPECT_FALSE(log.has("audio: ")); // due, but playback is not running
    }
    ASSERT_EQ(audio_open_output(core), 0);
    core->output_dev->gate = 0;
    for (auto &p : packets)
        on_audio_frame(core, p.data(), (int)p.size(), 0);
    EXPECT_EQ(core->jitter.state, RLV_JITTER_PREFILL);
    LogCapture log;
    app_service(core); // 1920 samples >= 1600: playing
    EXPECT_EQ(core->jitter.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(core->output_dev->gate.load(), 1);
    clock_advance(60000);
    app_service(core);
    EXPECT_EQ(log.count("audio: 6 frames, 0 concealed, "), 1);
    EXPECT_TRUE(log.has(" dropped, "));
    EXPECT_TRUE(log.has(" ms buffered"));
    clock_advance(30000);
    app_service(core);
    EXPECT_EQ(log.count("audio: "), 1);
}

// The microphone side: what SDL's disk driver reads from its input file lands
// in the capture ring once the input device runs, and the level follows.
TEST_F(AppAudio, CaptureFromAFileFillsTheCaptureRing) {
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    std::vector<int16_t> tone = tone_samples(1000, 12000, 16000);
    ASSERT_TRUE(write_raw_s16(dir + "/mic.raw", tone));
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "/out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "/mic.raw").c_str(), 1);
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    EXPECT_EQ(ring_buffered(core->capture_ring), 0u); // not started
    ASSERT_EQ(audio_device_start(core->input_dev), 0);
    for (int i = 0; i < 300 && ring_buffered(core->capture_ring) < 8000; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    audio_device_stop(core->input_dev);
    std::vector<int16_t> got(ring_buffered(core->capture_ring));
    ASSERT_GE(got.size(), 8000u);
    ring_read(core->capture_ring, got.data(), (uint32_t)got.size());
    EXPECT_EQ(std::vector<int16_t>(tone.begin(), tone.begin() + 8000),
              std::vector<int16_t>(got.begin(), got.begin() + 8000));
    EXPECT_EQ(core->input_dev->nonzero_seen.load(), 1);
    EXPECT_NEAR(core->input_level.load(), 12000.0 / 32768.0, 0.01);
    EXPECT_EQ(core->input_dev->overflow.load(), 0u);
    app_free(core);
    core = nullptr;
    remove_tree(dir);
}

// The output device rests from the start; a beep wakes it, and passes come
// every 20 ms until the beep is played, then once a second again. Then it
// rests after RLV_PLAYBACK_REST_MS with nothing to play, not a moment earlier.
TEST_F(AppAudio, OutputWakesForABeepAndRestsAfterSilence) {
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    const int64_t t = rlv_now_ms();
    EXPECT_FALSE(audio_device_running(core->output_dev));
    EXPECT_EQ(app_next_deadline(core, t), t + 1000);

    app_beep(core, 1);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    EXPECT_EQ(core->output_dev->gate.load(), 1);
    EXPECT_EQ(app_next_deadline(core, t), t + 20);
    for (int i = 0; i < 500 && app_audio_active(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(app_audio_active(core)) << "the beep was not played";
    EXPECT_EQ(app_next_deadline(core, t), t + 1000);

    app_playback_rest_step(core, rlv_now_ms());
    const int64_t q = core->playback_quiet_ms; // the silence started then
    ASSERT_NE(q, 0);
    app_playback_rest_step(core, q + RLV_PLAYBACK_REST_MS - 1);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    app_playback_rest_step(core, q + RLV_PLAYBACK_REST_MS);
    EXPECT_FALSE(audio_device_running(core->output_dev));
}

// A speaker that stops calling back while audio is due is taken for lost
// after a few seconds and started again on the default; one that has only
// just started is not.
TEST_F(AppAudio, AStalledSpeakerIsStartedAgainOnTheDefault) {
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    app_beep(core, 3);
    ASSERT_TRUE(audio_device_running(core->output_dev));
    // SDL stops calling back; to the core the device still runs.
    SDL_PauseAudioDevice(core->output_dev->handle, 1);
    LogCapture log;
    app_service(core);
    EXPECT_STREQ(core->notice, "") << "a device that has just started is not stalled";
    const bool lost = [&] {
        for (int i = 0; i < 600; i++) {
            app_service(core);
            if (core->notice[0]) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }();
    ASSERT_TRUE(lost) << "the stall went unnoticed";
    EXPECT_EQ(strncmp(core->notice, "Speaker lost: ", 14), 0) << core->notice;
    EXPECT_TRUE(audio_device_running(core->output_dev));
    // Running again, the beeps play out.
    for (int i = 0; i < 500 && app_audio_active(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(app_audio_active(core)) << "the beeps were not played after the stall";
    EXPECT_EQ(log.count("Speaker lost: "), 1) << "the device it moved to was taken for stalled too";
}

} // namespace
