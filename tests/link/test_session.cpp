// The logged-in phase against an in-process TLS peer standing for the
// reflector: frame dispatch, session-ending messages, heartbeats and the
// watchdogs, on an injected clock.
#include "base/clock.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "tests/link/test_support.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

namespace {

// Record of what the link told its callbacks, in the order of the calls. Its address is the
// context given to link_new, which the ev_ functions cast back.
struct Events {
    std::vector<std::pair<int, std::string>> states;
    std::vector<std::string> lines; // "start 2600 CALL", "join CALL", "error TEXT", ...
};

void ev_state(void *c, rlv_link_state s, const char *t) {
    ((Events *)c)->states.emplace_back(s, t ? t : "");
}
void ev_start(void *c, uint32_t tg, const char *cs) {
    ((Events *)c)->lines.push_back("start " + std::to_string(tg) + " " + cs);
}
void ev_stop(void *c, uint32_t tg, const char *cs) {
    ((Events *)c)->lines.push_back("stop " + std::to_string(tg) + " " + cs);
}
void ev_node(void *c, int joined, const char *cs) {
    ((Events *)c)->lines.push_back(std::string(joined ? "join " : "left ") + cs);
}
void ev_error(void *c, const char *t) {
    ((Events *)c)->lines.push_back(std::string("error ") + t);
}

// (Sized up front and filled with memcpy: g++ 12 warns wrongly about
// vector::insert into a small vector.)
Bytes frame(uint16_t type, const Bytes &fields = {}) {
    // Six bytes come before the fields: a 32-bit length and a 16-bit type. The length counts the
    // type and the fields but not itself, so a join of DL1ABC has 8 bytes of fields, a length of
    // 10 and 14 bytes in all.
    Bytes f(6 + fields.size());
    put_u32(f.data(), (uint32_t)(2 + fields.size()));
    put_u16(f.data() + 4, type);
    if (!fields.empty()) memcpy(f.data() + 6, fields.data(), fields.size());
    return f;
}

// Encodes a string as a 16-bit byte count and its characters, with no terminator. The count wraps
// above 65535, so longer strings cannot be encoded.
Bytes str16(const std::string &s) {
    Bytes b(2 + s.size());
    put_u16(b.data(), (uint16_t)s.size());
    if (!s.empty()) memcpy(b.data() + 2, s.data(), s.size());
    return b;
}

Bytes u32(uint32_t v) {
    Bytes b(4);
    put_u32(b.data(), v);
    return b;
}

Bytes cat(const Bytes &a, const Bytes &b) {
    Bytes r(a.size() + b.size());
    if (!a.empty()) memcpy(r.data(), a.data(), a.size());
    if (!b.empty()) memcpy(r.data() + a.size(), b.data(), b.size());
    return r;
}

// Starts with the link already logged in instead of running a login: SetUp fills in the connection
// record by hand and marks it connected. A test then queues input with send() or reflector_udp(),
// lets the link act once with pass(), and looks at the recorded events, the link's fields and what
// written() reads back. Time stands still between calls of pass().
struct Session : ::testing::Test {
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN); // as the program does at start-up
        ASSERT_TRUE(tls.ok);
        memset(&cfg, 0, sizeof cfg);
        strcpy(cfg.callsign, "N0CAL");
        strcpy(cfg.reflector, "127.0.0.1");
        cfg.port = 1;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", dir.path().c_str());
        link = link_new(&cfg, &ev);
        link->handlers.on_state = ev_state;
        link->handlers.on_talker_start = ev_start;
        link->handlers.on_talker_stop = ev_stop;
        link->handlers.on_node = ev_node;
        link->handlers.on_error = ev_error;
        rlv_conn &c = link->live;
        refl_udp = live_conn_on_loopback(&c, tls, &link_addr, SOCK_NONBLOCK);
        // One node is counted although no name is stored for it, so the count starts one ahead of
        // the name list.
        c.node_count = 1;
        c.port = 1;
        strcpy(c.host, "127.0.0.1");
        const uint8_t hb[2] = {0, 1};
        c.udp_reg_len = udp_seal(&c.tx_key, hb, 2, c.udp_reg, sizeof c.udp_reg);
        now = 1000000;
        clock_set_fake(now);
        // Both watchdogs start from this moment: the UDP registration is resent 3 s and 6 s after
        // it and given up on at 10 s, and the control channel may stay silent for 30 s.
        c.handover_ms = c.last_frame_ms = now;
        link->connected = 1;
        link->state = LINK_CONNECTED;
        link->next_tcp_hb_ms = now + 5000;
        link->next_udp_hb_ms = now + 10000;
    }
    void TearDown() override {
        link_free(link);
        close(refl_udp);
        clock_set_fake(0);
    }
    // Writes raw bytes, so a test can send broken frames too. A failed ASSERT here only leaves
    // this helper, not the test that called it.
    void send(const Bytes &b) {
        ASSERT_EQ(SSL_write(tls.server, b.data(), (int)b.size()), (int)b.size());
    }
    // Time moves before the link is serviced, so a frame sent ahead of pass(10000) is taken in at
    // the later time and counts as fresh then.
    void pass(int64_t advance_ms = 0) {
        now += advance_ms;
        clock_set_fake(now);
        link_service(link, now);
    }
    // Frames the link wrote since the last call, as their types.
    std::vector<unsigned> written() {
        uint8_t buf[65536];
        int n;
        while ((n = SSL_read(tls.server, buf, sizeof buf)) > 0)
            from_link.insert(from_link.end(), buf, buf + n);
        std::vector<unsigned> types;
        size_t off = 0;
        while (from_link.size() - off >= 6) {
            uint32_t len = get_u32(from_link.data() + off);
            // A frame that has arrived in part stays in from_link and is finished by a later call.
            if (from_link.size() - off < 4 + len) break;
            types.push_back(get_u16(from_link.data() + off + 4));
            off += 4 + len;
        }
        from_link.erase(from_link.begin(), from_link.begin() + (long)off);
        return types;
    }
    int udp_datagrams_at_reflector() {
        uint8_t buf[2048];
        int n = 0;
        while (recv(refl_udp, buf, sizeof buf, 0) > 0)
            n++;
        return n;
    }
    // An authentic datagram from the reflector (shared key, as the empty
    // StartUdpEncryption set up).
    void reflector_udp(const Bytes &plain) {
        // A separate key record with its own counter leaves the link's sending counter untouched,
        // and the rising udp_seq gives every datagram of a test a number of its own.
        rlv_udp_key k{};
        memcpy(k.nonce_prefix, link->live.tx_key.nonce_prefix, 6);
        memcpy(k.key, link->live.tx_key.key, 16);
        k.started = 1;
        k.counter = ++udp_seq;
        uint8_t d[256];
        int n = udp_seal(&k, plain.data(), plain.size(), d, sizeof d);
        udp_key_clear(&k);
        sendto(refl_udp, d, (size_t)n, 0, (sockaddr *)&link_addr, sizeof link_addr);
    }
    // The text given to the last state callback, which adds the retry notice to the reason;
    // link->state_text keeps the bare reason.
    std::string last_state() const { return ev.states.empty() ? "" : ev.states.back().second; }

    TlsPair tls;
    TempDir dir;
    rlv_config cfg;
    Events ev;
    rlv_link *link = nullptr;
    int refl_udp = -1;
    std::vector<std::string> node_names() const {
        std::vector<std::string> names;
        link_nodes(
            link,
            [](void *ctx, const char *call) {
                static_cast<std::vector<std::string> *>(ctx)->push_back(call);
            },
            &names);
        return names;
    }
    sockaddr_in link_addr{};
    int64_t now = 0;
    uint32_t udp_seq = 0;
    Bytes from_link;
};

} // namespace

