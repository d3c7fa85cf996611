// The link's lifecycle without a reflector: the retry schedule on an injected
// clock, closing, reconnecting, certificate checks before any network
// activity, and cancelling attempts that hang on a silent peer.
#include "base/clock.h"
#include "link/internal/attempt.h"
#include "link/internal/link_record.h"
#include "tests/link/test_support.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Keeps the state changes in order of arrival, so tests can check the latest one with back().
struct StateLog {
    std::vector<std::pair<int, std::string>> events;
};

// ctx is the StateLog that SetUp passes to link_new. A null text is stored as empty because a
// std::string cannot be built from a null pointer.
void record_state(void *ctx, rlv_link_state state, const char *text) {
    ((StateLog *)ctx)->events.emplace_back(state, text ? text : "");
}

// The directory and listener are members, so they exist before SetUp copies their path and port
// into cfg. TearDown frees the link while cfg and log, whose addresses it was given, are still
// alive.
struct LinkFixture : ::testing::Test {
    void SetUp() override {
        memset(&cfg, 0, sizeof cfg);
        strcpy(cfg.callsign, "N0CAL");
        strcpy(cfg.reflector, "127.0.0.1");
        cfg.port = listener.port;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", dir.path().c_str());
        link = link_new(&cfg, &log);
        ASSERT_NE(link, nullptr);
        link->handlers.on_state = record_state;
    }
    void TearDown() override {
        link_free(link);
        // The fake time is not part of the fixture, so it is reset here to keep it from carrying
        // over into the next test.
        clock_set_fake(0);
    }
    // Waits for the attempt thread to signal through the wake pipe.
    bool wait_attempt(int ms) {
        // Polls in real time, whatever the fake clock says, and does not drain the pipe. A timeout
        // (0) and an error (-1) both count as no signal.
        pollfd p{link->wake_rd, POLLIN, 0};
        return poll(&p, 1, ms) == 1;
    }
    TempDir dir;
    Listener listener;
    rlv_config cfg;
    StateLog log;
    rlv_link *link = nullptr;
};

} // namespace

TEST_F(LinkFixture, RetryDelaysGrowAndCapAtSixtySeconds) {
    // With the clock frozen, next_retry_ms minus now is exactly the chosen delay.
    clock_set_fake(1000000);
    const int want[] = {3, 3, 5, 10, 20, 30, 60, 60, 60};
    for (int delay : want) {
        link_fail(link, "the reflector closed the connection");
        EXPECT_EQ(link->state, LINK_WAITING);
        EXPECT_EQ(link->next_retry_ms - rlv_now_ms(), delay * 1000);
        EXPECT_EQ(log.events.back().second, "the reflector closed the connection — retrying in " +
                                                std::to_string(delay) + "s");
        // state_text keeps the bare reason; the retry suffix goes to the handler's text alone.
        EXPECT_STREQ(link->state_text, "the reflector closed the connection");
    }
    // Nine failures leave the count at 6, the position of the first 60 when the list is counted
    // from 0. It stops there, so later failures stay at 60 seconds.
    EXPECT_EQ(link->retry_count, 6);
}

// Nothing answering is the network, not the reflector: tried again at a
// short fixed pace however long it lasts, without moving the schedule.
TEST_F(LinkFixture, SilentFailuresRetryEveryTwoSecondsAndLeaveTheScheduleAlone) {
    clock_set_fake(1000000);
    link_fail(link, "the reflector closed the connection");
    ASSERT_EQ(link->retry_count, 1);
    for (int i = 0; i < 40; i++) {
        // The final true marks the failure as silent, which selects the fixed delay and leaves
        // retry_count at 1.
        link_fail(link, "no response from localhost (Connection timed out)", true);
        EXPECT_EQ(link->next_retry_ms - rlv_now_ms(), RLV_SILENT_RETRY_S * 1000);
    }
    EXPECT_EQ(log.events.back().second,
              "no response from localhost (Connection timed out) — retrying in 2s");
    EXPECT_EQ(link->retry_count, 1);
    // An ordinary failure resumes at the second entry, 3 seconds; had the 40 silent ones counted,
    // it would be 60.
    link_fail(link, "the reflector closed the connection");
    EXPECT_EQ(link->next_retry_ms - rlv_now_ms(), 3000);
}

