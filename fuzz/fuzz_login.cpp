// The login inside TLS (AuthChallenge, AuthOk, ServerInfo, the UDP key,
// heartbeats and errors in any order and with any contents) against a
// reflector that writes the input on a handshaken TLS connection over a
// socket pair and then ends its side. The UDP channel opens towards a
// socket of this process on 127.0.0.1.
// Properties: a login that succeeds has its UDP channel open with its key in
// place; a login that fails says why; and the client only ever sends whole
// frames of AuthResponse (one per AuthChallenge), NodeInfo (one per
// ServerInfo) and heartbeats.
#include "base/log.h"
#include "fuzz/fuzz_tls.h"
#include "link/internal/attempt.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/link.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void quiet(int, const char *, void *) {}

// A UDP socket on loopback for the channel to open towards; what arrives
// there is read and thrown away.
struct UdpSink {
    int fd = -1;
    uint16_t port = 0;
    UdpSink() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 ||
            getsockname(fd, (sockaddr *)&a, &len) != 0)
            abort();
        port = ntohs(a.sin_port);
    }
    void drain() {
        char b[2048];
        while (recv(fd, b, sizeof b, 0) > 0) {
        }
    }
};

// Both ends of the handshake, stepped in turn over non-blocking sockets.
bool handshake(SSL *client, SSL *server) {
    bool c_done = false, s_done = false;
    for (int i = 0; i < 200 && !(c_done && s_done); i++) {
        if (!c_done) {
            int r = SSL_connect(client);
            if (r == 1)
                c_done = true;
            else if (SSL_get_error(client, r) != SSL_ERROR_WANT_READ)
                return false;
        }
        if (!s_done) {
            int r = SSL_accept(server);
            if (r == 1)
                s_done = true;
            else if (SSL_get_error(server, r) != SSL_ERROR_WANT_READ)
                return false;
        }
    }
    return c_done && s_done;
}

void blocking(int fd) {
    int flags = fcntl(fd, F_GETFL, 0);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = [] {
        log_install_sink(quiet, nullptr);
        signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)once;
    // What one socket buffer holds with TLS around it: the reflector writes
    // it all before the client reads.
    if (size > 48000) return 0;
    static UdpSink sink;
    static rlv_config cfg = [] {
        rlv_config c;
        memset(&c, 0, sizeof c);
        strcpy(c.callsign, "N0CAL");
        return c;
    }();

    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    SSL_CTX *cctx = SSL_CTX_new(TLS_client_method());
    SSL *client = SSL_new(cctx);
    SSL *server = SSL_new(fuzz_server_ctx());
    SSL_set_fd(client, fds[0]);
    SSL_set_fd(server, fds[1]);
    if (!handshake(client, server)) abort();
    // The reflector's whole side, then the end of it.
    blocking(fds[1]);
    for (size_t off = 0; off < size;) {
        int w = SSL_write(server, data + off, (int)(size - off));
        if (w <= 0) abort();
        off += (size_t)w;
    }
    shutdown(fds[1], SHUT_WR);

    rlv_link *link = link_new(&cfg, nullptr);
    rlv_conn &c = link->live;
    c.tls = client;
    c.tls_ctx = cctx;
    c.tls_up = 1;
    c.tcp_fd = c.tls_fd = fds[0];
    c.udp_fd = -1;
    strcpy(c.host, "127.0.0.1");
    c.port = sink.port;
    uint8_t *work = (uint8_t *)malloc(RLV_FRAME_MAX);
    std::atomic<int> cancel{0};
    const int rc = login_exchange(&cfg, &c, work, &cancel);
    if (rc == 0) {
        if (c.udp_fd < 0 || !c.have_udp_peer || !c.tx_key.started) abort();
    } else if (c.error[0] == '\0') {
        abort();
    }

    // What the client sent, frame by frame.
    std::string sent;
    uint8_t buf[4096];
    for (;;) {
        int r = SSL_read(server, buf, sizeof buf);
        if (r <= 0) break;
        sent.append((const char *)buf, (size_t)r);
        if (sent.size() > (1u << 20)) break;
    }
    // The reflector's frames, counted by type (the client may have stopped
    // before the last of them).
    int challenges = 0, server_infos = 0;
    for (size_t off = 0; off + 6 <= size;) {
        const uint32_t body = get_u32(data + off);
        const unsigned type = get_u16(data + off + 4);
        challenges += type == MSG_AUTH_CHALLENGE;
        server_infos += type == MSG_SERVER_INFO;
        if (body > size - off - 4) break;
        off += 4 + body;
    }
    int responses = 0, node_infos = 0;
    size_t off = 0;
    while (off + 6 <= sent.size()) {
        const uint8_t *f = (const uint8_t *)sent.data() + off;
        const uint32_t body = get_u32(f);
        const unsigned type = get_u16(f + 4);
        if (body < 2 || body > sent.size() - off - 4) abort();
        if (type != MSG_AUTH_RESPONSE && type != MSG_NODE_INFO && type != MSG_HEARTBEAT) abort();
        responses += type == MSG_AUTH_RESPONSE;
        node_infos += type == MSG_NODE_INFO;
        off += 4 + body;
    }
    if (responses > challenges || node_infos > server_infos) abort();
    if (off != sent.size()) abort();
    sink.drain();

    free(work);
    SSL_free(server);
    close(fds[1]);
    conn_close(&c); // the client's TLS, its socket and the UDP socket
    link_free(link);
    return 0;
}
