// Sleep and network changes: the link reconnects at once instead of waiting
// for its silence rule, keeps the talkgroup selection, and a flapping
// network does not turn into a storm of reconnections.
#include "base/clock.h"
#include "core/app.h"
#include "core/app_wake.h"
#include "link/internal/link_record.h"
#include "talkgroups/tg_state.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct Wake : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL"}), 0);
        for (const char *ext : {".crt", ".key"})
            write_text(client_pki.path() + "/N0CAL" + ext,
                       read_text(sim_pki.path() + "/N0CAL" + ext));
    }
    void TearDown() override { clock_set_fake(0); }
    // Logged in with TG 91 selected, as the simulator saw it.
    std::unique_ptr<Client> logged_in_on_91(Sim &sim) {
        auto c = std::make_unique<Client>(client_pki.path(), sim.port);
        c->connect();
        EXPECT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
        tg_select(&c->core->tg, 91);
        EXPECT_NE(sim.wait_event("select_tg", {"\"tg\":91"}), "") << sim.all_events();
        return c;
    }
    TempDir sim_pki, client_pki;
};

TEST_F(Wake, SleepReconnectsInThePassAfterWakingAndSelectsTheTalkgroupAgain) {
    Sim sim(sim_pki.path());
    auto c = logged_in_on_91(sim);
    c->run_for(100);
    const int selected = sim.count_events("select_tg", {"\"tg\":91"});
    LogCapture log;
    clock_add_sleep(3 * 3600 * 1000);
    app_service(c->core);
    // The very next pass drops the old connection and starts over.
    EXPECT_TRUE(log.contains("the computer woke from sleep"));
    EXPECT_TRUE(log.contains("[reconnecting] the computer woke from sleep — reconnecting now"));
    EXPECT_FALSE(c->connected());
    ASSERT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
    EXPECT_EQ(sim.count_events("login"), 2);
    // After the new login the selection is sent again.
    ASSERT_TRUE(
        c->run_until([&] { return sim.count_events("select_tg", {"\"tg\":91"}) == 2; }, 5000))
        << sim.all_events();
    // A short stall of the clocks is not a sleep.
    clock_add_sleep(RLV_SLEEP_NOTICE_MS - 500);
    c->run_for(200);
    EXPECT_EQ(sim.count_events("login"), 2);
}

TEST_F(Wake, NetworkChangesSettleAndAFlappingNetworkReconnectsOnlyNowAndThen) {
    Sim sim(sim_pki.path());
    clock_set_fake(50000000);
    auto c = logged_in_on_91(sim);
    c->run_for(100);
    const int selected = sim.count_events("select_tg", {"\"tg\":91"});
    // Five changes in a second: one reconnection, once they have settled.
    for (int i = 0; i < 5; i++) {
        app_network_changed(c->core, rlv_now_ms());
        clock_advance(200);
        app_service(c->core);
        EXPECT_TRUE(c->connected()) << "reconnected before the changes settled";
    }
    // The core asks for a pass when the changes will have settled.
    EXPECT_LE(app_next_deadline(c->core, rlv_now_ms()), rlv_now_ms() + RLV_NET_SETTLE_MS - 200);
    clock_advance(RLV_NET_SETTLE_MS);
    LogCapture log;
    app_service(c->core);
    EXPECT_TRUE(log.contains("[reconnecting] the network changed — reconnecting now"));
    ASSERT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
    ASSERT_TRUE(c->run_until(
        [&] { return sim.count_events("select_tg", {"\"tg\":91"}) > selected; }, 5000));
    // Another change right away waits for the minimum gap.
    app_network_changed(c->core, rlv_now_ms());
    clock_advance(RLV_NET_SETTLE_MS);
    c->run_for(100);
    EXPECT_EQ(sim.count_events("login"), 2);
    clock_advance(RLV_NET_MIN_GAP_MS);
    ASSERT_TRUE(c->run_until([&] { return sim.count_events("login") == 3; }, 8000));
}

TEST_F(Wake, ALinkTheUserStoppedOrThatWaitsToRetryIsHandledAsSuch) {
    Sim sim(sim_pki.path());
    auto c = logged_in_on_91(sim);
    // Disconnected by the user: waking changes nothing.
    link_close(c->core->link, "disconnected by you");
    clock_add_sleep(60000);
    c->run_for(100);
    EXPECT_EQ(c->state(), LINK_IDLE);
    EXPECT_EQ(sim.count_events("connect"), 1);
    // Waiting to retry: the attempt comes now, and the back-off is kept.
    clock_set_fake(60000000);
    sim.cmd("set pretls error:Not now");
    link_reconnect_now(c->core->link);
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
    const int count = c->core->link->retry_count;
    clock_add_sleep(60000);
    app_service(c->core);
    EXPECT_EQ(c->state(), LINK_CONNECTING);
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
    EXPECT_EQ(c->core->link->retry_count, count + 1);
}

} // namespace
