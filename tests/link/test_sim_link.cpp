// The link against the reflector simulator on 127.0.0.1: login, talkgroups,
// nodes, audio both ways, every way a connection ends with its reason, the
// retry schedule, CA bundle pinning, cancellation, and the reflector's own
// habits (certificate renewal, error then drop, lost UDP registration,
// silence).
#include "base/clock.h"
#include "core/app_link.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/support/notice_text.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// The audio hooks ignore their context pointer, so the counts live at file scope; SetUp sets them
// back to zero for each test.
std::atomic<int> g_audio_frames{0};
std::atomic<int> g_end_of_over{0};

void count_audio(void *, const uint8_t *p, int, uint32_t, int64_t) {
    if (p) g_audio_frames++;
}
void count_end(void *) {
    g_end_of_over++;
}

// Runs a real client against a simulator. A test starts a Sim, makes a Client, lets it run with
// run_until or run_for, and checks the simulator's events against the client's state and log.
// sim_pki holds the reflector's certificates and client_pki only what the client owns, so each
// test starts with no pinned CA bundle.
struct SimLink : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N0CAL", "N1OTHER"}), 0);
        give_client_cert("N0CAL");
        g_audio_frames = 0;
        g_end_of_over = 0;
    }
    void TearDown() override { clock_set_fake(0); }
    void give_client_cert(const std::string &call) {
        write_text(client_pki.path() + "/" + call + ".crt",
                   read_text(sim_pki.path() + "/" + call + ".crt"));
        write_text(client_pki.path() + "/" + call + ".key",
                   read_text(sim_pki.path() + "/" + call + ".key"));
    }
    std::unique_ptr<Client> client(int port) {
        auto c = std::make_unique<Client>(client_pki.path(), port);
        c->core->link->handlers.on_audio = count_audio;
        c->core->link->handlers.on_end_audio = count_end;
        return c;
    }
    // Returns false on a timeout instead of failing, so that the caller can assert and print its
    // own details.
    bool login(Client &c, int timeout_ms = 8000) {
        c.connect();
        return c.run_until([&] { return c.connected(); }, timeout_ms);
    }
    TempDir sim_pki, client_pki;
};

} // namespace

TEST_F(SimLink, FullLoginWithNodeInfoTalkgroupsAndUdpBothWays) {
    Sim sim(sim_pki.path());
    ASSERT_GT(sim.port, 0);
    auto c = client(sim.port);
    LogCapture log;
    ASSERT_TRUE(login(*c)) << c->state_text() << "\n" << sim.all_events();

    // Logged in from the certificate, NodeInfo as JSON the reflector can read.
    EXPECT_NE(sim.wait_event("login", {"\"call\":\"N0CAL\""}), "");
    std::string info = sim.wait_event("node_info", {"\"call\":\"N0CAL\""});
    EXPECT_EQ(json_field(info, "valid_json"), "true") << info;
    EXPECT_EQ(json_field(info, "sysop"), "N0CAL");
    // The quotes inside the place name show that the client escapes the JSON text properly on its
    // way out.
    EXPECT_EQ(json_field(info, "nodeLocation"), "Dresden \"Neustadt\"");
    EXPECT_EQ(json_field(info, "loc"), "JO61ub");
    EXPECT_EQ(json_field(info, "lat"), "51.0543000");
    // The talkgroup to use and the monitor list, right after the login.
    EXPECT_NE(sim.wait_event("select_tg", {"\"tg\":91"}), "");
    EXPECT_EQ(json_field(sim.wait_event("tg_monitor", {"N0CAL"}), "tgs"), "[9,2600]");
    EXPECT_NE(sim.wait_event("udp_register", {"N0CAL"}), "");
    EXPECT_TRUE(log.contains("[connected]"));
    EXPECT_TRUE(log.contains("client id "));
    EXPECT_TRUE(log.contains("logged in, client id "));
    EXPECT_TRUE(c->run_until([&] { return c->core->link->live.udp_seen != 0; }, 3000));
    // The pinned bundle holds the certificates the reflector offered: its
    // bundle and the issuing CA that came with it.
    EXPECT_EQ(read_text(client_pki.path() + "/ca-bundle.crt"),
              read_text(sim_pki.path() + "/ca-bundle.crt") +
                  read_text(sim_pki.path() + "/issuing-ca.crt"));

    // Audio from a station on the selected talkgroup reaches the client.
    sim.cmd("talk 91 DL1SIM 1 tone 800");
    // Waiting for the stop line first means that the over has ended when the start line and the
    // frame count are checked.
    EXPECT_TRUE(c->run_until([&] { return log.contains("TALKER STOP   TG 91     DL1SIM"); }, 5000));
    EXPECT_TRUE(log.contains("TALKER START  TG 91     DL1SIM"));
    EXPECT_GE(g_audio_frames.load(), 40);
    EXPECT_GE(g_end_of_over.load(), 1);
    EXPECT_EQ(c->core->link->stats.lost, 0u);

    // Audio from the client reaches the reflector; our own end of over is
    // acknowledged (103) and reaches the end-of-over hook as well.
    int ends = g_end_of_over.load();
    const uint8_t opus[3] = {0xF8, 0xFF, 0xFE};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(udp_send(c->core->link, UDP_AUDIO, opus, sizeof opus), 0);
    EXPECT_EQ(udp_send(c->core->link, UDP_END_OF_OVER, nullptr, 0), 0);
    // The result is left unread because the check on the counter below decides; ends was taken
    // before sending, so earlier overs do not count.
    c->run_until([&] { return g_end_of_over.load() > ends; }, 3000);
    EXPECT_NE(sim.wait_event("audio", {"\"call\":\"N0CAL\"", "\"count\":5"}), "")
        << sim.all_events();
    EXPECT_GT(g_end_of_over.load(), ends);
}