TEST_F(LinkFixture, FailedAttemptsRunTheScheduleThroughTheServicePass) {
    // No certificate: every attempt fails at once, without network.
    clock_set_fake(5000000);
    // The attempt runs on a real thread even though the clock is fake. The thread signals the
    // pipe, link_service then collects the result and enters LINK_WAITING, and a later pass starts
    // the next attempt once its time has come.
    link_start(link);
    EXPECT_EQ(log.events.back().first, LINK_CONNECTING);
    const int want[] = {3, 3, 5};
    for (int delay : want) {
        ASSERT_TRUE(wait_attempt(5000));
        link_service(link, rlv_now_ms());
        ASSERT_EQ(link->state, LINK_WAITING);
        std::string reason =
            "no certificate for N0CAL in " + dir.path() + " — run 'relvane --enroll'";
        EXPECT_STREQ(link->state_text, reason.c_str());
        EXPECT_EQ(log.events.back().second,
                  reason + " — retrying in " + std::to_string(delay) + "s");
        // Not yet due: nothing starts.
        clock_advance(delay * 1000 - 1);
        link_service(link, rlv_now_ms());
        EXPECT_EQ(link->running, 0);
        // The deadline is the earlier of the given limit and the retry time: with 1 ms left, now +
        // 1 wins over now + 1000.
        EXPECT_EQ(link_deadline(link, rlv_now_ms(), rlv_now_ms() + 1000), rlv_now_ms() + 1);
        clock_advance(1);
        link_service(link, rlv_now_ms());
        EXPECT_EQ(link->running, 1);
        EXPECT_EQ(link->state, LINK_CONNECTING);
    }
    EXPECT_EQ(listener.accept_within(0), -1);
}

TEST_F(LinkFixture, CloseStopsRetriesAndReconnectNowResets) {
    clock_set_fake(1000);
    link_fail(link, "x");
    link_fail(link, "x");
    link_close(link, "disconnected by you");
    EXPECT_EQ(link->state, LINK_IDLE);
    EXPECT_STREQ(link->state_text, "disconnected by you");
    EXPECT_EQ(log.events.back(), std::make_pair(0, std::string("disconnected by you")));
    // 120 seconds exceeds the longest delay of 60, so a retry surviving link_close would be due by
    // now.
    clock_advance(120000);
    link_service(link, rlv_now_ms());
    EXPECT_EQ(link->running, 0);
    // A failure while stopped goes idle with the bare reason.
    link_fail(link, "late");
    EXPECT_EQ(link->state, LINK_IDLE);
    EXPECT_EQ(log.events.back().second, "late");

    // Clears the stop and the retry count and starts an attempt directly, with no service pass in
    // between.
    link_reconnect_now(link);
    EXPECT_EQ(link->stopped, 0);
    EXPECT_EQ(link->retry_count, 0);
    EXPECT_EQ(link->running, 1);
    EXPECT_EQ(link->state, LINK_CONNECTING);
}