TEST_F(Session, NodesAndTalkersReachTheCallbacks) {
    send(frame(MSG_NODE_JOINED, str16("DL1ABC")));
    send(frame(MSG_NODE_JOINED, str16("DL2XYZ")));
    send(frame(MSG_NODE_LEFT, str16("DL1ABC")));
    send(frame(MSG_TALKER_START, cat(u32(2600), str16("DL2XYZ-7"))));
    send(frame(MSG_TALKER_STOP, cat(u32(2600), str16("DL2XYZ-7"))));
    // Short bodies of the same types are dropped without a word.
    send(frame(MSG_NODE_JOINED, {0}));
    send(frame(MSG_TALKER_START, {0, 0, 0, 1, 0}));
    send(frame(MSG_TALKER_START, cat(u32(1), {0, 9, 'x'})));
    pass();
    EXPECT_EQ(ev.lines, (std::vector<std::string>{"join DL1ABC", "join DL2XYZ", "left DL1ABC",
                                                  "start 2600 DL2XYZ-7", "stop 2600 DL2XYZ-7"}));
    EXPECT_EQ(link->live.node_count, 2);
    EXPECT_TRUE(link->connected);
    // The names are kept: the one that left is gone, a second join of the
    // same call is a second entry that one leave takes away again.
    EXPECT_EQ(node_names(), (std::vector<std::string>{"DL2XYZ"}));
    const uint32_t generation = link_nodes(link, nullptr, nullptr);
    send(frame(MSG_NODE_JOINED, str16("DL2XYZ")));
    send(frame(MSG_NODE_JOINED, str16("DL3AAA")));
    send(frame(MSG_NODE_LEFT, str16("DL2XYZ")));
    pass();
    EXPECT_EQ(node_names(), (std::vector<std::string>{"DL2XYZ", "DL3AAA"}));
    EXPECT_NE(link_nodes(link, nullptr, nullptr), generation);
    // The count stands at 3 here: 1 from SetUp, plus four joins, minus two leaves. These two
    // leaves empty the name list and bring the count to 1.
    send(frame(MSG_NODE_LEFT, str16("DL2XYZ")));
    send(frame(MSG_NODE_LEFT, str16("DL3AAA")));
    pass();
    // Never below zero.
    for (int i = 0; i < 4; i++)
        send(frame(MSG_NODE_LEFT, str16("X")));
    // X never joined, yet the first of the four leaves takes the count from 1 to 0; the other
    // three must not take it further.
    pass();
    EXPECT_EQ(link->live.node_count, 0);
    EXPECT_TRUE(node_names().empty());
}