TEST_F(SimLink, ChallengeLoginAndAReceiveKeyFromTheReflector) {
    Sim sim(sim_pki.path(), {"--auth", "challenge", "--udp-key", "server"});
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c)) << c->state_text();
    std::string resp = sim.wait_event("auth_response");
    EXPECT_EQ(json_field(resp, "response_call"), "N0CAL");
    EXPECT_EQ(json_field(resp, "digest_zero"), "true");
    EXPECT_NE(sim.wait_event("udp_key_sent", {"\"variant\":\"server\""}), "");
    // Datagrams sealed with the reflector's own key open.
    EXPECT_TRUE(c->run_until([&] { return c->core->link->live.udp_seen != 0; }, 3000));
    sim.cmd("talk 91 DL1SIM 1");
    EXPECT_TRUE(c->run_until([&] { return g_audio_frames.load() >= 20; }, 5000));
    EXPECT_EQ(c->core->link->live.bad_auth, 0u);
}

TEST_F(SimLink, ForgedReplayedLostAndReorderedDatagramsAreCounted) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    // The faults are injected only once the reflector's datagrams are arriving, so that the exact
    // counts below cover nothing but them.
    ASSERT_TRUE(c->run_until([&] { return c->core->link->live.udp_seen != 0; }, 3000));
    rlv_link *link = c->core->link;
    sim.cmd("udp forge N0CAL");
    sim.cmd("udp replay N0CAL");
    sim.cmd("udp lose N0CAL 20");
    sim.cmd("udp reorder N0CAL");
    // The lost datagrams need no condition of their own: the gap is made before the reordering, so
    // it has been seen once the late datagram is counted.
    ASSERT_TRUE(c->run_until(
        [&] {
            return link->stats.duplicated >= 1 && link->live.bad_auth >= 1 &&
                   link->stats.reordered >= 1;
        },
        3000))
        << sim.all_events();
    EXPECT_EQ(link->live.bad_auth, 1u);
    EXPECT_EQ(link->stats.duplicated, 1u); // the replay
    // A replay is counted under stats.duplicated here, and live.replayed stays at zero.
    EXPECT_EQ(link->live.replayed, 0u);
    // The gap of 20 counts whole; the reordered pair shows one missing
    // datagram until the late one turns up and is taken.
    EXPECT_EQ(link->stats.reordered, 1u);
    EXPECT_EQ(link->stats.lost, 20u);
    EXPECT_TRUE(c->connected());
}

