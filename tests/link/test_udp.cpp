// Sealed UDP datagrams: layouts, nonces and associated data checked against
// a direct AES-128-GCM computation, and the receive side's accounting.
#include "base/clock.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Reference seal: AES-128-GCM over `plain` with `ad`, full 16-byte tag.
static void reference_gcm(const uint8_t key[16], const uint8_t nonce[12], const Bytes &ad,
                          const Bytes &plain, Bytes *cipher, uint8_t tag[16]) {
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    int len = 0;
    cipher->assign(plain.size(), 0);
    ASSERT_EQ(EVP_EncryptInit_ex(c, EVP_aes_128_gcm(), nullptr, key, nonce), 1);
    ASSERT_EQ(EVP_EncryptUpdate(c, nullptr, &len, ad.data(), (int)ad.size()), 1);
    if (!plain.empty()) {
        ASSERT_EQ(EVP_EncryptUpdate(c, cipher->data(), &len, plain.data(), (int)plain.size()), 1);
    }
    ASSERT_EQ(EVP_EncryptFinal_ex(c, cipher->data() + plain.size(), &len), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(c, EVP_CTRL_GCM_GET_TAG, 16, tag), 1);
    EVP_CIPHER_CTX_free(c);
}

static rlv_udp_key test_key(uint16_t client_id) {
    rlv_udp_key k{};
    for (int i = 0; i < 6; i++)
        k.nonce_prefix[i] = (uint8_t)(0x10 + i);
    for (int i = 0; i < 16; i++)
        k.key[i] = (uint8_t)(0x40 + i);
    k.client_id = client_id;
    return k;
}

TEST(UdpSeal, FirstDatagramCarriesClientIdThenCounterOne) {
    rlv_udp_key k = test_key(0x0A0B);
    Bytes plain = {0, 101, 0, 3, 'a', 'b', 'c'};
    uint8_t out[128];

    int n = udp_seal(&k, plain.data(), plain.size(), out, sizeof out);
    ASSERT_EQ(n, 6 + 8 + 7);
    EXPECT_EQ(Bytes(out, out + 6), (Bytes{0, 0, 0, 0, 0x0A, 0x0B}));
    uint8_t nonce[12] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x0A, 0x0B, 0, 0, 0, 0};
    Bytes cipher;
    uint8_t tag[16];
    reference_gcm(k.key, nonce, Bytes(out, out + 6), plain, &cipher, tag);
    EXPECT_EQ(Bytes(out + 6, out + 14), Bytes(tag, tag + 8));
    EXPECT_EQ(Bytes(out + 14, out + n), cipher);

    n = udp_seal(&k, plain.data(), plain.size(), out, sizeof out);
    ASSERT_EQ(n, 4 + 8 + 7);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0, 0, 0, 1}));
    nonce[11] = 1;
    reference_gcm(k.key, nonce, Bytes(out, out + 4), plain, &cipher, tag);
    EXPECT_EQ(Bytes(out + 4, out + 12), Bytes(tag, tag + 8));
    EXPECT_EQ(Bytes(out + 12, out + n), cipher);
    EXPECT_EQ(k.counter, 2u);

    // Too small an output fails and leaves the counter alone.
    EXPECT_EQ(udp_seal(&k, plain.data(), plain.size(), out, 4 + 8 + 6), -1);
    EXPECT_EQ(k.counter, 2u);
    udp_key_clear(&k);
}

// Builds a reflector datagram: counter, 8-byte tag, ciphertext.
static Bytes reflector_datagram(const rlv_udp_key &rx, uint32_t seq, const Bytes &plain) {
    uint8_t nonce[12];
    memcpy(nonce, rx.nonce_prefix, 6);
    nonce[6] = nonce[7] = 0;
    put_u32(nonce + 8, seq);
    Bytes head(4);
    put_u32(head.data(), seq);
    Bytes cipher;
    uint8_t tag[16];
    reference_gcm(rx.key, nonce, head, plain, &cipher, tag);
    Bytes d(12 + cipher.size());
    memcpy(d.data(), head.data(), 4);
    memcpy(d.data() + 4, tag, 8);
    if (!cipher.empty()) memcpy(d.data() + 12, cipher.data(), cipher.size());
    return d;
}

struct Received {
    std::vector<Bytes> audio;
    std::vector<uint32_t> seq;
    std::vector<uint32_t> fillers; // datagrams without audio
    std::vector<int64_t> arrivals;
    int ends = 0;
};

static void on_audio(void *ctx, const uint8_t *p, int n, uint32_t seq, int64_t arrival_ms) {
    auto *r = (Received *)ctx;
    r->arrivals.push_back(arrival_ms);
    if (!p) {
        r->fillers.push_back(seq);
        return;
    }
    r->audio.emplace_back(p, p + n);
    r->seq.push_back(seq);
}
static void on_end(void *ctx) {
    ((Received *)ctx)->ends++;
}