TEST_F(Session, HeartbeatIsAnsweredAndSentEveryFiveSeconds) {
    send(frame(MSG_HEARTBEAT));
    pass();
    EXPECT_EQ(written(), (std::vector<unsigned>{MSG_HEARTBEAT}));
    pass(4999);
    EXPECT_TRUE(written().empty());
    pass(1);
    EXPECT_EQ(written(), (std::vector<unsigned>{MSG_HEARTBEAT}));
    EXPECT_EQ(link->next_tcp_hb_ms, now + 5000);
}

struct EndCase {
    const char *name;
    Bytes bytes;
    std::string reason;
};

// Only the length, one above the limit, and four zero bytes are sent. The link has to refuse on
// the announced length, without waiting for a body that never comes.
static Bytes oversized_header() {
    Bytes b(8, 0);
    put_u32(b.data(), RLV_FRAME_MAX + 1);
    return b;
}

struct SessionEnds : Session, ::testing::WithParamInterface<EndCase> {};

TEST_P(SessionEnds, WithItsReasonAndARetry) {
    send(GetParam().bytes);
    pass();
    const std::string &reason = GetParam().reason;
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(link->state, LINK_WAITING);
    EXPECT_STREQ(link->state_text, reason.c_str());
    EXPECT_EQ(last_state(), reason + " — retrying in 3s");
}