TEST_F(SimLink, StalledLoginIsCancelledQuickly) {
    Sim sim(sim_pki.path(), {"--stall", "login"});
    auto c = client(sim.port);
    c->connect();
    ASSERT_NE(sim.wait_event("stalled", {"login"}, 5000), "");
    // Gives the attempt time to sit waiting for an answer, so that the close has to interrupt a
    // real wait. The limit of half a second is taken on the steady clock.
    c->run_for(300);
    auto t0 = std::chrono::steady_clock::now();
    link_close(c->core->link, "disconnected by you");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 0.5);
    EXPECT_EQ(c->state_text(), "disconnected by you");
}

TEST_F(SimLink, ClearPhaseSkipsEmptyAndUnknownFramesAndAnswersHeartbeats) {
    // Before CAInfo: an empty frame, a one-byte frame, an unknown type and a
    // heartbeat; the login then goes on as usual.
    Sim sim(sim_pki.path(), {"--pretls", "raw:00000000"
                                         "0000000100"
                                         "000000030063ff"
                                         "000000020001"
                                         "000000020013"});
    // In the raw text 00000003 is the length of a frame, 0063 its type and ff its one field byte;
    // 0x63 is the 99 in the log line checked below.
    auto c = client(sim.port);
    LogCapture log;
    ASSERT_TRUE(login(*c)) << c->state_text() << "\n" << sim.all_events();
    EXPECT_NE(sim.wait_event("heartbeat_rx", {"pre"}), "") << sim.all_events();
    EXPECT_TRUE(log.contains("pre-TLS: ignoring Unknown (99)"));
}

TEST_F(SimLink, ServerInfoWithAnImpossibleNodeCountStillLogsIn) {
    Sim sim(sim_pki.path(), {"--serverinfo", "raw:00000007ffff0003"});
    // The first four bytes are client id 7. ffff then announces 65,535 names, far more than the
    // two remaining bytes can hold, and the client logs in with an empty list instead of failing.
    auto c = client(sim.port);
    LogCapture log;
    ASSERT_TRUE(login(*c)) << c->state_text();
    EXPECT_TRUE(log.contains("logged in, client id 7, 0 nodes online"));
    EXPECT_EQ(c->core->link->live.client_id, 7);
}

TEST_F(SimLink, NodesJoiningAndLeavingAreLoggedAndCounted) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    // The number after login is the base for the comparisons below, so the test does not depend on
    // how many stations the simulator lists.
    int nodes = c->core->link->live.node_count;
    EXPECT_GE(nodes, 1); // the list includes this client
    LogCapture log;
    sim.cmd("join DL9NEW");
    ASSERT_TRUE(c->run_until([&] { return log.contains("NODE JOIN     DL9NEW"); }, 3000));
    EXPECT_EQ(c->core->link->live.node_count, nodes + 1);
    // The names from ServerInfo and the join are kept, as many as counted.
    auto names = [&] {
        std::vector<std::string> out;
        link_nodes(
            c->core->link,
            [](void *ctx, const char *call) {
                static_cast<std::vector<std::string> *>(ctx)->push_back(call);
            },
            &out);
        return out;
    };
    std::vector<std::string> now = names();
    EXPECT_EQ((int)now.size(), nodes + 1);
    EXPECT_NE(std::find(now.begin(), now.end(), "DL9NEW"), now.end());
    EXPECT_NE(std::find(now.begin(), now.end(), "N0CAL"), now.end());
    sim.cmd("leave DL9NEW");
    ASSERT_TRUE(c->run_until([&] { return log.contains("NODE LEFT     DL9NEW"); }, 3000));
    EXPECT_EQ(c->core->link->live.node_count, nodes);
    now = names();
    EXPECT_EQ((int)now.size(), nodes);
    EXPECT_EQ(std::find(now.begin(), now.end(), "DL9NEW"), now.end());
}