class UdpReceive : public ::testing::Test {
  protected:
    void SetUp() override {
        link.app = &got;
        link.handlers.on_audio = on_audio;
        link.handlers.on_end_audio = on_end;
        link.connected = 1;
        conn_reset(&link.live);
        link.live.tx_key = test_key(7);
        // A separate receive key supplied by the reflector.
        Bytes body = {0, 114, 0xC1, 0xC2, 0xC3, 0xC4};
        for (int i = 0; i < 16; i++)
            body.push_back((uint8_t)(0x70 + i));
        ASSERT_EQ(udp_install_rx_key(&link.live, body.data(), body.size()), 0);
        rx = link.live.rx_key;
        rx.cipher = nullptr;
    }
    void TearDown() override { conn_close(&link.live); }
    void feed(uint32_t seq, const Bytes &plain) {
        Bytes d = reflector_datagram(rx, seq, plain);
        udp_handle_datagram(&link, d.data(), d.size(), 0);
    }
    rlv_link link;
    Received got;
    rlv_udp_key rx{};
};

static const Bytes kAudio = {0, 101, 0, 2, 0xAA, 0xBB};

TEST_F(UdpReceive, ReceiveKeyFromStartUdpEncryption) {
    EXPECT_EQ(Bytes(rx.nonce_prefix, rx.nonce_prefix + 6), (Bytes{0xC1, 0xC2, 0xC3, 0xC4, 0, 0}));
    feed(5, kAudio);
    ASSERT_EQ(got.audio.size(), 1u);
    EXPECT_EQ(got.audio[0], (Bytes{0xAA, 0xBB}));
    EXPECT_EQ(got.seq[0], 5u);
    EXPECT_EQ(link.stats.lost, 0u); // the first datagram never counts losses
    EXPECT_EQ(link.stats.rx_packets, 1u);
    EXPECT_EQ(link.live.udp_seen, 1);
}

// Datagrams that overtook each other are all taken, once each, with their
// numbers; copies and datagrams older than the window are not.
TEST_F(UdpReceive, ReorderedTakenOnceCopiesAndOldOnesRefused) {
    struct Step {
        uint32_t seq;
        bool taken;
        uint64_t lost, reordered, duplicated, replayed;
    } steps[] = {
        {10, true, 0, 0, 0, 0},   {10, false, 0, 0, 1, 0},  // a copy
        {13, true, 2, 0, 1, 0},                             // 11 and 12 missing for now
        {11, true, 1, 1, 1, 0},                             // overtaken: found
        {11, false, 1, 1, 2, 0},                            // and its copy
        {9, true, 0, 2, 2, 0},                              // overtaken by the first one
        {80, true, 66, 2, 2, 0},  {16, false, 66, 2, 2, 1}, // 64 behind: too old
        {17, true, 65, 3, 2, 1},                            // 63 behind: still in time
        {12, false, 65, 3, 2, 2},
    };
    size_t taken = 0;
    for (const Step &st : steps) {
        SCOPED_TRACE(st.seq);
        feed(st.seq, kAudio);
        if (st.taken) {
            ASSERT_EQ(got.audio.size(), ++taken);
            EXPECT_EQ(got.seq.back(), st.seq);
        }
        EXPECT_EQ(got.audio.size(), taken);
        EXPECT_EQ(link.stats.lost, st.lost);
        EXPECT_EQ(link.stats.reordered, st.reordered);
        EXPECT_EQ(link.stats.duplicated, st.duplicated);
        EXPECT_EQ(link.live.replayed, st.replayed);
    }
}

TEST_F(UdpReceive, ForgedDatagramsMoveNothing) {
    feed(41, kAudio);
    Bytes d = reflector_datagram(rx, 42, kAudio);
    d[13] ^= 0x01; // one ciphertext bit
    udp_handle_datagram(&link, d.data(), d.size(), 0);
    EXPECT_EQ(link.live.bad_auth, 1u);
    EXPECT_EQ(link.stats.rx_packets, 1u);
    EXPECT_EQ(got.audio.size(), 1u);
    // The forged 42 did not advance the sequence: the real 42 is accepted.
    feed(42, kAudio);
    EXPECT_EQ(got.audio.size(), 2u);
    EXPECT_EQ(link.stats.lost, 0u);
    EXPECT_EQ(link.stats.duplicated, 0u);
}

