// The link behind a network that goes away while a station talks: the
// reflector simulator's outage holds every control byte and loses every
// datagram for a few real seconds, while the client's clock is moved through
// the outage as it would be lived. The status line says "connected" only as
// long as the silence rule allows, the link comes back once the network
// does, and the audio with it.
#include "base/clock.h"
#include "core/app.h"
#include "link/internal/link_record.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

std::atomic<int> g_audio_frames{0};

void count_audio(void *, const uint8_t *p, int, uint32_t, int64_t) {
    if (p) g_audio_frames++;
}

std::string status_line(const Client &c) {
    char line[256];
    app_status_line(c.core, line, sizeof line);
    return line;
}

struct Case {
    const char *name;
    int client_seconds;    // how long the outage lasts for the client
    bool leaves_connected; // beyond the 30 s silence rule
};

// Test names and failure messages show the case's name.
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

struct SimOutage : ::testing::TestWithParam<Case> {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL"}), 0);
        for (const char *ext : {".crt", ".key"})
            write_text(client_pki.path() + "/N0CAL" + ext,
                       read_text(sim_pki.path() + "/N0CAL" + ext));
        g_audio_frames = 0;
    }
    void TearDown() override { clock_set_fake(0); }
    TempDir sim_pki, client_pki;
};

} // namespace

TEST_P(SimOutage, ConnectedOnlyWhileTheSilenceRuleAllowsAndBackAfterTheNetwork) {
    const Case &k = GetParam();
    // The reflector speaks on the control connection only when it has news,
    // so the client's last frame is the talker's start.
    Sim sim(sim_pki.path(), {"--hb-idle-ms", "600000"});
    ASSERT_GT(sim.port, 0);
    clock_set_fake(50000000);
    Client c(client_pki.path(), sim.port);
    c.core->link->handlers.on_audio = count_audio;
    c.connect();
    ASSERT_TRUE(c.run_until([&] { return c.connected() && c.core->link->live.udp_seen; }, 8000))
        << c.state_text();
    ASSERT_TRUE(c.run_until([&] { return sim.count_events("select_tg", {"\"tg\":91"}) > 0; }, 5000))
        << sim.all_events();
    sim.cmd("talk 91 DL1SIM 120 tone 800");
    ASSERT_TRUE(c.run_until([&] { return g_audio_frames.load() >= 10; }, 5000));

    // Real seconds for the simulator, long enough for the client to live
    // its fake ones within them.
    sim.cmd(k.client_seconds > 60 ? "impair outage 6" : "impair outage 3");
    ASSERT_TRUE(c.run_until([&] { return sim.count_events("impair_drop") > 0; }, 3000));
    int frames_before = g_audio_frames.load();
    // The outage as the client lives it, a second at a time.
    int lived = 0, left_at = 0;
    for (; lived < k.client_seconds; lived++) {
        clock_advance(1000);
        c.run_for(20);
        if (lived < 29) {
            ASSERT_TRUE(c.connected()) << "left after " << lived + 1 << " s: " << c.state_text();
        }
        if (!c.connected() && !left_at) left_at = lived + 1;
    }
    ASSERT_EQ(sim.count_events("impair_end"), 0) << "the outage ended before the client lived it";
    EXPECT_EQ(g_audio_frames.load(), frames_before) << "audio got through the outage";
    if (k.leaves_connected) {
        EXPECT_FALSE(c.connected());
        EXPECT_LE(left_at, 31);
        if (k.client_seconds == 31) {
            EXPECT_EQ(c.state_text(), "the reflector stopped responding");
            EXPECT_NE(status_line(c).find("conn=reconnecting"), std::string::npos)
                << status_line(c);
        } else {
            // Trying again all along: an attempt waits for an answer.
            EXPECT_EQ(status_line(c).find("conn=connected"), std::string::npos) << status_line(c);
        }
    } else {
        EXPECT_TRUE(c.connected());
        EXPECT_NE(status_line(c).find("conn=connected"), std::string::npos) << status_line(c);
    }

    // The network comes back. Whatever the outage's length, the link tries
    // again every 2 s while nothing answers: the over is heard again within
    // 3 s of the network's return (at most one such wait, and the login).
    ASSERT_TRUE(c.run_until([&] { return sim.count_events("impair_end") > 0; }, 8000));
    const auto back = std::chrono::steady_clock::now();
    if (k.leaves_connected) {
        // The reflector sees the old connection close once the network is
        // back; the next attempt is due within the silent retry's pace.
        ASSERT_NE(sim.wait_event("disconnect", {"\"call\":\"N0CAL\""}, 5000), "");
        clock_advance(RLV_SILENT_RETRY_S * 1000);
        ASSERT_TRUE(c.run_until([&] { return c.connected(); }, 8000)) << c.state_text();
        // The simulator writes its event a moment after it answered.
        EXPECT_TRUE(c.run_until(
            [&] { return sim.count_events("login", {"\"call\":\"N0CAL\""}) == 2; }, 3000))
            << sim.count_events("login", {"\"call\":\"N0CAL\""});
    }
    EXPECT_TRUE(c.run_until([&] { return g_audio_frames.load() > frames_before + 10; }, 5000))
        << "no audio after the outage";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - back)
                          .count();
    std::printf("[ outage   ] %s: audio back %lld ms after the network\n", k.name, (long long)took);
    EXPECT_LT(took, 3000);
    EXPECT_TRUE(c.connected());
    EXPECT_NE(status_line(c).find("conn=connected"), std::string::npos);
    if (!k.leaves_connected) {
        EXPECT_EQ(sim.count_events("login", {"\"call\":\"N0CAL\""}), 1) << "reconnected needlessly";
    }
}

INSTANTIATE_TEST_SUITE_P(Outages, SimOutage,
                         ::testing::Values(Case{"WithinTheRule", 20, false},
                                           Case{"BeyondTheRule", 31, true}, Case{"Long", 90, true}),
                         [](const ::testing::TestParamInfo<Case> &i) { return i.param.name; });