TEST_F(SimLink, ErrorAfterLoginIsShownAndEndsTheSessionThenTheLinkComesBack) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    LogCapture log;
    sim.cmd("error N0CAL Heartbeat timeout");
    ASSERT_TRUE(c->run_until([&] { return !c->connected(); }, 3000));
    EXPECT_EQ(notice_text(c->core), "Heartbeat timeout");
    EXPECT_TRUE(log.contains("reflector error: Heartbeat timeout"));
    EXPECT_TRUE(log.contains("[reconnecting] Heartbeat timeout — retrying in 3s"));
    // The retry runs (3 s) and logs in again.
    EXPECT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
    // The simulator's event line may reach the reader a moment after the client.
    c->run_until([&] { return sim.count_events("login", {"N0CAL"}) >= 2; }, 2000);
    EXPECT_EQ(sim.count_events("login", {"N0CAL"}), 2);
}

// A row of the table below. Without a command the simulator's start options must make the attempt
// fail on their own; with one the client logs in first and the command then ends the session.
struct FailureCase {
    const char *name;
    std::vector<std::string> sim_args; // at start
    const char *command;               // after login, or nullptr
    std::string reason;                // "%h" stands for 127.0.0.1
    int retry_s = 3; // a refusal backs off; a connection that ends is tried again soon
};

TEST_F(SimLink, EveryFailureEndsWithItsReasonAndARetry) {
    // In sim_args %p becomes the simulator's certificate directory. The garbage row sends a length
    // of 0xFFFFFFFF, which is refused with the system's text for a message that is too long.
    // N1OTHER comes from the same CA but was issued to a client, so a server showing it must be
    // turned away.
    const FailureCase cases[] = {
        {"downgrade before TLS",
         {"--pretls", "downgrade"},
         nullptr,
         "127.0.0.1 speaks protocol 2.0, this client needs 3.0"},
        {"short downgrade before TLS",
         {"--pretls", "downgrade-short"},
         nullptr,
         "127.0.0.1 speaks protocol 0.0, this client needs 3.0"},
        {"error before TLS", {"--pretls", "error:Go away"}, nullptr, "Go away"},
        {"garbage before TLS",
         {"--pretls", "raw:FFFFFFFF0013"},
         nullptr,
         "no response from 127.0.0.1 (Message too long)"},
        {"short ServerInfo", {"--serverinfo", "raw:0000"}, nullptr, "malformed ServerInfo"},
        {"server presents a client certificate",
         {"--server-cert", "%p/N1OTHER.crt", "--server-key", "%p/N1OTHER.key"},
         nullptr,
         "TLS handshake with 127.0.0.1 failed"},
        {"closed", {}, "close N0CAL", "the reflector closed the connection", 2},
        {"oversized frame", {}, "oversize N0CAL", "the reflector sent an oversized frame"},
        {"downgrade while logged in",
         {},
         "downgrade N0CAL 4 1",
         "reflector wants protocol 4.1, this client only speaks 3.0"},
    };
    // Each row gets a simulator and a client of its own, but client_pki is shared, so a bundle
    // pinned in one row is still there in the next.
    for (const FailureCase &fc : cases) {
        SCOPED_TRACE(fc.name);
        std::vector<std::string> args;
        // The argument is taken by value, so the replacement changes a copy and the table stays as
        // written. One %p per argument is replaced.
        for (std::string a : fc.sim_args) {
            size_t at = a.find("%p");
            if (at != std::string::npos) a.replace(at, 2, sim_pki.path());
            args.push_back(a);
        }
        Sim sim(sim_pki.path(), args);
        ASSERT_GT(sim.port, 0);
        auto c = client(sim.port);
        LogCapture log;
        c->connect();
        if (fc.command) {
            ASSERT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
            sim.cmd(fc.command);
        }
        ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 8000))
            << c->state_text();
        EXPECT_EQ(c->state_text(), fc.reason);
        EXPECT_TRUE(log.contains("[reconnecting] " + fc.reason + " — retrying in " +
                                 std::to_string(fc.retry_s) + "s"))
            << log.text();
    }
}

TEST_F(SimLink, UnreachableReflector) {
    int port = 0;
    {
        // Starting a simulator and letting it go gives a port that was in use a moment ago and has
        // no listener now.
        Sim gone(sim_pki.path());
        port = gone.port;
    }
    auto c = client(port);
    c->connect();
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
    EXPECT_EQ(c->state_text(), "cannot reach 127.0.0.1:" + std::to_string(port));
}

