// QSY against the reflector simulator on 127.0.0.1: what a RequestQsy does
// with each setting, with the lock on, during a transmission, in a burst and
// when it is malformed; the QSY talkgroup being left again; and a station
// asking for a QSY, which moves itself and the other station on its
// talkgroup.
#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/ring.h"
#include "base/clock.h"
#include "core/app_qsy.h"
#include "core/app_tx.h"
#include "link/link.h"
#include "tests/audio/sound_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/support/log_lines.h"
#include "tests/support/notice_text.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct QsySim : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL", "N1OTHER"}), 0);
        for (const char *call : {"N0CAL", "N1OTHER"})
            for (const char *ext : {".crt", ".key"})
                write_text(client_pki.path() + "/" + call + ext,
                           read_text(sim_pki.path() + "/" + call + ext));
        for (const char *call : {"N0CAL", "N1OTHER"})
            chmod((client_pki.path() + "/" + call + ".key").c_str(), 0600);
    }
    // A client on TG 9, monitoring 2600 and 91, logged in and known to the
    // reflector with its selection.
    std::unique_ptr<Client> on_tg9(Sim &sim, const std::string &call = "N0CAL") {
        auto c = std::make_unique<Client>(client_pki.path(), sim.port, call);
        c->cfg.switchable.count = config_parse_tg_list("9, 91", c->cfg.switchable.entries);
        tg_select(&c->core->tg, 9);
        c->connect();
        EXPECT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
        EXPECT_NE(sim.wait_event("tg_monitor", {"\"call\":\"" + call + "\""}), "")
            << sim.all_events();
        return c;
    }
    TempDir sim_pki, client_pki;
};

std::string notice(const Client &c) {
    return notice_text(c.core);
}

std::vector<uint32_t> monitored(const Client &c) {
    const uint32_t *mon = nullptr;
    int n = link_monitored(c.core->link, &mon);
    return std::vector<uint32_t>(mon, mon + n);
}

} // namespace

