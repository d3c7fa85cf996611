// The transmit path in the core: refusals in order, the frames that leave,
// the end-of-over datagram, the time-out, lost links and the silent
// microphone. The link is a logged-in record whose UDP socket points at a
// socket of the test; the receive side is a playback ring without a device.
#include "audio/codec.h"
#include "audio/ring.h"
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tx.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "tests/audio/sound_server.h"
#include "tests/support/log_lines.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const int64_t kT0 = 7000000;

// A port on 127.0.0.1 that nobody listens on.
int closed_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

class TxPath : public ::testing::Test {
  protected:
    SoundServer server; // its microphone gives silence
    rlv_config cfg{};
    rlv_app *core = nullptr;
    int receiver = -1; // stands for the reflector's UDP port
    uint32_t beep_mark = 0;

    void SetUp() override {
        ASSERT_TRUE(server.up()) << "the private PulseAudio did not come up";
        clock_set_fake(kT0);
        config_defaults(&cfg);
        cfg.status_file[0] = '\0';
        strcpy(cfg.callsign, "SM0OWN-1");
        strcpy(cfg.reflector, "127.0.0.1");
        cfg.port = closed_port();
        cfg.switchable.count = config_parse_tg_list("9, 91", cfg.switchable.entries);
        cfg.default_tg = 91;
        cfg.tx_timeout_sec = 120;
        cfg.mic_gain = 0;
        cfg.mic_agc = 1;
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);

        // Receive side: a ring the beeps land in, no device.
        core->playback_ring = ring_new(8192);
        jitter_init(&core->jitter, core->playback_ring, nullptr, nullptr, 100, 100);
        core->playback_running = 1;
        // Transmit side: codec, capture ring and the sound server's silent
        // microphone.
        core->tx_codec = codec_new();
        ASSERT_NE(core->tx_codec, nullptr);
        core->tx_codec->agc_on = 1;
        core->capture_ring = ring_new(16384);
        rlv_devinfo info;
        core->input_dev =
            audio_device_open(RLV_DIR_INPUT, &info, core->capture_ring, &core->input_level);
        ASSERT_NE(core->input_dev, nullptr);
        core->input_open = 1;

        receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(receiver, (sockaddr *)&a, sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(receiver, (sockaddr *)&a, &len);
        connect_link(a);
        beep_mark = core->playback_ring->write_count.load();
    }

    void connect_link(const sockaddr_in &peer) {
        rlv_link *link = core->link;
        link->live.udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        link->live.udp_peer = peer;
        link->live.have_udp_peer = 1;
        ASSERT_EQ(udp_key_generate(&link->live.tx_key, 77), 0);
        link->connected = 1;
        link->state = LINK_CONNECTED;
    }

    void TearDown() override {
        if (core) {
            // A link that counts as connected is closed by app_free.
            if (!core->link->connected) conn_close(&core->link->live);
            app_free(core);
        }
        if (receiver >= 0) close(receiver);
        clock_set_fake(0);
    }

    // Sizes of the datagrams that arrived since the last call.
    std::vector<int> datagrams() {
        std::vector<int> sizes;
        uint8_t buf[4096];
        for (;;) {
            ssize_t n = recv(receiver, buf, sizeof buf, 0);
            if (n < 0) break;
            sizes.push_back((int)n);
        }
        return sizes;
    }
    // Beeps queued since the last call (125 ms tones, 62.5 ms gaps); the ring
    // is emptied as a playback device would.
    int beeps() {
        uint32_t now = core->playback_ring->write_count.load();
        uint32_t samples = now - beep_mark;
        beep_mark = now;
        ring_skip(core->playback_ring, ring_buffered(core->playback_ring));
        return samples == 0 ? 0 : (int)((samples + 1000) / 3000);
    }
    // Push-to-talk that went through; the microphone is paused again so
    // that only the frames a test writes reach the capture ring.
    void start_tx() {
        app_tx_start(core);
        ASSERT_EQ(core->transmitting.load(), 1);
        ASSERT_EQ(core->input_dev->started, 1);
        audio_device_stop(core->input_dev);
        ring_skip(core->capture_ring, ring_buffered(core->capture_ring));
        core->input_dev->nonzero_seen.store(0);
    }
    void capture(int frames, double amplitude, double hz = 1000) {
        std::vector<int16_t> s((size_t)frames * 320);
        for (size_t i = 0; i < s.size(); ++i)
            s[i] = (int16_t)lrint(amplitude * sin(2 * M_PI * hz * (double)i / 16000.0));
        ASSERT_EQ(ring_write(core->capture_ring, s.data(), (uint32_t)s.size()), s.size());
        if (amplitude != 0) core->input_dev->nonzero_seen.store(1);
    }
};