TEST_F(SimLink, RetryDelaysOnAnInjectedClockAndTheResetAfterALogin) {
    Sim sim(sim_pki.path(), {"--pretls", "error:Not now"});
    auto c = client(sim.port);
    // Set before connect(), so that the retry times are reckoned on the fake clock. It moves only
    // by clock_advance, while run_for and run_until still give the client real time to work.
    clock_set_fake(10000000);
    c->connect();
    // Delays in seconds after the first, second and further refusals. 60 stands twice to show that
    // the delay stops growing there.
    const int want[] = {3, 3, 5, 10, 20, 30, 60, 60};
    for (int delay : want) {
        ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
        int64_t now = rlv_now_ms();
        EXPECT_EQ(c->core->link->next_retry_ms - now, delay * 1000);
        EXPECT_EQ(c->state_text(), "Not now");
        // One millisecond early nothing happens; on time a new attempt starts.
        clock_advance(delay * 1000 - 1);
        c->run_for(30);
        EXPECT_EQ(c->state(), LINK_WAITING);
        // For a delay of 5 s the clock has moved 4999 ms by now; this last millisecond makes the
        // attempt due.
        clock_advance(1);
        ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_CONNECTING; }, 2000));
    }
    sim.cmd("set pretls normal");
    ASSERT_TRUE(c->run_until([&] { return c->connected(); }, 8000)) << c->state_text();
    EXPECT_EQ(c->core->link->retry_count, 0);
    // A session that was up and then closed gets the delay RLV_SILENT_RETRY_S, not a step of the
    // table above.
    sim.cmd("close N0CAL");
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 5000));
    EXPECT_EQ(c->core->link->next_retry_ms - rlv_now_ms(), RLV_SILENT_RETRY_S * 1000);
}

TEST_F(SimLink, DisconnectedByYouDoesNotRetry) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    clock_set_fake(20000000);
    LogCapture log;
    link_close(c->core->link, "disconnected by you");
    EXPECT_EQ(c->state(), LINK_IDLE);
    EXPECT_TRUE(log.contains("[idle] disconnected by you"));
    // A proper goodbye, not a dropped line.
    EXPECT_NE(sim.wait_event("disconnect", {"N0CAL", "\"reason\":\"closed by client\""}), "")
        << sim.all_events();
    // 600 s is ten times the longest delay in the retry test, so a planned retry would have run by
    // now.
    clock_advance(600000);
    c->run_for(100);
    EXPECT_EQ(c->state(), LINK_IDLE);
    EXPECT_EQ(sim.count_events("connect"), 1);
    // Reconnect on request works at once.
    link_reconnect_now(c->core->link);
    EXPECT_TRUE(c->run_until([&] { return c->connected(); }, 8000));
}

TEST_F(SimLink, ForeignBundleOfferedLaterIsNotTrusted) {
    // First use pins the reflector's bundle.
    {
        // The braces end this simulator and its client before the second pair starts on the same
        // directories; only the files remain.
        Sim sim(sim_pki.path());
        auto c = client(sim.port);
        ASSERT_TRUE(login(*c));
    }
    std::string pinned = read_text(client_pki.path() + "/ca-bundle.crt");
    // Someone on the path offers another CA's bundle: kept aside, the pinned
    // one stays and still verifies the real reflector.
    TempDir other;
    ASSERT_EQ(sim_make_pki(other.path(), {"X1EVIL"}), 0);
    // The simulator still uses the real certificates and only offers the foreign bundle, so the
    // login itself must succeed against the pinned one.
    Sim sim(sim_pki.path(), {"--ca-bundle", other.path() + "/ca-bundle.crt"});
    auto c = client(sim.port);
    LogCapture log;
    ASSERT_TRUE(login(*c)) << c->state_text();
    EXPECT_EQ(read_text(client_pki.path() + "/ca-bundle.crt"), pinned);
    // Compared as a prefix, because more certificates may follow the bundle in the file, as the
    // issuing CA does after a first login.
    EXPECT_EQ(read_text(client_pki.path() + "/ca-bundle.crt.offered")
                  .rfind(read_text(other.path() + "/ca-bundle.crt"), 0),
              0u);
    EXPECT_TRUE(log.contains("ca-bundle.crt.offered"));
}