// What one request does, by setting and lock. `until` is the log line that
// shows the request has been dealt with.
TEST_F(QsySim, OneRequestBySettingAndLock) {
    struct Case {
        const char *name;
        int mode;
        bool locked;
        const char *until;
        uint32_t selected; // afterwards
        uint32_t offer;
        const char *notice; // part of the banner text; "" for none
    };
    const Case cases[] = {
        {"follow", QSY_FOLLOW, false, "QSY to TG 12399 (from TG 9)", 12399, 0,
         "QSY to TG 12399 (from TG 9)"},
        {"ask", QSY_ASK, false, "not followed yet", 9, 12399, "QSY to TG 12399 (from TG 9)"},
        {"ignore", QSY_IGNORE, false, "QSY to TG 12399 (from TG 9) ignored", 9, 0, ""},
        {"lock on", QSY_FOLLOW, true, "talkgroup locked", 9, 12399, "QSY to TG 12399 (from TG 9)"},
        {"ask and lock on", QSY_ASK, true, "talkgroup locked", 9, 12399, "locked"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Sim sim(sim_pki.path());
        ASSERT_GT(sim.port, 0);
        auto c = on_tg9(sim);
        app_set_qsy_mode(c->core, k.mode);
        tg_set_lock(&c->core->tg, k.locked ? 1 : 0);
        LogCapture log;
        sim.cmd("qsy 9 12399");
        ASSERT_TRUE(c->run_until([&] { return log.contains(k.until); }, 5000)) << log.text();
        EXPECT_EQ(c->core->tg.selected, k.selected);
        EXPECT_EQ(app_qsy_offer(c->core, rlv_now_ms()), k.offer);
        if (k.notice[0])
            EXPECT_NE(notice(*c).find(k.notice), std::string::npos) << notice(*c);
        else
            EXPECT_EQ(notice(*c), "");
        // The QSY talkgroup is marked while it is selected; what is
        // configured stays monitored.
        EXPECT_EQ(c->core->tg.qsy_tg, k.selected == 12399 ? 12399u : 0u);
        EXPECT_EQ(monitored(*c), k.locked
                                     ? std::vector<uint32_t>{}
                                     : (k.selected == 12399 ? std::vector<uint32_t>{9, 91, 2600}
                                                            : std::vector<uint32_t>{91, 2600}));
        if (k.selected == 12399) {
            EXPECT_NE(sim.wait_event("select_tg", {"\"call\":\"N0CAL\"", "\"tg\":12399"}), "");
        } else {
            c->run_for(300);
            EXPECT_EQ(sim.count_events("select_tg", {"\"tg\":12399"}), 0);
        }
        // An offer is taken with the banner's "Go to TG 12399", lock or not.
        if (k.offer != 0) {
            EXPECT_EQ(app_qsy_accept(c->core), 0);
            EXPECT_EQ(c->core->tg.selected, 12399u);
            EXPECT_EQ(c->core->tg.qsy_tg, 12399u);
            EXPECT_EQ(app_qsy_offer(c->core, rlv_now_ms()), 0u);
            EXPECT_EQ(notice(*c), "QSY to TG 12399 (from TG 9)");
            EXPECT_NE(sim.wait_event("select_tg", {"\"call\":\"N0CAL\"", "\"tg\":12399"}), "");
        } else {
            EXPECT_EQ(app_qsy_accept(c->core), -1);
        }
    }
}

// Requests that leave the selection alone or count as one.
TEST_F(QsySim, AlreadySelectedMalformedAndBurst) {
    struct Case {
        const char *name;
        std::vector<std::string> commands;
        const char *until;
        uint32_t selected;
        std::vector<uint32_t> never_sent; // SelectTG the reflector must not see
        const char *warning = nullptr;    // the line that refused a request
    };
    const std::string long_body = "006d00003063" + std::string(998 * 2, '0');
    const Case cases[] = {
        {"already selected", {"qsy 9 9"}, "QSY to TG 9: already selected", 9, {}},
        // A body without its talkgroup is logged and skipped; the session
        // goes on and the next request is followed.
        {"malformed, then a good one",
         {"send N0CAL 006d0001", "qsy 9 12399"},
         "QSY to TG 12399 (from TG 9)",
         12399,
         {},
         "ignoring a malformed RequestQsy (4 bytes)"},
        // A body longer than the type and one u32 is as malformed as a short
        // one, whatever its first four bytes say.
        {"one byte too many",
         {"send N0CAL 006d0000306300", "qsy 9 12399"},
         "QSY to TG 12399 (from TG 9)",
         12399,
         {12387},
         "ignoring a malformed RequestQsy (7 bytes)"},
        {"1004 bytes",
         {"send N0CAL " + long_body, "qsy 9 12399"},
         "QSY to TG 12399 (from TG 9)",
         12399,
         {12387},
         "ignoring a malformed RequestQsy (1004 bytes)"},
        {"beyond what a reflector holds",
         {"send N0CAL 006dffffffff", "send N0CAL 006d80000000", "qsy 9 12399"},
         "QSY to TG 12399 (from TG 9)",
         12399,
         {},
         "ignoring a RequestQsy for TG 4294967295 (above 2147483647)"},
        {"burst: only the last counts",
         {"qsy 9 12399", "qsy 9 12400", "qsy 9 12401"},
         "QSY to TG 12401 (from TG 9)",
         12401,
         {12399, 12400}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Sim sim(sim_pki.path());
        ASSERT_GT(sim.port, 0);
        auto c = on_tg9(sim);
        // The simulator writes its events a moment after it acted on them.
        c->run_for(300);
        const int selects_of_9 = sim.count_events("select_tg", {"\"tg\":9,"});
        LogCapture log;
        for (const std::string &cmd : k.commands)
            sim.cmd(cmd);
        ASSERT_TRUE(c->run_until([&] { return log.contains(k.until); }, 5000)) << log.text();
        c->run_for(300);
        EXPECT_EQ(c->core->tg.selected, k.selected);
        EXPECT_TRUE(c->connected());
        EXPECT_EQ(sim.count_events("login"), 1) << "the link stayed up";
        if (k.selected == 9) {
            EXPECT_EQ(sim.count_events("select_tg", {"\"tg\":9,"}), selects_of_9);
            EXPECT_EQ(notice(*c), "");
        } else {
            EXPECT_NE(sim.wait_event("select_tg", {"\"tg\":" + std::to_string(k.selected)}), "");
        }
        for (uint32_t tg : k.never_sent)
            EXPECT_EQ(sim.count_events("select_tg", {"\"tg\":" + std::to_string(tg)}), 0) << tg;
        if (k.warning) {
            EXPECT_TRUE(log.contains(k.warning)) << log.text();
        }
    }
}

// While transmitting, the move waits for the end of the transmission.
TEST_F(QsySim, DuringATransmissionTheMoveFollowsTheEndOfIt) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    auto c = on_tg9(sim);
    // A silent microphone on a private sound server.
    SoundServer server;
    ASSERT_TRUE(server.up()) << "the private PulseAudio did not come up";
    rlv_app *core = c->core;
    core->tx_codec = codec_new();
    core->capture_ring = ring_new(16384);
    rlv_devinfo info;
    core->input_dev =
        audio_device_open(RLV_DIR_INPUT, &info, core->capture_ring, &core->input_level);
    ASSERT_NE(core->input_dev, nullptr);
    core->input_open = 1;
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);

    LogCapture log;
    sim.cmd("qsy 9 12399");
    ASSERT_TRUE(c->run_until([&] { return log.contains("once this transmission ends"); }, 5000))
        << log.text();
    c->run_for(200);
    EXPECT_EQ(core->transmitting.load(), 1) << "a QSY does not cut a transmission";
    EXPECT_EQ(core->tg.selected, 9u);

    app_tx_stop(core, nullptr);
    ASSERT_TRUE(c->run_until([&] { return core->tg.selected == 12399; }, 3000)) << log.text();
    EXPECT_EQ(core->tg.qsy_tg, 12399u);
    EXPECT_NE(notice(*c).find("QSY to TG 12399 (from TG 9)"), std::string::npos);
    const std::string select = sim.wait_event("select_tg", {"\"tg\":12399"});
    ASSERT_NE(select, "");
    // The reflector saw the end of the over on TG 9 before the new selection.
    const std::string end = sim.wait_event("udp_end_of_over", {"\"call\":\"N0CAL\""});
    ASSERT_NE(end, "");
    const std::string events = sim.all_events();
    EXPECT_LT(events.find(end), events.find(select));

    // A waiting move is dropped when the user leaves the talkgroup first.
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    sim.cmd("qsy 12399 4711");
    ASSERT_TRUE(c->run_until([&] { return log.contains("TG 4711 (from TG 12399) once"); }, 5000))
        << log.text();
    tg_select(&core->tg, 91); // ends the transmission
    EXPECT_EQ(core->transmitting.load(), 0);
    ASSERT_TRUE(c->run_until([&] { return log.contains("QSY to TG 4711 dropped"); }, 3000))
        << log.text();
    EXPECT_EQ(core->tg.selected, 91u);
    EXPECT_EQ(sim.count_events("select_tg", {"\"tg\":4711"}), 0);

    // A lock set while the move waits holds: the move is only offered.
    ASSERT_NE(sim.wait_event("select_tg", {"\"tg\":91"}), "");
    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    sim.cmd("qsy 91 4712");
    ASSERT_TRUE(c->run_until([&] { return log.contains("TG 4712 (from TG 91) once"); }, 5000))
        << log.text();
    tg_set_lock(&core->tg, 1);
    app_tx_stop(core, nullptr);
    ASSERT_TRUE(c->run_until([&] { return core->qsy.offer == 4712; }, 3000)) << log.text();
    c->run_for(200);
    EXPECT_EQ(core->tg.selected, 91u);
    EXPECT_NE(notice(*c).find("talkgroup locked, not moving"), std::string::npos) << notice(*c);
    EXPECT_EQ(sim.count_events("select_tg", {"\"tg\":4712"}), 0);
}