TEST_F(TxPath, RefusalsInOrder) {
    struct Row {
        const char *name;
        void (*arrange)(rlv_app *core);
        const char *warning;
        int beeps;
    };
    const Row rows[] = {
        {"no talkgroup selected", [](rlv_app *c) { c->tg.selected = 0; },
         "PTT refused: no talkgroup selected", 3},
        {"another station on the talkgroup",
         [](rlv_app *c) {
             c->tg.talkers[0] = rlv_talker{};
             c->tg.talkers[0].tg = 91;
             strcpy(c->tg.talkers[0].base, "DL1ABC");
             c->tg.talker_count = 1;
         },
         "PTT refused: DL1ABC is talking on TG 91", 2},
        {"receive-only", [](rlv_app *c) { c->receive_only = 1; },
         "PTT refused: transmit is not available (receive-only)", 3},
        {"input not open", [](rlv_app *c) { c->input_open = 0; },
         "PTT refused: transmit is not available (receive-only)", 3},
        {"microphone will not start", [](rlv_app *c) { c->input_dev->opened = 0; },
         "cannot start the microphone", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const uint32_t sel = core->tg.selected;
        row.arrange(core);
        LogCapture log;
        app_tx_start(core);
        EXPECT_TRUE(has_line(log, row.warning[0] == 'c' ? LOG_ERR : LOG_WARN, row.warning));
        EXPECT_EQ(core->transmitting.load(), 0);
        EXPECT_EQ(beeps(), row.beeps);
        EXPECT_TRUE(datagrams().empty());
        // undo
        core->tg.selected = sel;
        core->tg.talker_count = 0;
        core->receive_only = 0;
        core->input_open = 1;
        core->input_dev->opened = 1;
    }
}

TEST_F(TxPath, NotConnectedComesFirstAndReconnectsAtOnce) {
    core->link->connected = 0;
    core->link->state = LINK_WAITING;
    core->link->next_retry_ms = kT0 + 60000;
    core->tg.selected = 0; // would be refused too, but later
    LogCapture log;
    app_tx_start(core);
    EXPECT_TRUE(has_line(log, LOG_WARN, "PTT refused: not connected"));
    EXPECT_FALSE(has_line(log, LOG_WARN, "PTT refused: no talkgroup selected"));
    EXPECT_EQ(beeps(), 3);
    EXPECT_EQ(core->link->running, 1) << "a new attempt started without waiting for the retry";
    EXPECT_EQ(core->link->state, LINK_CONNECTING);
    EXPECT_EQ(core->transmitting.load(), 0);
}

TEST_F(TxPath, PressWhileDownNeverStartsARunningAttemptOver) {
    // The window's press leaves an attempt under way alone and a link the
    // user disconnected down; the FIFO's "ptt on" (a script, maybe a flood)
    // never touches the link at all.
    struct Row {
        const char *name;
        rlv_link_state state;
        bool fifo;
    };
    const Row rows[] = {
        {"window, attempt under way", LINK_CONNECTING, false},
        {"window, disconnected by the user", LINK_IDLE, false},
        {"fifo, attempt under way", LINK_CONNECTING, true},
        {"fifo, waiting to retry", LINK_WAITING, true},
    };
    for (const Row &row : rows) {
        core->link->connected = 0;
        core->link->state = row.state;
        core->link->retry_count = 4;
        core->link->next_retry_ms = kT0 + 20000;
        LogCapture log;
        for (int i = 0; i < 100; i++)
            row.fifo ? app_ctl_ptt(core, 1) : app_tx_start(core);
        EXPECT_EQ(count_line(log, "PTT refused: not connected"), 100) << row.name;
        EXPECT_EQ(core->link->running, 0) << row.name << ": no attempt started over";
        EXPECT_EQ(core->link->state, row.state) << row.name;
        EXPECT_EQ(core->link->retry_count, 4) << row.name;
        EXPECT_EQ(core->link->next_retry_ms, kT0 + 20000) << row.name;
        EXPECT_EQ(core->transmitting.load(), 0) << row.name;
    }
}

TEST_F(TxPath, OwnCallsignWithAnotherSuffixDoesNotBlock) {
    core->tg.talkers[0] = rlv_talker{};
    core->tg.talkers[0].tg = 91;
    strcpy(core->tg.talkers[0].base, "SM0OWN");
    core->tg.talker_count = 1;
    LogCapture log;
    app_tx_start(core);
    EXPECT_EQ(core->transmitting.load(), 1);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TX ON   TG 91"));
    EXPECT_EQ(beeps(), 0);
    // Pressing again while transmitting does nothing at all.
    log.clear();
    app_tx_start(core);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(TxPath, FramesLeaveAndOneEndOfOver) {
    LogCapture log;
    core->input_dev->nonzero_seen.store(1);
    app_ctl_ptt(core, 2); // toggle: start
    ASSERT_EQ(core->transmitting.load(), 1);
    audio_device_stop(core->input_dev);
    ring_skip(core->capture_ring, ring_buffered(core->capture_ring));
    EXPECT_EQ(core->input_dev->nonzero_seen.load(), 0) << "cleared at the start";
    capture(7, 8000);
    clock_advance(140);
    tx_step(core, rlv_now_ms()); // a late pass catches up in one go
    std::vector<int> sent = datagrams();
    ASSERT_EQ(sent.size(), 7u);
    EXPECT_EQ(core->tx_frames, 7u);
    for (size_t i = 0; i < sent.size(); ++i) {
        const int header = i == 0 ? 6 : 4; // the first carries the client id
        EXPECT_GT(sent[i], header + 8 + 4) << "audio with a payload";
        EXPECT_LE(sent[i], header + 8 + 4 + 400);
    }
    capture(1, 8000);
    capture(0, 0);
    // 100 samples do not make a frame yet.
    std::vector<int16_t> part(100, 5);
    ring_write(core->capture_ring, part.data(), 100);
    tx_step(core, rlv_now_ms());
    EXPECT_EQ(datagrams().size(), 1u);

    clock_advance(2000);
    app_ctl_ptt(core, 2); // toggle: stop
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_EQ(datagrams(), std::vector<int>{4 + 8 + 2}) << "exactly one end of over";
    EXPECT_TRUE(has_line(log, LOG_INFO, "TX OFF  2 s, 8 frames"));
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    // "ptt off" while not transmitting sends nothing.
    app_ctl_ptt(core, 0);
    EXPECT_TRUE(datagrams().empty());
}

TEST_F(TxPath, EndOfOverEvenWithoutAudio) {
    app_tx_start(core);
    app_tx_stop(core, nullptr);
    EXPECT_EQ(datagrams(), std::vector<int>{6 + 8 + 2});
}

TEST_F(TxPath, Timeout) {
    cfg.tx_timeout_sec = 30;
    start_tx();
    tx_step(core, kT0 + 29999);
    EXPECT_EQ(core->transmitting.load(), 1);
    LogCapture log;
    tx_step(core, kT0 + 30000);
    EXPECT_EQ(core->transmitting.load(), 0);
    clock_set_fake(kT0 + 30000);
    EXPECT_EQ(beeps(), 2);
    EXPECT_EQ(datagrams().size(), 1u);
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0].text.rfind("TX OFF  ", 0), 0u);
    EXPECT_NE(log.lines()[0].text.find(" — transmit timeout"), std::string::npos);

    cfg.tx_timeout_sec = 0;
    start_tx();
    tx_step(core, rlv_now_ms() + 3600 * 1000);
    EXPECT_EQ(core->transmitting.load(), 1) << "0 means no limit";
}

