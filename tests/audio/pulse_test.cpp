// The device layer and the core's audio against a real PulseAudio server
// (tests/audio/pulse_server.h).
#include "audio/audio_device.h"
#include "audio/ring.h"
#include "base/clock.h"
#include "base/config.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tx.h"
#include "link/internal/link_record.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/pulse_server.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

TEST_F(PulseServer, PulseAudioIsTheFirstBackendTriedAndListsTheSinkByItsName) {
    LogCapture log;
    ASSERT_EQ(audio_init(), 0);
    EXPECT_TRUE(log.has("audio backend: PulseAudio"));
    EXPECT_STREQ(audio_backend_name(), "PulseAudio");
    rlv_devinfo list[16];
    int n = audio_list_devices(RLV_DIR_OUTPUT, list, 16);
    ASSERT_GE(n, 1);
    bool found = false;
    for (int i = 0; i < n; i++)
        if (std::string(list[i].name) == "Relvane-Test-Sink") {
            found = true;
            EXPECT_STREQ(list[i].id, "rlvtest"); // the server's name for it
            EXPECT_EQ(list[i].is_default, 1);    // the only sink is the default
        }
    EXPECT_TRUE(found);
}

TEST_F(PulseServer, ConfiguredNamesMatchOrFallBackToTheDefaultWithAWarning) {
    struct Case {
        const char *wanted;
        int matched;
        bool warns;
    } cases[] = {
        {"Relvane-Test-Sink", 1, false},
        {"relvane-TEST-sink", 1, false},
        {"test-sink", 1, false},
        {"Default", 0, false},
        {"", 0, false},
        {"usb headset", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wanted);
        LogCapture log;
        rlv_devinfo info;
        EXPECT_EQ(audio_match_device(RLV_DIR_OUTPUT, c.wanted, &info), c.matched);
        EXPECT_STREQ(info.name, "Relvane-Test-Sink");
        EXPECT_STREQ(info.id, c.matched ? "rlvtest" : "");
        const std::string warning = std::string("no output device matches \"") + c.wanted +
                                    "\" — using the system default (Relvane-Test-Sink)";
        EXPECT_EQ(log.has(warning), c.warns);
        EXPECT_EQ(log.count("no output device matches"), c.warns ? 1 : 0);
    }
}