TEST_F(LinkFixture, CertificateProblemsFailBeforeAnyNetworkActivity) {
    // key and cert say which files remain, empty_key truncates the key to zero bytes, and
    // other_key swaps in one made for a different certificate. An empty key is reported like a
    // missing one.
    struct Case {
        bool key, cert, empty_key, other_key;
        std::string text;
    };
    std::string nocert = "no certificate for N0CAL in " + dir.path() + " — run 'relvane --enroll'";
    std::string mismatch = "the certificate and key in " + dir.path() + " do not match";
    const Case cases[] = {
        {false, true, false, false, nocert},
        {true, false, false, false, nocert},
        {true, true, true, false, nocert},
        {true, true, false, true, mismatch},
    };
    for (const Case &c : cases) {
        std::string key = dir.path() + "/N0CAL.key", crt = dir.path() + "/N0CAL.crt";
        // Every case starts from a fresh matching pair, since the previous one may have deleted,
        // emptied or replaced a file.
        unlink(key.c_str());
        unlink(crt.c_str());
        write_self_signed(dir.path(), "N0CAL");
        if (c.other_key) {
            write_self_signed(dir.path(), "OTHER");
            rename((dir.path() + "/OTHER.key").c_str(), key.c_str());
        }
        if (c.empty_key) truncate(key.c_str(), 0);
        if (!c.key) unlink(key.c_str());
        if (!c.cert) unlink(crt.c_str());
        rlv_conn attempt;
        std::atomic<int> cancel{0};
        // Called directly rather than through the link, so it blocks this thread and its result
        // can be checked without the wake pipe.
        EXPECT_EQ(connect_thread(&cfg, &attempt, &cancel), -1);
        EXPECT_EQ(std::string(attempt.error), c.text);
        EXPECT_EQ(attempt.tcp_fd, -1);
        EXPECT_EQ(listener.accept_within(50), -1) << c.text;
    }
}

TEST_F(LinkFixture, UnreachableReflector) {
    write_self_signed(dir.path(), "N0CAL");
    // Binding a listener and closing it yields a local port where nothing is listening, so the
    // connect is refused instead of timing out.
    Listener closed;
    cfg.port = closed.port;
    close(closed.fd);
    // The descriptor number may be reused after close, so the Listener must not keep it.
    closed.fd = -1;
    rlv_conn attempt;
    std::atomic<int> cancel{0};
    EXPECT_EQ(connect_thread(&cfg, &attempt, &cancel), -1);
    EXPECT_EQ(std::string(attempt.error), "cannot reach 127.0.0.1:" + std::to_string(cfg.port));
}

// Measures with the steady clock, independent of the link's injectable one.
static double seconds_of(const std::function<void()> &f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(LinkFixture, CloseCancelsAnAttemptWaitingOnASilentPeer) {
    // The listener's backlog completes the TCP connect; nobody ever answers.
    write_self_signed(dir.path(), "N0CAL");
    link_start(link);
    // Gives the attempt time to connect and settle into waiting. done still being 0 then shows
    // that it has not already failed, so the close really has something to cancel.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(link->done.load(), 0);
    double s = seconds_of([&] { link_close(link, "disconnected by you"); });
    EXPECT_LT(s, 0.5);
    EXPECT_EQ(link->running, 0);
    EXPECT_EQ(link->state, LINK_IDLE);
    EXPECT_STREQ(link->state_text, "disconnected by you");
}

TEST_F(LinkFixture, CloseCancelsAStalledTlsHandshake) {
    write_self_signed(dir.path(), "N0CAL");
    std::atomic<bool> saw_hello{false};
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        int fd = listener.accept_within(5000);
        if (fd < 0) return;
        uint8_t buf[2048];
        // Ten bytes are one ProtoVer frame, 4 of length and 6 of body. MSG_WAITALL keeps a partial
        // arrival from ending the read early.
        if (recv(fd, buf, 10, MSG_WAITALL) != 10) return;
        const uint8_t start_encryption[] = {0, 0, 0, 2, 0, 15};
        send(fd, start_encryption, sizeof start_encryption, 0);
        // The client's hello arrives; the handshake then stalls here.
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        // 0x16 is the record type of a TLS handshake message, so the client has begun its
        // handshake.
        saw_hello = n > 0 && buf[0] == 0x16;
        // The socket stays open so that the client meets silence, not a closed connection.
        while (!stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(fd);
    });
    link_start(link);
    for (int i = 0; i < 250 && !saw_hello; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(saw_hello);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double s = seconds_of([&] { link_close(link, "quit"); });
    // Set after the timing, so the peer hanging up cannot be what ended the handshake.
    stop = true;
    peer.join();
    EXPECT_LT(s, 0.5);
    EXPECT_EQ(link->state, LINK_IDLE);
}
