// Overs from the reflector simulator played again: three overs on two
// talkgroups, then replays asked for on the control FIFO, heard at the
// private sound server's monitor. Overs are told apart by their tone; each
// replay must be the right one, whole and without gaps, live audio must cut
// a replay short, and nothing of a replay may reach the reflector.
#include "audio/jitter.h"
#include "base/clock.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "core/app_replay.h"
#include "core/ctl_fifo.h"
#include "link/internal/link_record.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/pulse_server.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

// What a recording holds: seconds of tone (20 ms windows loud enough), the
// gaps between its first and last loud window, and the tone's frequency in
// the loud part, first and last second apart.
struct Heard {
    double seconds = 0;
    int gaps = 0;
    double first_hz = 0, last_hz = 0;
};

Heard measure(const std::string &path) {
    const std::vector<int16_t> pcm = read_raw_s16(path);
    std::vector<bool> loud;
    for (size_t w = 0; w + 320 <= pcm.size(); w += 320)
        loud.push_back(rms(pcm, w, w + 320) > 300);
    Heard h;
    const auto first = std::find(loud.begin(), loud.end(), true);
    if (first == loud.end()) return h;
    const auto last = std::find(loud.rbegin(), loud.rend(), true).base();
    h.gaps = (int)std::count(first, last, false);
    h.seconds = std::count(loud.begin(), loud.end(), true) * 0.02;
    const size_t a = (size_t)(first - loud.begin()) * 320, b = (size_t)(last - loud.begin()) * 320;
    // 0.4 s inside each end, clear of the fades.
    if (b > a + 16000) {
        h.first_hz = zero_cross_hz(pcm, a + 3200, a + 9600);
        h.last_hz = zero_cross_hz(pcm, b - 9600, b - 3200);
    }
    return h;
}

class Replay : public PulseServer {
  protected:
    void SetUp() override {
        PulseServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL", "DL1SIM"}), 0);
        sim_copy_client_pki(sim_pki.path(), client_pki.path());
    }
    void TearDown() override {
        stop_recorder(recorder);
        client.reset(); // before the sound system goes down
        PulseServer::TearDown();
    }
    // Waits as the window's loop does (on the core's descriptors until its
    // own deadline), then runs one pass.
    bool one_pass() {
        pollfd fds[16];
        const int n = app_wanted_fds(client->core, fds, 16);
        const int64_t now = rlv_now_ms();
        const int64_t wait =
            std::clamp<int64_t>(app_next_deadline(client->core, now) - now, 0, 1000);
        if (poll(fds, (nfds_t)n, (int)wait) < 0) return false;
        app_service(client->core);
        return true;
    }
    // Passes until something played and the receive side is idle again
    // (no replay feeding, nothing buffered, the server's share included),
    // then 700 ms for the server to finish.
    void play_through(int limit_ms = 12000) {
        rlv_app *core = client->core;
        bool began = false;
        const int64_t give_up = rlv_now_ms() + limit_ms;
        while (rlv_now_ms() < give_up) {
            ASSERT_TRUE(one_pass());
            const bool busy = core->jitter.state != RLV_JITTER_IDLE || app_replay_active(core) ||
                              jitter_buffered(&core->jitter) > 0;
            if (busy)
                began = true;
            else if (began)
                break;
        }
        ASSERT_TRUE(began);
        const int64_t until = rlv_now_ms() + 700;
        while (rlv_now_ms() < until)
            ASSERT_TRUE(one_pass());
    }
    void ctl(const char *text) {
        char line[128];
        snprintf(line, sizeof line, "%s", text);
        ctl_line(client->core, line);
    }
    std::string start_recording(const char *name) {
        // What played before is over at the monitor too.
        const int64_t until = rlv_now_ms() + 1500;
        while (rlv_now_ms() < until)
            EXPECT_TRUE(one_pass());
        const std::string path = dir_ + "/" + name + ".raw";
        recorder = record_monitor("rlvtest.monitor", path);
        // parecord needs a moment before it hears anything.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return path;
    }
    Heard stop_recording(const std::string &path) {
        stop_recorder(recorder);
        recorder = -1;
        return measure(path);
    }

    TempDir sim_pki, client_pki;
    std::unique_ptr<Client> client;
    pid_t recorder = -1;
};

} // namespace