// Received Opus audio played by the core into the sink comes back from the
// sink's monitor as the same tone.
TEST_F(PulseServer, ToneReceivedAndPlayedIsRecordedBackFromTheMonitor) {
    rlv_config cfg;
    config_defaults(&cfg);
    cfg.status_file[0] = '\0';
    cfg.jitter_ms = 100;
    copy_text(cfg.output_device, sizeof cfg.output_device, "test-sink");
    LogCapture log;
    rlv_app *core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    EXPECT_TRUE(
        log.has("audio out: Relvane-Test-Sink (PulseAudio, 16000 Hz, jitter buffer from 100 ms)"));
    // The server knows the stream by the application's name.
    const std::string clients = command_output(pactl + " list clients");
    EXPECT_NE(clients.find("application.name = \"Relvane\""), std::string::npos) << clients;

    const std::string rec = dir_ + "/monitor.raw";
    pid_t recorder = record_monitor("rlvtest.monitor", rec);
    ASSERT_GT(recorder, 0);

    auto packets = tone_packets(1000, 16000, 25);
    ASSERT_EQ(packets.size(), 25u);
    // At the sender's pace, a service pass after each packet.
    uint32_t seq = 0;
    for (auto &p : packets) {
        on_audio_frame(core, p.data(), (int)p.size(), seq++, rlv_now_ms());
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    on_talker_end_audio(core);
    play_until_drained(core);
    EXPECT_EQ(jitter_buffered(&core->jitter), 0u);
    // A sender late on a loaded machine is made up for by time-scaling,
    // a pitch period (at most 10 ms) a frame.
    const uint64_t scaled = core->jitter.expanded + core->jitter.accelerated;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop_recorder(recorder);
    app_free(core);

    std::vector<int16_t> s = read_raw_s16(rec);
    auto span = loud_span(s, 1000);
    ASSERT_GT(span.second, span.first) << "nothing came back from the monitor";
    // Measured in 10 ms windows that carry the tone, so that a moment of
    // silence the server inserts on a busy machine does not count: 25 packets
    // are 500 ms of a 1 kHz tone at the level they were sent with.
    const double expected_rms = 16000 / sqrt(2.0);
    size_t loud_windows = 0;
    std::vector<double> hz;
    double level_sum = 0.0;
    for (size_t w = span.first; w + 160 <= span.second; w += 160) {
        const double r = rms(s, w, w + 160);
        if (r < 0.5 * expected_rms) continue;
        loud_windows++;
        level_sum += r;
        hz.push_back(zero_cross_hz(s, w, w + 160));
    }
    EXPECT_NEAR((double)loud_windows, 50.0, 5.0 + (double)scaled);
    ASSERT_FALSE(hz.empty());
    std::sort(hz.begin(), hz.end());
    EXPECT_NEAR(hz[hz.size() / 2], 1000.0, 20.0);
    EXPECT_NEAR(level_sum / (double)loud_windows, expected_rms, expected_rms * 0.1);
}

// The microphone is a recording stream on the server only while a
// transmission runs, and its first block wakes the core.
TEST_F(PulseServer, MicrophoneStreamExistsOnlyWhileTransmitting) {
    const std::string recordings = pactl + " list short source-outputs";
    rlv_config cfg;
    config_defaults(&cfg);
    cfg.status_file[0] = '\0';
    cfg.default_tg = 91;
    rlv_app *core = app_new(&cfg);
    ASSERT_TRUE(core);
    ASSERT_EQ(audio_open_output(core), 0);
    ASSERT_EQ(audio_open_input(core), 0);
    EXPECT_TRUE(eventually([&] { return output_lines(recordings) == 0; }))
        << "the microphone records while idle";

    // Logged in as far as the transmit checks look.
    core->link->connected = 1;
    core->link->state = LINK_CONNECTED;
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    EXPECT_TRUE(eventually([&] { return output_lines(recordings) == 1; }));
    EXPECT_TRUE(capture_arrives(core)) << "no captured frame woke the core";

    app_tx_stop(core, nullptr);
    EXPECT_TRUE(eventually([&] { return output_lines(recordings) == 0; }))
        << "the microphone still records after the transmission";
    core->link->connected = 0;
    core->link->state = LINK_IDLE;
    app_free(core);
}

class PulseAtRest : public PulseCore {
  protected:
    pid_t recorder = -1;

    void SetUp() override {
        PulseCore::SetUp();
        if (IsSkipped()) return;
        core = app_new(&cfg);
        ASSERT_TRUE(core);
        ASSERT_EQ(audio_open_output(core), 0);
        // A stretch of silence puts the output device at rest: no stream.
        const int64_t t = rlv_now_ms();
        app_playback_rest_step(core, t);
        app_playback_rest_step(core, t + RLV_PLAYBACK_REST_MS);
        ASSERT_FALSE(audio_device_running(core->output_dev));
        ASSERT_TRUE(eventually([&] { return playback_streams() == 0; }));
        recorder = record_monitor("rlvtest.monitor", dir_ + "/rest.raw");
        ASSERT_GT(recorder, 0);
    }
    void TearDown() override {
        stop_recorder(recorder);
        PulseCore::TearDown();
    }
    int playback_streams() { return output_lines(pactl + " list short sink-inputs"); }
    // What the sink played, once the ring is empty.
    std::vector<int16_t> recorded() {
        play_until_drained(core);
        EXPECT_EQ(jitter_buffered(&core->jitter), 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop_recorder(recorder);
        recorder = -1;
        return read_raw_s16(dir_ + "/rest.raw");
    }
    // Frequencies of the 10 ms windows that carry sound, in order.
    static std::vector<double> loud_windows(const std::vector<int16_t> &s) {
        std::vector<double> hz;
        for (size_t w = 0; w + 160 <= s.size(); w += 160)
            if (rms(s, w, w + 160) > 3000) hz.push_back(zero_cross_hz(s, w, w + 160));
        return hz;
    }
};

// The device opens again when the first packet arrives, while the jitter
// buffer prefills: the over is played from its first 20 ms frame. The first
// three frames are a 500 Hz tone and the rest 1 kHz, so a lost first frame
// shows as a shorter 500 Hz start.
TEST_F(PulseAtRest, OverStartingAtRestIsPlayedFromItsFirstFrame) {
    auto packets = tone_packets(500, 16000, 3);
    for (auto &p : tone_packets(1000, 16000, 22))
        packets.push_back(p);
    // At the sender's pace, stepped as the service pass would.
    uint32_t seq = 0;
    for (auto &p : packets) {
        on_audio_frame(core, p.data(), (int)p.size(), seq++, rlv_now_ms());
        app_service(core);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    on_talker_end_audio(core);
    const std::vector<double> hz = loud_windows(recorded());
    // A sender late on a loaded machine is made up for by time-scaling,
    // a pitch period (at most 10 ms) a frame.
    const uint64_t scaled = core->jitter.expanded + core->jitter.accelerated;
    ASSERT_FALSE(hz.empty()) << "nothing was played";
    // 60 ms of 500 Hz at the start: six windows, one of them may be the
    // decoder's onset (or the sound server's first click, read as any tone).
    size_t low = 0;
    for (size_t i = 0; i < hz.size() && i < 10; i++)
        if (hz[i] > 400 && hz[i] < 600) low++;
    std::string seen;
    for (double f : hz)
        seen += std::to_string((int)f) + " ";
    EXPECT_GE(low, 5u) << "the start of the over is missing: " << seen;
    EXPECT_LE(low, 7u);
    EXPECT_NEAR((double)hz.size(), 50.0, 5.0 + (double)scaled);
    // The over played out, passes come once a second again.
    app_service(core);
    EXPECT_EQ(app_next_deadline(core, 1000000), 1000000 + 1000);
}

// A beep while the output device rests wakes it and is heard whole.
TEST_F(PulseAtRest, BeepAtRestIsHeard) {
    app_beep(core, 1);
    EXPECT_TRUE(audio_device_running(core->output_dev));
    const std::vector<double> hz = loud_windows(recorded());
    // 125 ms with 10 ms ramps: about 11 loud windows of 800 Hz. A window of
    // another pitch is a gap or a click inside the beep. The two at the ends
    // are part tone, part the faint ringing the server's resampling leaves
    // around silence, whose crossings count as much as the tone's; the first
    // may also be cut (the stream starts by rewinding the sink, and what the
    // rewind re-renders never reaches a monitor that recorded it already).
    std::string seen;
    for (double f : hz)
        seen += std::to_string((int)f) + " ";
    EXPECT_GE(hz.size(), 10u) << seen;
    EXPECT_LE(hz.size(), 13u) << seen;
    for (size_t i = 1; i + 1 < hz.size(); i++)
        EXPECT_NEAR(hz[i], 800.0, 60.0) << seen;
    // Played out, the cadence falls back to once a second.
    app_service(core);
    EXPECT_EQ(app_next_deadline(core, 1000000), 1000000 + 1000)
        << "jitter state " << (int)core->jitter.state << ", " << ring_buffered(core->playback_ring)
        << " samples in the ring, " << audio_device_queued(core->output_dev) << " with the server";
}

} // namespace
