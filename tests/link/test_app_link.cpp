// The core's side of the link: creation with the core, descriptors and
// deadline, the default handlers' log lines, the talkgroups sent after login.
#include "base/clock.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "core/app_wake.h"
#include "core/ctl_fifo.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "link/link.h"
#include "tests/audio/sound_server.h"
#include "tests/link/test_support.h"
#include "tests/support/notice_text.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The tests create the core themselves, after adjusting cfg, because app_new already derives link
// settings such as the talkgroups from it. The PKI directory is a temporary one and starts without
// a key or certificate.
struct AppLink : ::testing::Test {
    void SetUp() override {
        config_defaults(&cfg);
        strcpy(cfg.callsign, "N0CAL");
        strcpy(cfg.reflector, "127.0.0.1");
        cfg.port = 1;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", dir.path().c_str());
        cfg.status_file[0] = '\0';
    }
    // Runs after a failed assertion too, so a time faked by one test does not carry over into the
    // next.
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
    // The link's wake-up pipe, then the network-change socket.
    ASSERT_EQ(app_wanted_fds(core, fds, 8), app_wake_fd(core) >= 0 ? 2 : 1);
    // The link's pipe has to be at index 0, whether or not the second descriptor exists.
    EXPECT_EQ(fds[0].fd, core->link->wake_rd);
    EXPECT_EQ(fds[0].events, POLLIN);
    int64_t now = rlv_now_ms();
    // With nothing scheduled on the idle link, the core still asks to be woken after one second.
    EXPECT_EQ(app_next_deadline(core, now), now + 1000);
    app_free(core);
}

// link_fail goes through the real failure path; the other handlers are then called directly, as
// the link would call them, so no reflector is needed.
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
    // The retry is due at 50000 + 3000 = 53000. At 50000 that lies beyond the one-second limit, so
    // the deadline was 51000; at 52500 it is only 500 ms away and is returned itself.
    clock_set_fake(52500);
    EXPECT_EQ(app_next_deadline(core, 52500), 53000);

    // The second argument tells joining (1) from leaving (0).
    core->link->handlers.on_node(core, 1, "DL1ABC");
    core->link->handlers.on_node(core, 0, "DL1ABC");
    core->link->handlers.on_talker_start(core, 2600, "DL1ABC-7");
    core->link->handlers.on_talker_stop(core, 2600, "DL1ABC-7");
    // No login has taken place, which is why the connected line below reports client id 0 and 0
    // nodes.
    core->link->handlers.on_state(core, LINK_CONNECTED, nullptr);
    core->link->handlers.on_error(core, "Access denied");
    EXPECT_TRUE(log.contains("NODE JOIN     DL1ABC"));
    EXPECT_TRUE(log.contains("NODE LEFT     DL1ABC"));
    EXPECT_TRUE(log.contains("TALKER START  TG 2600   DL1ABC-7"));
    EXPECT_TRUE(log.contains("TALKER STOP   TG 2600   DL1ABC-7"));
    EXPECT_TRUE(log.contains("[connected]"));
    EXPECT_TRUE(log.contains("client id 0, 0 nodes, 127.0.0.1:1"));
    EXPECT_TRUE(log.contains("reflector error: Access denied"));
    // The log line carries a prefix, while the notice holds the bare text.
    EXPECT_EQ(notice_text(core), "Access denied");
    app_free(core);
}

// In the first case there is no default, so 2600, the head of the switchable list, is selected; 91
// and 9 are left to monitor, and 2600 is not repeated there although both lists name it. In the
// second the default 91 wins and the switchable 2600 is monitored instead.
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

// The listener never answers, so the attempt is still waiting when the core is freed. Freeing must
// cancel that wait within half a second rather than sit out a timeout.
TEST_F(AppLink, FreeingTheCoreClosesTheLinkAndCancelsItsAttempt) {
    write_self_signed(dir.path(), "N0CAL");
    Listener silent; // completes TCP connects, never answers
    cfg.port = silent.port;
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    app_link_connect(core);
    EXPECT_EQ(app_link_state(core), LINK_CONNECTING);
    app_link_connect(core); // already under way: nothing new
    // Makes sure the TCP connection has really been made, so that the cancel below meets an
    // attempt in progress.
    ASSERT_EQ(silent.accept_within(2000) >= 0, true);
    LogCapture log;
    auto t0 = std::chrono::steady_clock::now();
    app_free(core);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 0.5);
    EXPECT_TRUE(log.contains("[idle] quit"));
}

// A read bit for the group or for others triggers the warning. It is looked for right after
// app_link_connect, with no service pass between, so it has to be given during that call.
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
        // A new core for each mode, so a notice from the case before cannot be mistaken for this
        // one.
        rlv_app *core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        LogCapture log;
        app_link_connect(core);
        const std::string text = "Your private key " + key + " can be read by other users";
        EXPECT_EQ(log.contains(text), c.warned) << std::oct << c.mode << log.text();
        EXPECT_EQ(notice_text(core).find(text) == 0, c.warned) << notice_text(core);
        app_free(core);
    }
}

