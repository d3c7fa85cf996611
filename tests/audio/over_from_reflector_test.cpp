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
#include "tests/audio/pulse_server.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>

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

// While the sound server holds more of the over than the next pass needs,
// the datagrams wait in the socket and one pass takes several: the core
// wakes about every 40 ms instead of at every 20 ms datagram. Nothing runs
// dry for it, and the over is heard whole.
TEST_F(OverFromTheReflector, DatagramsWaitInTheSocketWhileTheServerHoldsEnough) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    client = std::make_unique<Client>(client_pki.path(), sim.port);
    ASSERT_EQ(client->cfg.jitter_ms, 80) << "the default jitter buffer";
    rlv_app *core = client->core;
    ASSERT_EQ(audio_open_output(core), 0);
    client->connect();
    for (int i = 0; i < 2000 && !client->connected(); i++)
        ASSERT_TRUE(one_pass());
    ASSERT_TRUE(client->connected()) << client->state_text();
    ASSERT_NE(sim.wait_event("udp_register", {"N0CAL"}), "");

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
    const uint64_t frames = core->jitter.frames;
    const uint64_t underruns = core->jitter.underruns;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    stop_recorder(recorder);
    recorder = -1;

    EXPECT_GE(frames, 140u);
    EXPECT_GT(unwatched, 0) << "the datagrams woke the core one by one all through the over";
    EXPECT_LT(passes, (int)(frames * 3 / 4)) << frames << " frames";
    EXPECT_EQ(underruns, 0u);
    EXPECT_GE(loud_windows(path) / 100.0, 2.96);
    // After the over the datagrams are watched again: the next over's first
    // one wakes the core at once.
    EXPECT_TRUE(datagrams_watched());
}
