// The logged-in session on arbitrary input: the first part of the input is
// what the reflector writes on the TLS connection (an in-memory TLS pair),
// the rest a run of datagrams (two-byte length, then the plaintext), each
// sealed with the session key so that it gets past the tag check.
#include "base/log.h"
#include "fuzz/fuzz_tls.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/udp.h"
#include "link/link.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

static void quiet(int, const char *, void *) {}
static void on_audio(void *, const uint8_t *, int n, uint32_t, int64_t) {
    if (n < 0 || n > RLV_UDP_MAX_PLAINTEXT) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    if (size < 2) return 0;
    size_t tcp_len = std::min(size - 2, (size_t)get_u16(data));
    const uint8_t *tcp = data + 2, *udp = data + 2 + tcp_len;
    size_t udp_len = size - 2 - tcp_len;

    static rlv_config cfg;
    static char pki[] = "/tmp/rlv-fuzz-session-XXXXXX";
    static bool made = mkdtemp(pki) != nullptr;
    (void)made;
    memset(&cfg, 0, sizeof cfg);
    strcpy(cfg.callsign, "N0CAL");
    strcpy(cfg.reflector, "127.0.0.1");
    cfg.port = 1;
    strcpy(cfg.pki_dir, pki);

    // An in-memory TLS pair, handshaken.
    SSL_CTX *cctx = nullptr;
    SSL *client = nullptr, *server = nullptr;
    fuzz_tls_pair(&cctx, &client, &server, 1 << 21);

    rlv_link *link = link_new(&cfg, nullptr);
    link->handlers.on_audio = on_audio;
    rlv_conn &c = link->live;
    c.tls = client;
    c.tls_ctx = cctx;
    c.tls_up = 1;
    c.tcp_fd = c.tls_fd = c.udp_fd = -1;
    c.node_count = 1;
    udp_key_generate(&c.tx_key, 9);
    const uint8_t shared[2] = {0, MSG_START_UDP_ENCRYPTION};
    udp_install_rx_key(&c, shared, 2);
    const int64_t now = 1000000;
    c.handover_ms = c.last_frame_ms = now;
    c.udp_seen = 1;
    link->connected = 1;
    link->state = LINK_CONNECTED;
    link->next_tcp_hb_ms = link->next_udp_hb_ms = now + 5000;

    for (size_t off = 0; off < tcp_len;) {
        int w = SSL_write(server, tcp + off, (int)(tcp_len - off));
        if (w <= 0) break;
        off += (size_t)w;
        link_session_read(link, now, nullptr);
        if (!link->connected) break;
    }

    rlv_udp_key k{};
    memcpy(k.nonce_prefix, c.tx_key.nonce_prefix, 6);
    memcpy(k.key, c.tx_key.key, 16);
    k.started = 1;
    for (size_t off = 0; link->connected && off + 2 <= udp_len;) {
        size_t n = std::min((size_t)get_u16(udp + off), udp_len - off - 2);
        const uint8_t *plain = udp + off + 2;
        off += 2 + n;
        // The sequence jumps by the plaintext's first byte: gaps and replays.
        k.counter += n ? plain[0] : 1;
        uint8_t d[RLV_UDP_RECV_BUFFER + 64];
        int len = udp_seal(&k, plain, std::min(n, (size_t)RLV_UDP_MAX_PLAINTEXT), d, sizeof d);
        if (len > 0) udp_handle_datagram(link, d, (size_t)len, 0);
        udp_handle_datagram(link, plain, n, 0); // unsealed: must be refused
    }
    udp_key_clear(&k);

    SSL_free(server);
    link_free(link); // the client side goes with the connection
    return 0;
}