TEST_F(SimLink, ImpostorWithItsOwnBundleFailsTheHandshake) {
    // Pinned: the real reflector's CA. The impostor has its own PKI and
    // offers its own bundle; it cannot replace the pin, so TLS fails.
    write_text(client_pki.path() + "/ca-bundle.crt", read_text(sim_pki.path() + "/ca-bundle.crt"));
    TempDir evil;
    ASSERT_EQ(sim_make_pki(evil.path(), {"N0CAL"}), 0);
    Sim sim(evil.path());
    auto c = client(sim.port);
    c->connect();
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 8000));
    EXPECT_EQ(c->state_text(), "TLS handshake with 127.0.0.1 failed");
    EXPECT_EQ(read_text(client_pki.path() + "/ca-bundle.crt"),
              read_text(sim_pki.path() + "/ca-bundle.crt"));
    EXPECT_TRUE(file_exists(client_pki.path() + "/ca-bundle.crt.offered"));
}

TEST_F(SimLink, RenewedIssuingCaUnderTheSameRootIsAccepted) {
    {
        Sim sim(sim_pki.path());
        auto c = client(sim.port);
        ASSERT_TRUE(login(*c));
    }
    // The reflector's bundle now carries a new issuing CA under the root.
    ASSERT_EQ(sim_make_pki(sim_pki.path(), {"N2NEW"}, {"--new-issuing"}), 0);
    // Root first, then the new issuing CA. The root has not changed since the first login, and
    // that is what lets the bundle through. The client keeps the certificate copied in SetUp, from
    // before the renewal.
    std::string renewed =
        read_text(sim_pki.path() + "/root-ca.crt") + read_text(sim_pki.path() + "/issuing-ca.crt");
    write_text(sim_pki.path() + "/renewed-bundle.crt", renewed);
    Sim sim(sim_pki.path(), {"--ca-bundle", sim_pki.path() + "/renewed-bundle.crt"});
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c)) << c->state_text();
    // No file set aside means that the bundle was taken, not merely tolerated; the pinned file
    // must now hold the new issuing CA.
    EXPECT_FALSE(file_exists(client_pki.path() + "/ca-bundle.crt.offered"));
    EXPECT_NE(read_text(client_pki.path() + "/ca-bundle.crt")
                  .find(read_text(sim_pki.path() + "/issuing-ca.crt")),
              std::string::npos);
}

TEST_F(SimLink, StalledHandshakeIsCancelledQuickly) {
    Sim sim(sim_pki.path(), {"--stall", "tls"});
    auto c = client(sim.port);
    c->connect();
    // The event shows that the clear phase has reached its end, so the close below interrupts the
    // handshake and not an earlier step.
    ASSERT_NE(sim.wait_event("start_encryption", {}, 5000), "");
    c->run_for(300);
    auto t0 = std::chrono::steady_clock::now();
    link_close(c->core->link, "quit");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 0.5);
    EXPECT_EQ(c->state(), LINK_IDLE);
}

TEST_F(SimLink, StalledHandshakeGivesUpAfterFifteenSeconds) {
    Sim sim(sim_pki.path(), {"--stall", "tls"});
    auto c = client(sim.port);
    // Measured in real time, so this test takes about fifteen seconds. The window of 14.5 to 17 s
    // leaves room for a slow machine but not for giving up early.
    auto t0 = std::chrono::steady_clock::now();
    c->connect();
    ASSERT_TRUE(c->run_until([&] { return c->state() == LINK_WAITING; }, 20000));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GT(s, 14.5);
    EXPECT_LT(s, 17.0);
    EXPECT_EQ(c->state_text(), "TLS handshake with 127.0.0.1 failed");
}

