// The core's side of the link: creation with the core, descriptors and
// deadline, the default handlers' log lines, the talkgroups sent after login.
#include "base/clock.h"
#include "core/app.h"
#include "core/app_link.h"
#include "link/link.h"
#include "tests/link/test_support.h"

#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>

struct AppLink : ::testing::Test {
    void SetUp() override {
        config_defaults(&cfg);
        strcpy(cfg.callsign, "N0CAL");
        strcpy(cfg.reflector, "127.0.0.1");
        cfg.port = 1;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", dir.path().c_str());
        cfg.status_file[0] = '\0';
    }
    void TearDown() override { clock_set_fake(0); }
    TempDir dir;
    rlv_config cfg;
};

TEST_F(AppLink, CoreOwnsAnIdleLinkWithItsWakePipe) {
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    ASSERT_NE(core->link, nullptr);
    EXPECT_EQ(app_link_state(core), LINK_IDLE);
    pollfd fds[8];
    ASSERT_EQ(app_wanted_fds(core, fds, 8), 1);
    EXPECT_EQ(fds[0].fd, core->link->wake_rd);
    EXPECT_EQ(fds[0].events, POLLIN);
    int64_t now = rlv_now_ms();
    EXPECT_EQ(app_next_deadline(core, now), now + 1000);
    app_free(core);
}

TEST_F(AppLink, HandlersWriteTheirLines) {
    clock_set_fake(50000);
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    LogCapture log;
    link_fail(core->link, "the reflector closed the connection");
    EXPECT_TRUE(log.contains("[reconnecting] the reflector closed the connection — retrying in 3s"))
        << log.text();
    EXPECT_EQ(app_link_state(core), LINK_WAITING);
    // While waiting the deadline is the retry time.
    EXPECT_EQ(app_next_deadline(core, 50000), 50000 + 1000);
    clock_set_fake(52500);
    EXPECT_EQ(app_next_deadline(core, 52500), 53000);

    core->link->on_node(core, 1, "DL1ABC");
    core->link->on_node(core, 0, "DL1ABC");
    core->link->on_talker_start(core, 2600, "DL1ABC-7");
    core->link->on_talker_stop(core, 2600, "DL1ABC-7");
    core->link->on_state(core, LINK_CONNECTED, nullptr);
    core->link->on_error(core, "Access denied");
    EXPECT_TRUE(log.contains("NODE JOIN     DL1ABC"));
    EXPECT_TRUE(log.contains("NODE LEFT     DL1ABC"));
    EXPECT_TRUE(log.contains("TALKER START  TG 2600   DL1ABC-7"));
    EXPECT_TRUE(log.contains("TALKER STOP   TG 2600   DL1ABC-7"));
    EXPECT_TRUE(log.contains("[connected]"));
    EXPECT_TRUE(log.contains("client id 0, 0 nodes, 127.0.0.1:1"));
    EXPECT_TRUE(log.contains("reflector error: Access denied"));
    EXPECT_STREQ(core->notice, "Access denied");
    app_free(core);
}

TEST_F(AppLink, TalkgroupsForTheNextLoginComeFromTheConfiguration) {
    struct Case {
        uint32_t default_tg;
        const char *switchable, *monitored;
        uint32_t selected;
        std::vector<uint32_t> monitor;
    } cases[] = {
        {0, "2600, 91", "9, 2600", 2600, {9, 91}},
        {91, "2600", "", 91, {2600}},
        {0, "", "", 0, {}},
    };
    for (auto &c : cases) {
        cfg.default_tg = c.default_tg;
        cfg.switchable.count = config_parse_tg_list(c.switchable, cfg.switchable.entries);
        cfg.monitored.count = config_parse_tg_list(c.monitored, cfg.monitored.entries);
        rlv_app *core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        EXPECT_EQ(core->link->reconnect_tg, c.selected);
        std::vector<uint32_t> got(core->link->monitor,
                                  core->link->monitor + core->link->monitor_count);
        EXPECT_EQ(got, c.monitor);
        app_free(core);
    }
}

TEST_F(AppLink, FreeingTheCoreClosesTheLinkAndCancelsItsAttempt) {
    write_self_signed(dir.path(), "N0CAL");
    Listener silent; // completes TCP connects, never answers
    cfg.port = silent.port;
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    app_link_connect(core);
    EXPECT_EQ(app_link_state(core), LINK_CONNECTING);
    app_link_connect(core); // already under way: nothing new
    ASSERT_EQ(silent.accept_within(2000) >= 0, true);
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    app_free(core);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 0.5);
    EXPECT_TRUE(log.contains("[idle] quit"));
}

TEST_F(AppLink, KeyOthersCanReadIsWarnedAboutOnConnect) {
    write_self_signed(dir.path(), "N0CAL");
    const std::string key = dir.file("N0CAL.key");
    struct Case {
        mode_t mode;
        bool warned;
    };
    const Case cases[] = {{0600, false}, {0400, false}, {0640, true}, {0604, true}};
    for (const Case &c : cases) {
        ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        rlv_app *core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        LogCapture log;
        app_link_connect(core);
        const std::string text = "Your private key " + key + " can be read by other users";
        EXPECT_EQ(log.contains(text), c.warned) << std::oct << c.mode << log.text();
        EXPECT_EQ(std::string(core->notice).find(text) == 0, c.warned) << core->notice;
        app_free(core);
    }
}
