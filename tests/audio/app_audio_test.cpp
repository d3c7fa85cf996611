// The core's audio sequences on a private sound server: opening and closing
// both sides, device changes, volume and mute, the test tone, the statistics
// line, capture from the microphone, and a speaker stream the server drops.
#include "audio/audio_device.h"
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/sound_server.h"
#include "tests/support/notice_text.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <pulse/pulseaudio.h>
#include <thread>

namespace {

// Has the sound server end one of its playback streams, as it does when it
// gives up on a client's stream (pactl has no command for it).
bool kill_sink_input(uint32_t index) {
    pa_mainloop *ml = pa_mainloop_new();
    pa_context *c = pa_context_new(pa_mainloop_get_api(ml), "relvane-test");
    bool ok = pa_context_connect(c, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0;
    while (ok && pa_context_get_state(c) != PA_CONTEXT_READY) {
        ok =
            PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && pa_mainloop_iterate(ml, 1, nullptr) >= 0;
    }
    int done = -1;
    if (ok) {
        pa_operation *op = pa_context_kill_sink_input(
            c, index, [](pa_context *, int success, void *d) { *static_cast<int *>(d) = success; },
            &done);
        while (op && done < 0 && pa_mainloop_iterate(ml, 1, nullptr) >= 0) {
        }
        if (op) pa_operation_unref(op);
    }
    pa_context_disconnect(c);
    pa_context_unref(c);
    pa_mainloop_free(ml);
    return done == 1;
}

class AppAudio : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.up()) << "the private PulseAudio did not come up";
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
    SoundServer server; // its microphone gives silence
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
    EXPECT_TRUE(log.has("audio backend: PulseAudio"));
    EXPECT_TRUE(
        log.has("audio out: Relvane-Test-Sink (PulseAudio, 16000 Hz, jitter buffer from 100 ms)"));
    EXPECT_EQ(jitter_delay_ms(&core->jitter), 50 + RLV_SERVER_HOLD_MS);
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
    on_audio_frame(core, nullptr, 0, 0, rlv_now_ms());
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

// Without a sound server the core runs silent and its banner says why; it
// keeps asking, and a server that starts later is used: the banner goes,
// both sides open and a beep is played.
TEST(AppAudioNoServer, TheCoreRunsSilentUntilASoundServerStarts) {
    const std::string dir = make_temp_dir();
    ASSERT_FALSE(dir.empty());
    setenv("PULSE_SERVER", ("unix:" + dir + "/pulse/native").c_str(), 1);
    rlv_config cfg;
    config_defaults(&cfg);
    cfg.status_file[0] = '\0';
    LogCapture log;
    rlv_app *core = app_new(&cfg);
    ASSERT_TRUE(core);
    EXPECT_NE(audio_open_output(core), 0);
    EXPECT_TRUE(log.has("no sound server — running without sound until one starts"));
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NO_SOUND_SERVER);
    EXPECT_FALSE(app_playing(core));
    EXPECT_NE(audio_open_input(core), 0);
    app_beep(core, 3);
    app_test_tone(core);
    on_talker_end_audio(core);
    EXPECT_EQ(jitter_trim_tail(core, 100), 0u);
    for (int i = 0; i < 3; i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(app_playing(core));
    EXPECT_EQ(log.count("no sound server"), 1) << "said once, not at every try";

    const pid_t server =
        start_pulseaudio(dir, {"module-null-sink sink_name=rlvtest "
                               "sink_properties=device.description=Relvane-Test-Sink",
                               "module-null-source source_name=rlvmic"});
    ASSERT_GT(server, 0) << "the private PulseAudio did not come up";
    for (int i = 0; i < 500 && !app_playing(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(app_playing(core)) << "the server that started later was not used";
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    EXPECT_TRUE(core->input_open);
    EXPECT_TRUE(log.has("audio out: Relvane-Test-Sink (PulseAudio, 16000 Hz"));
    app_beep(core, 1);
    for (int i = 0; i < 500 && app_audio_active(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(app_audio_active(core)) << "the beep was not played";
    app_free(core);
    EXPECT_FALSE(audio_initialised());
    stop_process(server);
    unsetenv("PULSE_SERVER");
    remove_tree(dir);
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
    auto packets = tone_packets(440, 8000, 9);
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
    uint32_t seq = 0;
    for (auto &p : packets) { // at the sender's pace
        on_audio_frame(core, p.data(), (int)p.size(), seq++, rlv_now_ms());
        clock_advance(20);
    }
    EXPECT_EQ(core->jitter.state, RLV_JITTER_PREFILL);
    LogCapture log;
    app_service(core); // 180 ms of packets >= the 110 ms delay: playing
    EXPECT_EQ(core->jitter.state, RLV_JITTER_PLAYING);
    EXPECT_EQ(core->output_dev->gate.load(), 1);
    clock_advance(60000);
    app_service(core);
    EXPECT_EQ(log.count(" frames, 0 concealed, "), 1);
    EXPECT_TRUE(log.has(" dropped, "));
    EXPECT_TRUE(log.has(" ms buffered"));
    EXPECT_EQ(log.count(" rebuilt from FEC, 0 late, 0 twice; delay "), 1);
    clock_advance(30000);
    app_service(core);
    EXPECT_EQ(log.count("audio: "), 2);
}

// The microphone side: what the sound server's source gives (a 1 kHz tone at
// -6 dBFS) lands in the capture ring once the input device runs, and the
// level follows.
TEST_F(AppAudio, CaptureFromTheMicrophoneFillsTheCaptureRing) {
    SoundServer tone(SoundServer::Mic::Tone);
    ASSERT_TRUE(tone.up()) << "the private PulseAudio did not come up";
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    EXPECT_EQ(ring_buffered(core->capture_ring), 0u); // not started
    ASSERT_EQ(audio_device_start(core->input_dev), 0);
    // The level is read while the stream runs, as the meter reads it: the
    // peak of the newest block the server handed over. On a busy machine
    // blocks come late, short or empty, so the highest level seen counts,
    // not the one left when the stream stopped.
    float level = 0.0f;
    for (int i = 0; i < 300 && ring_buffered(core->capture_ring) < 8000; i++) {
        audio_dispatch();
        audio_flush();
        level = std::max(level, core->input_level.load());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    audio_device_stop(core->input_dev);
    std::vector<int16_t> got(ring_buffered(core->capture_ring));
    ASSERT_GE(got.size(), 8000u);
    ring_read(core->capture_ring, got.data(), (uint32_t)got.size());
    // The stream's first milliseconds may be the source's start-up, and a
    // busy server may leave a moment out: the tone is measured in the 10 ms
    // windows that carry it, its frequency over the longest stretch of them
    // without a break.
    std::vector<size_t> loud;
    for (size_t w = 1600; w + 160 <= got.size(); w += 160)
        if (rms(got, w, w + 160) > 16384 / 1.4142 / 2) loud.push_back(w);
    ASSERT_GE(loud.size(), 30u) << "the tone is missing from most of the capture";
    size_t run = 0, best = 0, best_len = 0;
    double level_sum = 0.0;
    for (size_t i = 0; i <= loud.size(); i++) {
        if (i < loud.size()) level_sum += rms(got, loud[i], loud[i] + 160);
        if (i == loud.size() || (i > 0 && loud[i] != loud[i - 1] + 160)) {
            if (i - run > best_len) best = run, best_len = i - run;
            run = i;
        }
    }
    ASSERT_GE(best_len, 20u);
    EXPECT_NEAR(zero_cross_hz(got, loud[best], loud[best] + best_len * 160), 1000.0, 5.0);
    EXPECT_NEAR(level_sum / (double)loud.size(), 16384 / 1.4142, 300.0);
    EXPECT_EQ(core->input_dev->nonzero_seen.load(), 1);
    // The tone's crest is 0.5 of full scale; a block shorter than a period
    // may miss it, but not every block does.
    EXPECT_GT(level, 0.3f);
    EXPECT_LT(level, 0.51f);
    int peak = 0;
    for (int16_t v : got)
        peak = std::max(peak, std::abs((int)v));
    EXPECT_LE(level, (float)peak / 32768.0f + 1e-6f) << "no level above what was captured";
    EXPECT_EQ(core->input_dev->overflow.load(), 0u);
}

// The output device rests from the start; a beep wakes it, and passes come
// every 20 ms until the beep is played, then once a second again. Then it
// rests after RLV_PLAYBACK_REST_MS with nothing to play, not a moment earlier.
TEST_F(AppAudio, OutputWakesForABeepAndRestsAfterSilence) {
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    app_service(core); // what opening asked of the sound server is answered
    const int64_t t = rlv_now_ms();
    EXPECT_FALSE(audio_device_running(core->output_dev));
    EXPECT_EQ(app_next_deadline(core, t), t + 1000);

    app_beep(core, 1);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    EXPECT_EQ(core->output_dev->gate.load(), 1);
    EXPECT_LE(app_next_deadline(core, t), t + 20);
    for (int i = 0; i < 500 && app_audio_active(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(app_audio_active(core)) << "the beep was not played";
    app_service(core);
    const int64_t played = rlv_now_ms();
    EXPECT_GT(app_next_deadline(core, played), played + 20) << "still at the playing pace";

    app_playback_rest_step(core, rlv_now_ms());
    const int64_t q = core->playback_quiet_ms; // the silence started then
    ASSERT_NE(q, 0);
    app_playback_rest_step(core, q + RLV_PLAYBACK_REST_MS - 1);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    app_playback_rest_step(core, q + RLV_PLAYBACK_REST_MS);
    EXPECT_FALSE(audio_device_running(core->output_dev));
}

// A speaker stream the server ends while audio is due (the sink stays) is
// taken for lost and started again on the default, and what was due plays.
TEST_F(AppAudio, ASpeakerStreamEndedByTheServerIsStartedAgainOnTheDefault) {
    make_core();
    ASSERT_EQ(audio_open_output(core), 0);
    app_beep(core, 3);
    ASSERT_TRUE(audio_device_running(core->output_dev));
    LogCapture log;
    int input = -1;
    for (int i = 0; i < 300 && input < 0; i++) {
        app_service(core);
        const std::string listed = command_output("pactl list short sink-inputs");
        if (!listed.empty() && isdigit((unsigned char)listed[0])) input = atoi(listed.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(input, 0) << "the speaker stream never reached the server";
    ASSERT_TRUE(kill_sink_input((uint32_t)input));
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    const bool lost = [&] {
        for (int i = 0; i < 600; i++) {
            app_service(core);
            if (core->notice.code != RLV_NOTICE_NONE) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }();
    ASSERT_TRUE(lost) << "the ended stream went unnoticed";
    EXPECT_EQ(core->notice.code, RLV_NOTICE_SPEAKER_LOST) << notice_text(core);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    // Running again, the beeps play out.
    for (int i = 0; i < 500 && app_audio_active(core); i++) {
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(app_audio_active(core)) << "the beeps were not played after the loss";
    EXPECT_EQ(log.count("Speaker lost: "), 1) << "the device it moved to was taken for lost too";
}

} // namespace