TEST_F(TxPath, LostLinkEndsTheTransmission) {
    start_tx();
    LogCapture log;
    clock_advance(1500);
    core->link->state = LINK_WAITING;
    core->link->connected = 0;
    tx_step(core, rlv_now_ms());
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TX OFF  1 s, 0 frames — the connection dropped"));

    // A send that fails ends it at the frame.
    core->link->state = LINK_CONNECTED;
    core->link->connected = 1;
    start_tx();
    close(core->link->live.udp_fd);
    core->link->live.udp_fd = 100000; // no such descriptor: the send fails
    capture(3, 8000);
    log.clear();
    // The time-out is due in the same step: the failed send ends the
    // transmission once, with no second stop and no time-out beeps.
    beeps();
    tx_step(core, rlv_now_ms() + 120000);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TX OFF  0 s, 0 frames — the connection dropped"));
    int stops = 0;
    for (const auto &line : log.lines())
        stops += line.text.rfind("TX OFF", 0) == 0 ? 1 : 0;
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(beeps(), 0);
}

TEST_F(TxPath, TalkgroupChangeStopsTheTransmission) {
    app_tx_start(core);
    LogCapture log;
    tg_select(&core->tg, 9);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TX OFF  0 s, 0 frames — talkgroup changed"));
    EXPECT_EQ(core->link->reconnect_tg, 9u);
}

