// Speed of the UDP channel: sealing and opening one audio datagram (a fresh
// cipher context per datagram against the kept one), and one service pass
// of a logged-in link with audio arriving at 50 datagrams per second.
#include "base/clock.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "tests/link/test_support.h"

#include <benchmark/benchmark.h>
#include <cstring>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

static rlv_udp_key bench_key() {
    rlv_udp_key k{};
    for (int i = 0; i < 6; i++)
        k.nonce_prefix[i] = (uint8_t)i;
    for (int i = 0; i < 16; i++)
        k.key[i] = (uint8_t)(0x20 + i);
    k.client_id = 42;
    return k;
}

// One 20 ms Opus frame is typically 40-80 bytes; 64 here.
static void seal_and_open(benchmark::State &state, bool fresh) {
    // A sealing key with client id 0 that has started produces exactly the
    // reflector's layout and nonce, so the receive side can open it.
    auto sealer = [] {
        rlv_udp_key k = bench_key();
        k.client_id = 0;
        k.started = 1;
        return k;
    };
    rlv_udp_key tx = sealer(), rx = bench_key();
    uint8_t plain[2 + 2 + 64] = {0, 101, 0, 64};
    uint8_t dgram[256], out[256];
    for (auto _ : state) {
        if (fresh) {
            udp_key_clear(&tx);
            udp_key_clear(&rx);
            tx = sealer();
            rx = bench_key();
        }
        int n = udp_seal(&tx, plain, sizeof plain, dgram, sizeof dgram);
        int m = udp_open(&rx, dgram, (size_t)n, out, sizeof out);
        if (m != (int)sizeof plain) {
            state.SkipWithError("datagram did not open");
            break;
        }
    }
    udp_key_clear(&tx);
    udp_key_clear(&rx);
}

static void BM_SealOpen_FreshContext(benchmark::State &state) {
    seal_and_open(state, true);
}
static void BM_SealOpen_KeptContext(benchmark::State &state) {
    seal_and_open(state, false);
}
BENCHMARK(BM_SealOpen_FreshContext);
BENCHMARK(BM_SealOpen_KeptContext);

static void BM_ServicePass_50DatagramsPerSecond(benchmark::State &state) {
    TlsPair tls;
    if (!tls.ok) {
        state.SkipWithError("TLS pair did not handshake");
        return;
    }
    rlv_config cfg{};
    rlv_link *link = link_new(&cfg, nullptr);
    rlv_conn &c = link->live;
    c.tls = tls.client;
    c.tls_ctx = tls.client_ctx;
    c.tls_fd = c.tcp_fd = tls.fds[1];
    c.tls_up = 1;
    // The client's UDP socket and a reflector socket sending to it.
    int rx = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int refl = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, (sockaddr *)&a, sizeof a);
    bind(refl, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    sockaddr_in rx_addr{}, refl_addr{};
    getsockname(rx, (sockaddr *)&rx_addr, &len);
    len = sizeof refl_addr;
    getsockname(refl, (sockaddr *)&refl_addr, &len);
    c.udp_fd = rx;
    c.udp_peer = refl_addr;
    c.tx_key = bench_key();
    const uint8_t empty[2] = {0, 114};
    udp_install_rx_key(&c, empty, 2);
    c.udp_seen = 1;
    link->connected = 1;
    link->state = LINK_CONNECTED;

    rlv_udp_key sender = bench_key();
    sender.client_id = 0;
    sender.started = 1;
    uint8_t plain[2 + 2 + 64] = {0, 101, 0, 64};
    uint8_t dgram[256];
    // 50 datagrams per second with a pass every 20 ms: one per pass, and a
    // TCP heartbeat from the reflector every 10 s (one in 500 passes).
    int64_t now = 1000000;
    clock_set_fake(now);
    link->next_tcp_hb_ms = now + 5000;
    link->next_udp_hb_ms = now + 10000;
    c.last_frame_ms = now;
    int pass = 0;
    const uint8_t hb[6] = {0, 0, 0, 2, 0, 1};
    for (auto _ : state) {
        state.PauseTiming();
        int n = udp_seal(&sender, plain, sizeof plain, dgram, sizeof dgram);
        sendto(refl, dgram, (size_t)n, 0, (sockaddr *)&rx_addr, sizeof rx_addr);
        if (++pass % 500 == 0) SSL_write(tls.server, hb, sizeof hb);
        uint8_t sink[512];
        while (SSL_read(tls.server, sink, sizeof sink) > 0) {
        }
        now += 20;
        clock_set_fake(now);
        state.ResumeTiming();
        link_service(link, now);
    }
    if (!link->connected) state.SkipWithError("link dropped during the run");
    if (link->stats.rx_packets != (uint64_t)pass)
        state.SkipWithError("datagrams were not all accepted");
    close(refl);
    link_free(link);
    tls.client_ctx = nullptr;
    clock_set_fake(0);
}
BENCHMARK(BM_ServicePass_50DatagramsPerSecond);

BENCHMARK_MAIN();
