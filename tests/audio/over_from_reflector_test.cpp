// An over from the reflector simulator on 127.0.0.1 through the whole
// receive path (UDP socket, jitter buffer, the private sound server), the
// core driven the way the window drives it: a wait on the descriptors it
// wants watched until its own deadline, then a pass.
#include "audio/jitter.h"
#include "base/clock.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "link/internal/link_record.h"
#include "tests/audio/audio_test_util.h"
#include "tests/audio/pulse_server.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

namespace {

class OverFromTheReflector : public PulseServer {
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
    // Waits as the window's loop does, then runs one pass; false when the
    // wait failed.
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
    // A client with its speaker open, logged in to `sim` with its UDP
    // channel registered.
    void log_in(Sim &sim) {
        ASSERT_GT(sim.port, 0);
        client = std::make_unique<Client>(client_pki.path(), sim.port);
        ASSERT_EQ(audio_open_output(client->core), 0);
        client->connect();
        for (int i = 0; i < 2000 && !client->connected(); i++)
            ASSERT_TRUE(one_pass());
        ASSERT_TRUE(client->connected()) << client->state_text();
        ASSERT_NE(sim.wait_event("udp_register", {"N0CAL"}), "");
    }
    // The UDP socket is among the descriptors the loop watches.
    bool datagrams_watched() const {
        pollfd fds[16];
        const int n = app_wanted_fds(client->core, fds, 16);
        const int udp = client->core->link->live.udp_fd;
        for (int i = 0; i < n; i++)
            if (fds[i].fd == udp) return true;
        return false;
    }

    TempDir sim_pki, client_pki;
    std::unique_ptr<Client> client;
    pid_t recorder = -1;
};

} // namespace

// Overs from the reflector through a bad network between it and the client
// (the simulator's seeded impairment, one way): datagrams that overtake each
// other or come twice cost nothing, and a fifth of them lost with jitter on
// top leaves at most one gap, the lost ones rebuilt from the FEC of the next
// or concealed.
TEST_F(OverFromTheReflector, BadNetworksAreHeardWhole) {
    Sim sim(sim_pki.path());
    ASSERT_NO_FATAL_FAILURE(log_in(sim));
    rlv_app *core = client->core;
    ASSERT_TRUE(datagrams_watched());

    struct Case {
        const char *name;
        std::vector<std::string> impair;
        bool lossy;
    } cases[] = {
        {"reordered", {"down delay 0 60", "down reorder 10 60"}, false},
        {"copies", {"down dup 10"}, false},
        {"loss 20 % and jitter 50 ms", {"down loss 20", "down delay 0 50"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        sim.cmd("impair off");
        sim.cmd("impair seed 7");
        for (const std::string &w : c.impair)
            sim.cmd("impair " + w);
        const rlv_jitter before = core->jitter;
        const std::string path = dir_ + "/over.raw";
        recorder = record_monitor("rlvtest.monitor", path);
        sim.cmd("talk 91 DL1SIM 3 tone 1000");
        bool began = false;
        const int64_t give_up = rlv_now_ms() + 9000;
        while (rlv_now_ms() < give_up) {
            ASSERT_TRUE(one_pass());
            const rlv_jitter &j = core->jitter;
            if (j.state != RLV_JITTER_IDLE)
                began = true;
            else if (began)
                break;
        }
        ASSERT_TRUE(began) << sim.all_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        stop_recorder(recorder);
        recorder = -1;
        const rlv_jitter &j = core->jitter;
        const uint64_t concealed = j.concealed - before.concealed;
        const uint64_t recovered = j.recovered - before.recovered;
        std::printf("[ network  ] %s: %llu frames, %llu rebuilt, %llu concealed, %llu late, "
                    "%llu twice, delay %d ms\n",
                    c.name, (unsigned long long)(j.frames - before.frames),
                    (unsigned long long)recovered, (unsigned long long)concealed,
                    (unsigned long long)(j.late - before.late),
                    (unsigned long long)(j.duplicates - before.duplicates), jitter_delay_ms(&j));
        const std::vector<int16_t> pcm = read_raw_s16(path);
        // 20 ms windows: heard while they hold the tone at all (a frame made
        // up after a loss may come out well below the tone's level), a gap
        // when they do not, between the first and the last that does.
        std::vector<bool> heard;
        for (size_t w = 0; w + 320 <= pcm.size(); w += 320)
            heard.push_back(rms(pcm, w, w + 320) > 300);
        const auto first = std::find(heard.begin(), heard.end(), true);
        const auto last = std::find(heard.rbegin(), heard.rend(), true).base();
        const int gaps = first < last ? (int)std::count(first, last, false) : 0;
        const double heard_s = std::count(heard.begin(), heard.end(), true) * 0.02;
        // A busy machine may let the sound server run dry for a frame or
        // two whatever the network does; what the network did is in the
        // counters below.
        EXPECT_LE(gaps, 3);
        EXPECT_GE(heard_s, 3.0 * 0.98);
        if (c.lossy) {
            EXPECT_GT(recovered, 0u) << "the next packet's FEC";
        } else {
            EXPECT_EQ(concealed, 0u) << "nothing was lost";
            EXPECT_EQ(recovered, 0u);
            EXPECT_EQ(j.late, before.late);
            EXPECT_GE(loud_windows(path) / 100.0, 2.96);
        }
    }
    EXPECT_GT(client->core->link->stats.duplicated, 0u) << "the copies were left out";
    EXPECT_GT(client->core->link->stats.reordered, 0u);
}

// While the sound server holds more of the over than the next pass needs,
// the datagrams wait in the socket and one pass takes several: the core
// wakes about every 40 ms instead of at every 20 ms datagram. Their arrival
// times come from the kernel, so the wait does not read as network jitter:
// the delay stays where a clean network puts it, and the over is heard whole.
TEST_F(OverFromTheReflector, DatagramsWaitInTheSocketWhileTheServerHoldsEnough) {
    Sim sim(sim_pki.path());
    ASSERT_NO_FATAL_FAILURE(log_in(sim));
    rlv_app *core = client->core;

    const std::string path = dir_ + "/over.raw";
    recorder = record_monitor("rlvtest.monitor", path);
    sim.cmd("talk 91 DL1SIM 3 tone 1000");
    // Passes while the over's datagrams flow: from the first one played to
    // the end of the over.
    int passes = 0, unwatched = 0;
    bool began = false;
    const int64_t give_up = rlv_now_ms() + 8000;
    while (rlv_now_ms() < give_up) {
        ASSERT_TRUE(one_pass());
        const rlv_jitter &j = core->jitter;
        const bool flowing = j.state == RLV_JITTER_PLAYING && j.last_packet_ms != 0;
        if (flowing) {
            began = true;
            passes++;
            if (!datagrams_watched()) unwatched++;
        } else if (began && j.state == RLV_JITTER_IDLE) {
            break;
        }
    }
    ASSERT_TRUE(began) << sim.all_events();
    const rlv_jitter j = core->jitter;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop_recorder(recorder);
    recorder = -1;

    EXPECT_GE(j.frames, 140u);
    EXPECT_GT(unwatched, 0) << "the datagrams woke the core one by one all through the over";
    EXPECT_LT(passes, (int)(j.frames * 3 / 4)) << j.frames << " frames";
    EXPECT_EQ(j.late, 0u) << "a datagram that waited in the socket is not late";
    EXPECT_LE(j.underruns, 1u);
    EXPECT_GE(loud_windows(path) / 100.0, 2.96);
    // After the over the datagrams are watched again: the next over's first
    // one wakes the core at once.
    EXPECT_TRUE(datagrams_watched());
}