TEST_F(TxPath, TheReasonNamesWhatEndedTheTransmission) {
    const struct {
        const char *name;
        void (*act)(rlv_tgstate *);
        const char *line;
    } rows[] = {
        {"lock", [](rlv_tgstate *st) { tg_set_lock(st, 1); },
         "TX OFF  0 s, 0 frames — talkgroup locked"},
        {"unlock", [](rlv_tgstate *st) { tg_set_lock(st, 0); },
         "TX OFF  0 s, 0 frames — talkgroup unlocked"},
        {"select", [](rlv_tgstate *st) { tg_select(st, 9); },
         "TX OFF  0 s, 0 frames — talkgroup changed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        app_tx_start(core);
        ASSERT_EQ(core->transmitting.load(), 1);
        LogCapture log;
        row.act(&core->tg);
        EXPECT_EQ(core->transmitting.load(), 0);
        EXPECT_TRUE(has_line(log, LOG_INFO, row.line)) << log.text();
    }
}

TEST_F(TxPath, SilentMicrophone) {
    for (int frames : {20, 21}) {
        SCOPED_TRACE(frames);
        app_clear_notice(core);
        start_tx();
        capture(frames, 0);
        LogCapture log;
        tx_step(core, rlv_now_ms());
        ASSERT_EQ(core->tx_frames, (uint64_t)frames);
        const bool warned = frames > 20;
        // Said during the over (21 frames: 0.42 s), not only after it.
        EXPECT_EQ(core->notice.code == RLV_NOTICE_MIC_SILENT, warned);
        app_tx_stop(core, nullptr);
        EXPECT_EQ(core->notice.code == RLV_NOTICE_MIC_SILENT, warned);
        EXPECT_EQ(
            has_line(log, LOG_ERR,
                     "the microphone produced nothing but digital silence — nobody heard that."),
            warned);
        EXPECT_EQ(has_line(log, LOG_ERR,
                           "check that the right input device is chosen and that it is not muted."),
                  warned);
    }
    // Sound arriving takes the report back at once, in the same over; the
    // next over starts without it.
    start_tx();
    capture(21, 0);
    tx_step(core, rlv_now_ms());
    ASSERT_EQ(core->notice.code, RLV_NOTICE_MIC_SILENT);
    capture(2, 500);
    tx_step(core, rlv_now_ms());
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE) << "still warned with sound arriving";
    app_tx_stop(core, nullptr);
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
    app_set_notice(core, rlv_notice{RLV_NOTICE_MIC_SILENT});
    start_tx();
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE) << "the last over's report stays into the next";
    app_tx_stop(core, nullptr);

    // A microphone that delivered something is not silent, however long.
    app_clear_notice(core);
    start_tx();
    capture(30, 500);
    tx_step(core, rlv_now_ms());
    app_tx_stop(core, nullptr);
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
}

// With the disk driver the microphone is a file. Push-to-talk opens the
// resting device; the first frame in the capture ring is the file's first
// frame, it wakes the core through the eventfd, and it is sent. Afterwards
// the microphone rests again.
TEST_F(TxPath, FirstCapturedFrameIsSent) {
    // A microphone that gives a 1 kHz tone at -6 dBFS.
    const std::string module = command_output(
        "pactl load-module module-sine-source source_name=tone rate=16000 frequency=1000");
    ASSERT_FALSE(module.empty()) << "the tone source did not load";
    audio_device_free(core->input_dev);
    // The server's device lists follow its events, read by the loop.
    rlv_devinfo info;
    bool listed = false;
    for (int i = 0; i < 300 && !listed; i++) {
        audio_dispatch();
        listed = audio_match_device(RLV_DIR_INPUT, "tone", &info) == 1;
        if (!listed) usleep(10000);
    }
    ASSERT_TRUE(listed) << "the tone source is not listed";
    core->input_dev =
        audio_device_open(RLV_DIR_INPUT, &info, core->capture_ring, &core->input_level);
    ASSERT_NE(core->input_dev, nullptr);
    core->capture_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    core->input_dev->wake_fd = core->capture_wake_fd;
    audio_device_rest(core->input_dev); // as opening the input side leaves it
    EXPECT_FALSE(audio_device_running(core->input_dev));

    app_tx_start(core);
    ASSERT_EQ(core->transmitting.load(), 1);
    EXPECT_TRUE(audio_device_running(core->input_dev));
    // Waiting on what the core watches, the first frame arrives.
    const rlv_ring *ring = core->capture_ring;
    for (int i = 0; i < 100 && ring_buffered(ring) < 320; i++) {
        pollfd want[16];
        const int n = app_wanted_fds(core, want, 16);
        ASSERT_GT(poll(want, (nfds_t)n, 5000), 0) << "no captured frame woke the core";
        audio_dispatch();
        audio_flush();
    }
    ASSERT_GE(ring_buffered(ring), 320u);
    const uint32_t r = ring->read_count.load();
    int loudest = 0;
    for (uint32_t i = 0; i < 320; i++)
        loudest = std::max(loudest, std::abs((int)ring->data[(r + i) & ring->mask]));
    EXPECT_GT(loudest, 8000) << "the first frame was not captured";
    tx_step(core, rlv_now_ms());
    EXPECT_GE(core->tx_frames, 1u);
    EXPECT_EQ(datagrams().size(), (size_t)core->tx_frames);

    app_tx_stop(core, nullptr);
    EXPECT_FALSE(audio_device_running(core->input_dev));
}

} // namespace