// A reflector that floods sealed audio with gaps (each datagram asks for
// concealment as well) while the control pipe is used: the pass stays short
// enough that "status" and "quit" are served at once.
TEST_F(AppLink, AudioFloodKeepsTheControlPipeResponsive) {
    SoundServer server;
    ASSERT_TRUE(server.up()) << "the private PulseAudio did not come up";
    TlsPair tls;
    ASSERT_TRUE(tls.ok);
    cfg.log_file[0] = '\0';
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    ASSERT_EQ(audio_open_output(core), 0);
    const std::string fifo = dir.file("ctl");
    ASSERT_EQ(ctl_open(core, fifo.c_str()), 0);

    // Hand the link a live connection, as the attempt would.
    rlv_link *link = core->link;
    // A reference into the link, so the fields set below are the ones the service pass works on.
    rlv_conn &c = link->live;
    sockaddr_in link_addr{};
    int refl = live_conn_on_loopback(&c, tls, &link_addr, 0);
    int64_t now = rlv_now_ms();
    c.handover_ms = c.last_frame_ms = now;
    c.udp_seen = 1;
    link->connected = 1;
    link->state = LINK_CONNECTED;
    // Both heartbeats are put 60 s off, beyond the 10 s the loop below can last, so none falls due
    // during the measurement.
    link->next_tcp_hb_ms = now + 60000;
    link->next_udp_hb_ms = now + 60000;

    // About 40,000 datagrams a second for 1.5 s, every one after a gap of 8.
    std::atomic<bool> stop{false};
    std::atomic<long> sent{0};
    std::thread flood([&] {
        rlv_udp_key k{};
        // Only the raw prefix and key bytes are copied; the thread seals with a key object of its
        // own, and its client id stays 0 as in datagrams from the reflector.
        memcpy(k.nonce_prefix, c.tx_key.nonce_prefix, 6);
        memcpy(k.key, c.tx_key.key, 16);
        k.started = 1;
        // Four header bytes, the last of them the payload length 40, and then 40 payload bytes:
        // the 44 bytes sealed below.
        uint8_t plain[64] = {0, 101, 0, 40};
        for (int i = 4; i < 44; i++)
            plain[i] = (uint8_t)(i * 37);
        uint8_t d[128];
        auto start = std::chrono::steady_clock::now();
        for (long i = 0; !stop && i < 60000; i++) {
            k.counter += 9;
            int n = udp_seal(&k, plain, 44, d, sizeof d);
            sendto(refl, d, (size_t)n, 0, (sockaddr *)&link_addr, sizeof link_addr);
            sent++;
            // Due times count from the fixed start, 25 microseconds apart, so a late thread
            // catches up instead of lowering the rate. 60,000 of them make 1.5 s.
            auto due = start + std::chrono::microseconds(i * 25);
            if (std::chrono::steady_clock::now() < due) std::this_thread::sleep_until(due);
        }
        udp_key_clear(&k);
    });

    LogCapture log(LOG_INFO);
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    auto ms_since = [](clock::time_point t) {
        return std::chrono::duration<double, std::milli>(clock::now() - t).count();
    };
    clock::time_point status_sent{}, quit_sent{};
    // A value of -1 means not measured yet; the checks after the loop rely on it.
    double status_ms = -1, quit_ms = -1;
    // Opening a FIFO for writing without blocking fails when nobody reads it, so this must come
    // after ctl_open.
    int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // The commands go in once the flood is well under way (4,000 datagrams,
    // about 100 ms; on a loaded machine the thread may start late).
    while (ms_since(t0) < 10000) {
        // One turn of a main loop: wait at most 5 ms, then one service pass. A command's delay
        // therefore includes all the audio work of the passes before its answer.
        pollfd fds[8];
        int n = app_wanted_fds(core, fds, 8);
        poll(fds, (nfds_t)n, 5);
        app_service(core);
        if (status_sent == clock::time_point{} && sent.load() >= 4000) {
            status_sent = clock::now();
            ASSERT_EQ(write(fd, "status\n", 7), 7);
        }
        if (status_sent != clock::time_point{} && status_ms < 0 &&
            log.contains("status: connected"))
            status_ms = ms_since(status_sent);
        // Quit is written only after status was answered, so the two delays are measured
        // separately.
        if (status_ms >= 0 && quit_sent == clock::time_point{}) {
            quit_sent = clock::now();
            ASSERT_EQ(write(fd, "quit\n", 5), 5);
        }
        if (core->quit_requested) {
            quit_ms = ms_since(quit_sent);
            break;
        }
    }
    const long flooded = sent.load();
    // The thread uses refl and locals of this test, so it is joined before the socket is closed.
    stop = true;
    flood.join();
    close(fd);
    // Without this, a flood that never got going would let the time limits below pass for nothing.
    EXPECT_GE(flooded, 4000) << "the flood did not run";
    ASSERT_GE(status_ms, 0) << "status never answered";
    ASSERT_GE(quit_ms, 0) << "quit never taken";
    EXPECT_LT(status_ms, 100.0);
    EXPECT_LT(quit_ms, 300.0);
    // What was over the bounds was counted, not decoded.
    EXPECT_GT(link->stats.rx_dropped, 0u);
    // The most the limiter may let through: one full burst plus the per-second allowance for the
    // time since t0.
    EXPECT_LE(core->jitter.frames, (uint64_t)RLV_UDP_AUDIO_BURST +
                                       (uint64_t)(ms_since(t0) * RLV_UDP_AUDIO_PER_SECOND / 1000));
    printf("flood: %ld datagrams sent, status after %.1f ms, quit after %.1f ms, %llu dropped\n",
           flooded, status_ms, quit_ms, (unsigned long long)link->stats.rx_dropped);
    close(refl);
    app_free(core);
}