TEST_F(UdpReceive, ShortAndMalformedDatagramsAreDroppedQuietly) {
    Bytes good = reflector_datagram(rx, 1, kAudio);
    for (size_t n = 0; n < 12; n++)
        udp_handle_datagram(&link, good.data(), n, 0);
    EXPECT_EQ(link.live.bad_auth, 0u);
    EXPECT_EQ(link.stats.rx_packets, 0u);
    // Authentic but with an audio length past the plaintext: counted, not played.
    feed(2, {0, 101, 0, 9, 0xAA});
    feed(3, {0, 101, 0});
    feed(4, {0});
    EXPECT_EQ(link.stats.rx_packets, 3u);
    EXPECT_TRUE(got.audio.empty());
    // End of over in both variants; a heartbeat's number is passed on as
    // one without audio.
    feed(5, {0, 102});
    feed(6, {0, 103});
    feed(7, {0, 1});
    EXPECT_EQ(got.ends, 2);
    EXPECT_EQ(got.fillers, std::vector<uint32_t>{7});
}

// Datagrams read in one batch a while after they came carry the time the
// kernel took them in, not the time they were read: what the packet buffer
// measures the network's jitter from.
TEST_F(UdpReceive, DatagramsThatWaitedInTheSocketKeepTheirArrivalTime) {
    // The "reflector": a socket on loopback that the channel registers with.
    const int peer = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, (sockaddr *)&addr, sizeof addr), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(peer, (sockaddr *)&addr, &len), 0);
    snprintf(link.live.host, sizeof link.live.host, "127.0.0.1");
    link.live.port = ntohs(addr.sin_port);
    ASSERT_EQ(udp_open_channel(&link.live, nullptr), 0) << link.live.error;
    sockaddr_in client{};
    len = sizeof client;
    ASSERT_GT(recvfrom(peer, nullptr, 0, 0, (sockaddr *)&client, &len), -1) << "registration";

    const int64_t sent_ms = rlv_now_ms();
    for (uint32_t seq = 1; seq <= 3; seq++) {
        const Bytes d = reflector_datagram(rx, seq, kAudio);
        ASSERT_EQ(sendto(peer, d.data(), d.size(), 0, (sockaddr *)&client, len), (ssize_t)d.size());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    udp_receive(&link, nullptr);
    const int64_t read_ms = rlv_now_ms();
    close(peer);

    ASSERT_EQ(got.seq, (std::vector<uint32_t>{1, 2, 3}));
    for (int64_t arrival : got.arrivals) {
        EXPECT_GE(arrival, sent_ms);
        EXPECT_LE(arrival, read_ms - 250) << "stamped when read, not when it came";
    }
}

// Wall-clock stamps turned into the core's clock: a wall clock set back
// meanwhile makes no arrival in the future, one set forward no arrival ages
// ago.
TEST(UdpArrival, StampsBecomeTheCoresClock) {
    const int64_t ms = 1000000;
    const int64_t real_now = 1700000000000 * ms, core_now = 50000;
    struct Case {
        int64_t stamp_real_ns;
        int64_t arrival_ms;
    } cases[] = {
        {real_now, core_now},
        {real_now - 35 * ms, core_now - 35},
        {real_now - 35 * ms - ms / 2, core_now - 35},
        {real_now + 500 * ms, core_now},            // the wall clock went back
        {real_now - 3600000 * ms, core_now - 2000}, // or forward
    };
    for (const Case &c : cases)
        EXPECT_EQ(udp_arrival_ms(c.stamp_real_ns, real_now, core_now), c.arrival_ms)
            << (real_now - c.stamp_real_ns) / ms << " ms old";
}

TEST(UdpKey, EmptyStartUdpEncryptionReusesOurKeyWithZeroIdInNonce) {
    rlv_link link;
    Received got;
    link.app = &got;
    link.handlers.on_audio = on_audio;
    link.connected = 1;
    conn_reset(&link.live);
    link.live.tx_key = test_key(0x1234);
    const uint8_t empty[2] = {0, 114};
    ASSERT_EQ(udp_install_rx_key(&link.live, empty, 2), 0);
    rlv_udp_key rx = test_key(0);
    Bytes d = reflector_datagram(rx, 3, kAudio); // nonce bytes 6 and 7 are zero
    udp_handle_datagram(&link, d.data(), d.size(), 0);
    EXPECT_EQ(got.audio.size(), 1u);
    EXPECT_EQ(link.live.bad_auth, 0u);
    conn_close(&link.live);
}

TEST(UdpKey, MalformedStartUdpEncryption) {
    rlv_conn conn{};
    conn_reset(&conn);
    uint8_t body[22] = {0, 114};
    for (size_t len : {3u, 10u, 21u}) {
        EXPECT_EQ(udp_install_rx_key(&conn, body, len), -1) << len;
        EXPECT_STREQ(conn.error, "malformed StartUdpEncryption");
    }
    EXPECT_EQ(udp_install_rx_key(&conn, body, 22), 0);
    conn_close(&conn);
}