TEST_F(Replay, TheRightOverIsHeardWholeAndLiveAudioWins) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    client = std::make_unique<Client>(client_pki.path(), sim.port);
    rlv_app *core = client->core;
    ASSERT_EQ(audio_open_output(core), 0);
    client->connect();
    for (int i = 0; i < 2000 && !client->connected(); i++)
        ASSERT_TRUE(one_pass());
    ASSERT_TRUE(client->connected()) << client->state_text();
    ASSERT_NE(sim.wait_event("udp_register", {"N0CAL"}), "");
    LogCapture log;

    // Three overs on two talkgroups, each its own tone and length.
    struct Sent {
        uint32_t tg;
        const char *call;
        int seconds;
        int hz;
    } sent[] = {{91, "DL1SIM", 2, 600}, {91, "DL2SIM-P", 3, 900}, {262, "DL3SIM", 4, 1300}};
    for (const Sent &s : sent) {
        char line[64];
        snprintf(line, sizeof line, "tg %u", s.tg);
        ctl(line);
        const std::string tg_field = "\"tg\":" + std::to_string(s.tg);
        const int64_t give_up = rlv_now_ms() + 3000;
        while (sim.count_events("select_tg", {"N0CAL", tg_field}) == 0 && rlv_now_ms() < give_up)
            ASSERT_TRUE(one_pass());
        ASSERT_GT(sim.count_events("select_tg", {"N0CAL", tg_field}), 0) << sim.all_events();
        char talk[96];
        snprintf(talk, sizeof talk, "talk %u %s %d tone %d", s.tg, s.call, s.seconds, s.hz);
        sim.cmd(talk);
        play_through();
        ASSERT_NE(sim.wait_event("talker_stop", {s.call}), "") << sim.all_events();
    }
    ASSERT_EQ(core->replay->store.overs.size(), 3u);

    struct Case {
        const char *command;
        int want; // index into sent
    } cases[] = {{"replay", 2}, {"replay dl2sim", 1}, {"replay DL1SIM-M", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        const Sent &s = sent[c.want];
        const std::string path = start_recording(("replay-" + std::to_string(c.want)).c_str());
        ctl(c.command);
        ASSERT_TRUE(app_replay_active(core));
        char label[96];
        app_replay_label(core, label, sizeof label);
        EXPECT_NE(std::string(label).find(std::string("Replay: ") + s.call + " on TG " +
                                          std::to_string(s.tg) + ", "),
                  std::string::npos)
            << label;
        play_through();
        const Heard h = stop_recording(path);
        std::printf("[ replay   ] %s: %.2f s heard of %d s sent, %d gaps, %.0f Hz\n", c.command,
                    h.seconds, s.seconds, h.gaps, h.first_hz);
        EXPECT_NEAR(h.seconds, s.seconds, 0.12);
        EXPECT_EQ(h.gaps, 0);
        EXPECT_NEAR(h.first_hz, s.hz, s.hz * 0.03);
        EXPECT_NEAR(h.last_hz, s.hz, s.hz * 0.03);
    }

    // Nothing to play for a station not heard: refused, nothing plays.
    ctl("replay G4ZZZ");
    EXPECT_FALSE(app_replay_active(core));
    EXPECT_TRUE(log.has("replay: nothing to play, no over from G4ZZZ kept"));

    // A live over on the selected talkgroup (262) cuts the 3 s replay short.
    {
        const std::string path = start_recording("interrupted");
        ctl("replay DL2SIM");
        ASSERT_TRUE(app_replay_active(core));
        const int64_t until = rlv_now_ms() + 1000;
        while (rlv_now_ms() < until)
            ASSERT_TRUE(one_pass());
        ASSERT_TRUE(app_replay_active(core));
        sim.cmd("talk 262 DL4SIM 2 tone 1800");
        play_through();
        const Heard h = stop_recording(path);
        std::printf("[ replay   ] interrupted: %.2f s heard, %.0f Hz first, %.0f Hz last\n",
                    h.seconds, h.first_hz, h.last_hz);
        EXPECT_TRUE(log.has("replay: stopped (a live over started)") ||
                    log.has("replay: stopped (live audio)"));
        EXPECT_NEAR(h.first_hz, 900, 27);
        EXPECT_NEAR(h.last_hz, 1800, 54);
        // About a second of the replay, then the live over whole.
        EXPECT_LT(h.seconds, 1.5 + 2.0);
        EXPECT_GT(h.seconds, 2.0);
        ASSERT_NE(sim.wait_event("talker_stop", {"DL4SIM"}), "");
    }
    // The live over is kept as well.
    const rlv_over *last = over_store_last(&core->replay->store, "");
    ASSERT_NE(last, nullptr);
    EXPECT_STREQ(last->call, "DL4SIM");

    // The client never sent audio: nothing of the replays reached the
    // reflector.
    sim.cmd("status");
    ASSERT_NE(sim.wait_event("status_end"), "");
    EXPECT_EQ(sim.count_events("audio", {"\"call\":\"N0CAL\""}), 0) << sim.all_events();
    EXPECT_EQ(sim.count_events("talker_start", {"\"call\":\"N0CAL\""}), 0);
}