TEST_F(SimLink, RenewedCertificateIsStoredAndTheLinkIsBackWithinSeconds) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    std::string before = read_text(client_pki.path() + "/N0CAL.crt");
    // The serial number of the first login is kept, because a changed file alone would not show
    // which certificate the link presents afterwards.
    std::string serial1 = json_field(sim.wait_event("login", {"N0CAL"}), "cert_serial");
    LogCapture log;
    sim.cmd("renew N0CAL");
    ASSERT_TRUE(c->run_until(
        [&] { return sim.count_events("login", {"N0CAL"}) == 2 && c->connected(); }, 5000))
        << c->state_text();
    EXPECT_NE(read_text(client_pki.path() + "/N0CAL.crt"), before);
    EXPECT_TRUE(log.contains("stored the renewed client certificate in"));
    std::string second;
    {
        // The second login presented the renewed certificate.
        std::string all = sim.all_events();
        // Cuts the last login event out as one line. If no newline comes before it, begin is npos
        // and begin + 1 wraps to 0; if none follows, the length is larger than the rest and substr
        // stops at the end.
        size_t last = all.rfind("\"event\":\"login\"");
        size_t begin = all.rfind('\n', last);
        second = all.substr(begin + 1, all.find('\n', last) - begin - 1);
    }
    EXPECT_NE(json_field(second, "cert_serial"), serial1);
}

TEST_F(SimLink, LostUdpRegistrationIsResent) {
    Sim sim(sim_pki.path());
    // Given before the client exists, so the datagram dropped is its very first one, the
    // registration.
    sim.cmd("udp drop-rx 1");
    auto c = client(sim.port);
    ASSERT_TRUE(login(*c));
    EXPECT_NE(sim.wait_event("udp_dropped_rx", {}, 3000), "");
    // Answered only after the resend at 3 s.
    ASSERT_TRUE(c->run_until([&] { return c->core->link->live.udp_seen != 0; }, 6000));
    EXPECT_NE(sim.wait_event("udp_register", {"N0CAL"}), "");
    EXPECT_TRUE(c->connected());
}

TEST_F(SimLink, UdpThatNeverArrivesEndsTheSession) {
    Sim sim(sim_pki.path());
    sim.cmd("udp drop-rx all");
    auto c = client(sim.port);
    clock_set_fake(30000000);
    ASSERT_TRUE(login(*c));
    // Resends fall due after 3 and 6 steps and the limit of 10 s after ten; the 50 ms of real time
    // per step let each datagram get out before the clock moves on.
    for (int step = 0; step < 10 && c->connected(); step++) {
        clock_advance(1000);
        c->run_for(50);
    }
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->state_text(), LINK_REASON_UDP_SILENT);
    // The registration (16 bytes with its client id) and its two resends.
    c->run_until([&] { return sim.count_events("udp_dropped_rx", {"\"bytes\":16"}) >= 3; }, 2000);
    // Counting by size leaves out datagrams of other lengths. The wait above is for at least
    // three, and this line then makes sure that there was no fourth.
    EXPECT_EQ(sim.count_events("udp_dropped_rx", {"\"bytes\":16"}), 3);
}

TEST_F(SimLink, SilentReflectorIsNoticedAfterThirtySeconds) {
    Sim sim(sim_pki.path());
    auto c = client(sim.port);
    clock_set_fake(40000000);
    ASSERT_TRUE(login(*c));
    // With UDP answered, its 10 s watchdog cannot end the session before the 30 s one.
    ASSERT_TRUE(c->run_until([&] { return c->core->link->live.udp_seen != 0; }, 3000));
    sim.cmd("silent N0CAL on");
    // The silence must be in force before the clock moves, or a late frame would start the 30 s
    // again.
    ASSERT_NE(sim.wait_event("fault", {"silent"}), "");
    // 29 steps of 1 s must leave the link up, and the thirtieth must end it.
    for (int step = 0; step < 29; step++) {
        clock_advance(1000);
        c->run_for(20);
    }
    EXPECT_TRUE(c->connected());
    clock_advance(1000);
    c->run_for(50);
    EXPECT_FALSE(c->connected());
    EXPECT_EQ(c->state_text(), "the reflector stopped responding");
}