// The QSY talkgroup is temporary: whatever moves the selection away from it
// ends its mark, and it is not monitored afterwards.
TEST_F(QsySim, TheQsyTalkgroupIsLeftAgain) {
    struct Case {
        const char *name;
        void (*leave)(Client &);
        uint32_t selected; // afterwards
    };
    const Case cases[] = {
        {"the user selects TG 91", [](Client &c) { tg_select(&c.core->tg, 91); }, 91},
        {"the user mutes it", [](Client &c) { tg_toggle_mute(&c.core->tg, 12399); }, 0},
        // Idle fallback to monitoring only, counted from the move.
        {"nothing is said on it",
         [](Client &c) {
             c.cfg.idle_seconds = 1;
             c.run_until([&] { return c.core->tg.selected == 0; }, 5000);
         },
         0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Sim sim(sim_pki.path());
        ASSERT_GT(sim.port, 0);
        auto c = on_tg9(sim);
        sim.cmd("qsy 9 12399");
        ASSERT_TRUE(c->run_until([&] { return c->core->tg.qsy_tg == 12399; }, 5000));
        k.leave(*c);
        EXPECT_EQ(c->core->tg.selected, k.selected);
        EXPECT_EQ(c->core->tg.qsy_tg, 0u);
        const std::vector<uint32_t> mon = monitored(*c);
        EXPECT_EQ(std::count(mon.begin(), mon.end(), 12399u), 0);
        EXPECT_NE(sim.wait_event("select_tg", {"\"tg\":" + std::to_string(k.selected) + ","}), "");
    }
}

namespace {

// Runs two clients' service passes in turn until `done` or the time-out.
bool run_both(Client &a, Client &b, const std::function<bool()> &done, int timeout_ms) {
    const int64_t end = rlv_now_ms() + timeout_ms;
    while (rlv_now_ms() < end) {
        if (a.run_until(done, 10) || b.run_until(done, 10)) return true;
    }
    return done();
}

} // namespace

// A station that asks (through its control FIFO) moves itself and every
// station on its talkgroup to a free talkgroup of the reflector's range. The
// asker follows its own request even though it only asks about others'.
TEST_F(QsySim, AskingMovesTheAskerAndTheOtherStation) {
    Sim sim(sim_pki.path(), {"--random-qsy-range", "12399:100"});
    ASSERT_GT(sim.port, 0);
    auto a = on_tg9(sim, "N0CAL");
    auto b = on_tg9(sim, "N1OTHER");
    app_set_qsy_mode(a->core, QSY_ASK);
    LogCapture log;
    char line[] = "qsy";
    ctl_line(a->core, line);
    EXPECT_TRUE(log.contains("asked the reflector to move TG 9 to a free talkgroup"));
    ASSERT_TRUE(run_both(
        *a, *b, [&] { return a->core->tg.selected != 9 && b->core->tg.selected != 9; }, 8000))
        << log.text() << sim.all_events();
    const uint32_t tg = a->core->tg.selected;
    EXPECT_EQ(b->core->tg.selected, tg);
    EXPECT_GE(tg, 12399u);
    EXPECT_LE(tg, 12498u);
    EXPECT_EQ(a->core->tg.qsy_tg, tg);
    EXPECT_EQ(b->core->tg.qsy_tg, tg);
    const std::string qsy = sim.wait_event("qsy", {"\"by\":\"N0CAL\""});
    EXPECT_EQ(json_field(qsy, "to"), std::to_string(tg));
    for (const char *call : {"N0CAL", "N1OTHER"})
        EXPECT_NE(sim.wait_event("select_tg", {std::string("\"call\":\"") + call + "\"",
                                               "\"tg\":" + std::to_string(tg)}),
                  "")
            << call;

    // Now the other station asks for a given talkgroup: it moves, and the
    // first one, which asks about others' requests, is offered the move.
    char again[] = "qsy 4711";
    ctl_line(b->core, again);
    ASSERT_TRUE(run_both(
        *a, *b,
        [&] {
            return b->core->tg.selected == 4711 && app_qsy_offer(a->core, rlv_now_ms()) == 4711;
        },
        8000))
        << log.text();
    EXPECT_EQ(a->core->tg.selected, tg);

    // Without a talkgroup nothing is asked.
    tg_select(&a->core->tg, 0);
    EXPECT_EQ(app_request_qsy(a->core, 0), -1);
    EXPECT_TRUE(log.contains("QSY not requested: no talkgroup selected"));
}

// Our own requests reach every station on the talkgroup: a flood of them
// from the FIFO becomes one request, the rest are refused with a line each,
// and a talkgroup no reflector holds is never asked for.
TEST_F(QsySim, OwnRequestsAreLimited) {
    Sim sim(sim_pki.path(), {"--random-qsy-range", "12399:100"});
    ASSERT_GT(sim.port, 0);
    auto a = on_tg9(sim, "N0CAL");
    app_set_qsy_mode(a->core, QSY_ASK);
    LogCapture log;
    for (const char *big : {"qsy 4294967295", "qsy 2147483648"}) {
        char line[40];
        snprintf(line, sizeof line, "%s", big);
        ctl_line(a->core, line);
    }
    EXPECT_TRUE(log.contains("QSY not requested: TG 4294967295 is above 2147483647")) << log.text();
    EXPECT_TRUE(log.contains("QSY not requested: TG 2147483648 is above 2147483647"));
    for (int i = 0; i < 200; i++) {
        char line[] = "qsy 4711";
        ctl_line(a->core, line);
    }
    EXPECT_EQ(count_line(log, "asked the reflector to move TG 9 to TG 4711"), 1) << log.text();
    EXPECT_EQ(
        count_line(log, "QSY not requested: the last request is still waiting for its answer"),
        199);
    ASSERT_TRUE(a->run_until([&] { return a->core->tg.selected == 4711; }, 5000)) << log.text();
    // Answered, but too soon after the last one.
    char back[] = "qsy 12399", again[] = "qsy 12399";
    ctl_line(a->core, back);
    EXPECT_TRUE(log.contains("QSY not requested: one request every 5 s at most")) << log.text();
    a->run_for(300);
    EXPECT_EQ(sim.count_events("qsy_request"), 1) << sim.all_events();
    EXPECT_EQ(sim.count_events("qsy_request", {"\"tg\":4294967295"}), 0);
    // Once the gap has passed, the next one goes out.
    a->run_for(RLV_QSY_REQUEST_GAP_MS);
    ctl_line(a->core, again);
    EXPECT_EQ(count_line(log, "asked the reflector to move TG 4711 to TG 12399"), 1) << log.text();
    ASSERT_TRUE(a->run_until([&] { return a->core->tg.selected == 12399; }, 5000)) << log.text();
    EXPECT_EQ(sim.count_events("qsy_request"), 2) << sim.all_events();
}

// The reflector moves a QSO by itself once it has run long enough.
TEST_F(QsySim, AutoQsyIsFollowed) {
    Sim sim(sim_pki.path(), {"--random-qsy-range", "12399:1", "--auto-qsy-after", "9:1"});
    ASSERT_GT(sim.port, 0);
    auto c = on_tg9(sim);
    sim.cmd("talk 9 DL1SIM 2");
    ASSERT_TRUE(c->run_until([&] { return c->core->tg.selected == 12399; }, 10000))
        << sim.all_events();
    const std::string qsy = sim.wait_event("qsy", {"\"by\":\"auto\""});
    EXPECT_EQ(json_field(qsy, "from"), "9");
    EXPECT_EQ(json_field(qsy, "sent_to"), "[\"N0CAL\"]");
}