// A downgrade carries two 16-bit numbers, so 0, 2, 0, 1 reads as 2.1. When both are missing they
// count as zero and the session still ends.
INSTANTIATE_TEST_SUITE_P(
    Messages, SessionEnds,
    ::testing::Values(EndCase{"error", frame(MSG_ERROR, str16("Access denied")), "Access denied"},
                      EndCase{"downgrade", frame(MSG_PROTO_VER_DOWNGRADE, {0, 2, 0, 1}),
                              "reflector wants protocol 2.1, this client only speaks 3.0"},
                      EndCase{"short_downgrade", frame(MSG_PROTO_VER_DOWNGRADE),
                              "reflector wants protocol 0.0, this client only speaks 3.0"},
                      EndCase{"oversized", oversized_header(),
                              "the reflector sent an oversized frame"}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

TEST_F(Session, EveryTruncationOfEveryMessageIsHandled) {
    // Whole messages cut at every length, each followed by a heartbeat that
    // must still be read from the right place.
    const Bytes full[] = {
        frame(MSG_NODE_JOINED, str16("DL1ABC")),
        frame(MSG_NODE_LEFT, str16("DL1ABC")),
        frame(MSG_TALKER_START, cat(u32(2600), str16("DL1ABC"))),
        frame(MSG_TALKER_STOP, cat(u32(2600), str16("DL1ABC"))),
        frame(MSG_SERVER_INFO, {0, 0, 0, 1, 0, 9}),
        frame(MSG_AUTH_OK),
        frame(777, {1, 2, 3}),
    };
    for (const Bytes &f : full) {
        Bytes body(f.begin() + 4, f.end());
        for (size_t cut = 0; cut <= body.size(); cut++) {
            Bytes part(4 + cut);
            // The length is rewritten to match the cut. The framing stays correct and just the
            // content is short, which is why the heartbeat behind it must still be found.
            put_u32(part.data(), (uint32_t)cut);
            if (cut) memcpy(part.data() + 4, body.data(), cut);
            send(part);
            send(frame(MSG_HEARTBEAT));
            pass();
            ASSERT_TRUE(link->connected) << "type " << get_u16(body.data()) << " cut " << cut;
            // The clock does not move in this loop, so no heartbeat of the link's own is due and
            // the single one seen is the answer.
            ASSERT_EQ(written(), (std::vector<unsigned>{MSG_HEARTBEAT}));
        }
    }
    // Malformed error messages neither end the session nor reach the notice.
    for (const Bytes &bad :
         {frame(MSG_ERROR), frame(MSG_ERROR, {0}), frame(MSG_ERROR, {0, 5, 'a'})}) {
        send(bad);
        pass();
        EXPECT_TRUE(link->connected);
    }
    EXPECT_EQ(std::count_if(ev.lines.begin(), ev.lines.end(),
                            [](const std::string &l) { return l.rfind("error", 0) == 0; }),
              0);
}

TEST_F(Session, ErrorAfterLoginIsReportedThenEndsTheSession) {
    send(frame(MSG_ERROR, str16("Heartbeat timeout")));
    // A malformed error message is ignored and does not end anything.
    send(frame(MSG_ERROR, {0, 40, 'x'}));
    pass();
    EXPECT_EQ(ev.lines, (std::vector<std::string>{"error Heartbeat timeout"}));
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(last_state(), "Heartbeat timeout — retrying in 3s");
}

TEST_F(Session, ClosedPeerEndsTheSession) {
    SSL_shutdown(tls.server);
    shutdown(tls.fds[0], SHUT_RDWR);
    pass();
    EXPECT_FALSE(link->connected);
    EXPECT_STREQ(link->state_text, "the reflector closed the connection");
}

TEST_F(Session, SilentReflectorIsNoticedAfterThirtySeconds) {
    // Answers the UDP registration first; otherwise the UDP watchdog would end the session after
    // 10 s, long before the one under test.
    reflector_udp({0, 1});
    // Frames keep it alive ...
    for (int i = 0; i < 5; i++) {
        send(frame(MSG_HEARTBEAT));
        // The fifth round takes its frame in at 50 s, and the 30 s of silence count from there,
        // not from SetUp.
        pass(10000);
        ASSERT_TRUE(link->connected);
    }
    // ... silence does not, although TCP stays open and heartbeats go out.
    pass(29999);
    EXPECT_TRUE(link->connected);
    // The third argument is the latest time to return. The silence limit is 1 ms away and so wins
    // over the 1000 ms asked for.
    EXPECT_EQ(link_deadline(link, now, now + 1000), now + 1);
    pass(1);
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(last_state(), "the reflector stopped responding — retrying in 2s");
}

TEST_F(Session, LostUdpRegistrationIsResentThenGivenUpOn) {
    // Keep the control channel alive so only UDP is at fault.
    auto keepalive = [&](int64_t ms) {
        send(frame(MSG_HEARTBEAT));
        pass(ms);
        written();
    };
    // Times since SetUp: 2999 ms nothing, 3000 the first resend, 5999 nothing, 6000 the second,
    // 9999 nothing, 10,000 the end. Each limit is tried one millisecond early and then on time.
    keepalive(2999);
    EXPECT_EQ(udp_datagrams_at_reflector(), 0);
    keepalive(1);
    EXPECT_EQ(udp_datagrams_at_reflector(), 1);
    keepalive(2999);
    EXPECT_EQ(udp_datagrams_at_reflector(), 0);
    keepalive(1);
    EXPECT_EQ(udp_datagrams_at_reflector(), 1);
    keepalive(3999);
    EXPECT_EQ(udp_datagrams_at_reflector(), 0); // twice at most
    EXPECT_TRUE(link->connected);
    keepalive(1);
    EXPECT_FALSE(link->connected);
    EXPECT_STREQ(link->state_text, LINK_REASON_UDP_SILENT);
}

TEST_F(Session, AnsweredUdpRegistrationStopsTheResends) {
    pass(3000);
    EXPECT_EQ(udp_datagrams_at_reflector(), 1);
    // The answer is read at 3001 ms. The resend due at 6000 is then dropped, and the one datagram
    // seen at 11,001 ms is the UDP heartbeat that SetUp planned for 10 s.
    reflector_udp({0, 1});
    send(frame(MSG_HEARTBEAT));
    pass(1);
    EXPECT_TRUE(link->live.udp_seen);
    send(frame(MSG_HEARTBEAT));
    pass(5000); // past the second resend time: nothing resent
    EXPECT_EQ(udp_datagrams_at_reflector(), 0);
    send(frame(MSG_HEARTBEAT));
    pass(3000); // past 10 s: still connected, and only the regular UDP heartbeat
    EXPECT_TRUE(link->connected);
    EXPECT_EQ(udp_datagrams_at_reflector(), 1);
}

TEST_F(Session, RenewedCertificateIsStoredAndTheLinkReconnects) {
    Pem root = make_ca("Reflector CA");
    Pem leaf = make_issued("N0CAL", root, false);
    std::string crt = dir.path() + "/N0CAL.crt", key = dir.path() + "/N0CAL.key";
    // The new certificate has to belong to the private key already on disk, and its CA to the
    // bundle; otherwise the link refuses it, as the next test shows.
    write_text(key, leaf.key);
    write_text(crt, "old");
    write_text(dir.path() + "/ca-bundle.crt", root.cert);
    std::string chain = leaf.cert + root.cert;
    send(frame(MSG_CLIENT_CERT, str16(chain)));
    pass();
    EXPECT_EQ(read_text(crt), chain);
    EXPECT_EQ(read_text(crt + ".prev"), "old");
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(link->running, 1); // a fresh attempt at once
    EXPECT_EQ(link->state, LINK_CONNECTING);
    EXPECT_EQ(link->retry_count, 0);
    // An attempt towards port 1 is now under way; it is stopped here, before TearDown frees the
    // link.
    link_close(link, "quit");
}

TEST_F(Session, RefusedRenewedCertificateLeavesFileAndSessionAlone) {
    Pem root = make_ca("Reflector CA");
    Pem leaf = make_issued("N0CAL", root, false);
    Pem made_up = make_ca("Made-up CA");
    std::string crt = dir.path() + "/N0CAL.crt";
    write_text(dir.path() + "/N0CAL.key", leaf.key);
    write_text(crt, leaf.cert);
    write_text(dir.path() + "/ca-bundle.crt", root.cert);
    // Without a key argument make_issued does not use the stored key, so the first offer cannot
    // match it. The next two reuse leaf.key: the key is right and the refusal must come from the
    // name or the CA.
    const std::string offers[] = {
        make_issued("N0CAL", root, false).cert,              // another key
        make_issued("EVIL", made_up, false, leaf.key).cert,  // another name and CA
        make_issued("N0CAL", made_up, false, leaf.key).cert, // a made-up CA
        "",                                                  // nothing
    };
    for (const std::string &pem : offers) {
        LogCapture log;
        send(frame(MSG_CLIENT_CERT, str16(pem)));
        pass();
        EXPECT_EQ(read_text(crt), leaf.cert);
        EXPECT_FALSE(file_exists(crt + ".prev"));
        EXPECT_TRUE(link->connected);
        EXPECT_EQ(link->state, LINK_CONNECTED);
        EXPECT_EQ(link->running, 0);
        EXPECT_TRUE(log.contains("refused")) << log.text();
    }
    EXPECT_TRUE(ev.states.empty());
}

TEST_F(Session, BurstOfFramesPastTheInputLimitIsTakenAsItArrives) {
    // Everything the reflector sent is readable at once: more than the
    // 1 MiB input limit in small, valid frames. The link reads the records
    // from memory so the whole burst is there before the pass.
    BIO *mem = BIO_new(BIO_s_mem());
    // An empty memory BIO can report the end of the stream. With -1 it asks for a retry, so the
    // link sees a pause and not a closed connection once the burst is used up.
    BIO_set_mem_eof_return(mem, -1);
    // Only the reading side is replaced, and tls.client now owns mem, so it is not freed here.
    SSL_set0_rbio(tls.client, mem);
    const Bytes one = frame(MSG_NODE_JOINED, str16("DL1ABC"));
    // One frame is 14 bytes, so 1,572,864 / 14 gives 112,347 frames, about one and a half times
    // the limit.
    const size_t count = (1048576 * 3 / 2) / one.size();
    Bytes burst(one.size() * count);
    for (size_t i = 0; i < count; i++)
        memcpy(burst.data() + i * one.size(), one.data(), one.size());
    size_t sent = 0;
    uint8_t raw[65536];
    // Writing and draining take turns, so the burst need not fit into the socket. After a write
    // that fails, sent has not moved and the same buffer and length are offered again, as OpenSSL
    // expects of a retry. The round limit keeps a stuck connection from hanging the test.
    for (int round = 0; sent < burst.size() && round < 100000; round++) {
        int w = SSL_write(tls.server, burst.data() + sent,
                          (int)std::min<size_t>(16384, burst.size() - sent));
        if (w > 0) sent += (size_t)w;
        ssize_t r;
        while ((r = recv(tls.fds[1], raw, sizeof raw, 0)) > 0)
            BIO_write(mem, raw, (int)r);
    }
    ASSERT_GT(BIO_ctrl_pending(mem), (size_t)1048576);
    pass();
    ASSERT_TRUE(link->connected) << last_state();
    EXPECT_EQ(ev.lines.size(), count);
    EXPECT_EQ(link->live.node_count, 1 + (int)count);
    // A single frame past the limit is still an error.
    const Bytes huge = {0x00, 0x20, 0x00, 0x00, 0x00, MSG_NODE_JOINED};
    BIO_write(mem, nullptr, 0);
    // huge announces 0x00200000 bytes, which is 2 MiB, and sends only the type after that, so the
    // announced length alone must end the session.
    sent = 0;
    for (int round = 0; sent < huge.size() && round < 1000; round++) {
        int w = SSL_write(tls.server, huge.data() + sent, (int)(huge.size() - sent));
        if (w > 0) sent += (size_t)w;
        ssize_t r;
        while ((r = recv(tls.fds[1], raw, sizeof raw, 0)) > 0)
            BIO_write(mem, raw, (int)r);
    }
    pass();
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(last_state().rfind("the reflector sent an oversized frame", 0), 0u) << last_state();
}

TEST_F(Session, SelectAndMonitorAreSentWhileConnected) {
    const uint32_t tgs[] = {91, 9, 2600};
    link_set_monitor(link, tgs, 3);
    EXPECT_EQ(link_send_select_tg(link, 2600), 0);
    // Both calls write at once: the frames are there without a pass() in between, the monitor list
    // first.
    EXPECT_EQ(written(), (std::vector<unsigned>{MSG_TG_MONITOR, MSG_SELECT_TG}));
    EXPECT_EQ(link->monitor[0], 9u);
    EXPECT_EQ(link->monitor[2], 2600u);
}

TEST_F(Session, WantedDeadlineCoversHeartbeatsAndWatchdogs) {
    // Registration resend at 3 s comes first.
    EXPECT_EQ(link_deadline(link, now, now + 100000), now + 3000);
    // Once the registration is answered its watchdog no longer counts, and the next thing due is
    // the TCP heartbeat at 5 s.
    reflector_udp({0, 1});
    pass();
    EXPECT_EQ(link_deadline(link, now, now + 100000), now + 5000);
}
