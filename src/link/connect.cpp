// The connection attempt: lookup, TCP connect, certificate checks and TLS.
#include "base/clock.h"
#include "base/log.h"
#include "link/internal/attempt.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/resolve.h"
#include "link/internal/tls_io.h"
#include "link/internal/udp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Deadlines given to wait_fd and recv_until are points on this clock, so callers must compute them
// from here and not from another one.
int64_t attempt_now_ms() {
    return rlv_real_ms();
}

// A null flag means the wait cannot be cancelled.
static bool cancelled(const std::atomic<int> *cancel) {
    return cancel && cancel->load() != 0;
}

// Zeroed memory would read as descriptor 0, which is a valid one. conn_close closes whatever is
// not negative, so this must run before it can.
void conn_reset(rlv_conn *conn) {
    conn->tcp_fd = -1;
    conn->tls_fd = -1;
    conn->udp_fd = -1;
}

// Appends without looking for duplicates. The array doubles when full, 32, 64, 128 and so on; when
// it cannot grow, the name is dropped and the old list stays intact.
void conn_node_add(rlv_conn *conn, const char *call) {
    if (conn->nodes_used == conn->nodes_cap) {
        const int cap = conn->nodes_cap ? conn->nodes_cap * 2 : 32;
        void *grown = realloc(conn->nodes, (size_t)cap * RLV_NODE_NAME);
        if (!grown) return;
        conn->nodes = (char(*)[RLV_NODE_NAME])grown;
        conn->nodes_cap = cap;
    }
    snprintf(conn->nodes[conn->nodes_used++], RLV_NODE_NAME, "%s", call);
}

void conn_node_remove(rlv_conn *conn, const char *call) {
    for (int i = 0; i < conn->nodes_used; i++) {
        if (strcmp(conn->nodes[i], call) != 0) continue;
        // Closes the gap and keeps the order: with 5 names, removing index 1 moves 3 rows down. A
        // second entry of the same name stays.
        memmove(conn->nodes[i], conn->nodes[i + 1],
                (size_t)(conn->nodes_used - i - 1) * RLV_NODE_NAME);
        conn->nodes_used--;
        return;
    }
}

// Each resource is released only if present and its field is then reset, so this works after a
// failure at any step of the attempt.
void conn_close(rlv_conn *conn) {
    if (conn->tls) {
        // A close alert lets the reflector tell a goodbye from a dropped line.
        if (conn->tls_up && !conn->broken) SSL_shutdown(conn->tls);
        SSL_free(conn->tls);
        conn->tls = nullptr;
        if (conn->tls_fd >= 0) close(conn->tls_fd);
        // During TLS both fields hold the same descriptor. Without this line the second close
        // below could hit a number that another thread has been given since.
        if (conn->tcp_fd == conn->tls_fd) conn->tcp_fd = -1;
        conn->tls_fd = -1;
    }
    free(conn->in_buf);
    free(conn->out_buf);
    free(conn->nodes);
    conn->nodes = nullptr;
    conn->nodes_used = conn->nodes_cap = 0;
    conn->in_buf = conn->out_buf = nullptr;
    conn->in_used = conn->in_cap = conn->in_off = conn->out_used = conn->out_cap = 0;
    conn->tls_up = 0;
    if (conn->tcp_fd >= 0) close(conn->tcp_fd);
    conn->tcp_fd = -1;
    // The pinned CA list hangs on this context and is freed with it through free_pinned.
    if (conn->tls_ctx) SSL_CTX_free(conn->tls_ctx);
    conn->tls_ctx = nullptr;
    if (conn->udp_fd >= 0) close(conn->udp_fd);
    conn->udp_fd = -1;
    udp_key_clear(&conn->tx_key);
    udp_key_clear(&conn->rx_key);
}

// Sends all n bytes or returns -1, going on after short writes and signals. MSG_NOSIGNAL turns a
// closed peer into an error instead of a SIGPIPE, which by default ends the process. The send
// limit set in attempt_reach makes a stalled blocking send fail with EAGAIN, and that ends the
// loop too.
int send_all(int fd, const uint8_t *data, size_t n) {
    while (n > 0) {
        ssize_t s = send(fd, data, n, MSG_NOSIGNAL);
        if (s < 0 && errno == EINTR) continue;
        if (s <= 0) return -1;
        data += s;
        n -= (size_t)s;
    }
    return 0;
}

// Waits for `events` on fd until `deadline_ms`, looking at the cancel flag at
// least every 200 ms. Returns the revents, 0 on time-out (errno ETIMEDOUT) or
// -1 (errno ECANCELED or the poll error).
static int wait_fd(int fd, short events, int64_t deadline_ms, const std::atomic<int> *cancel) {
    for (;;) {
        if (cancelled(cancel)) {
            errno = ECANCELED;
            return -1;
        }
        // Worked out anew each round, so signals cannot stretch the wait. With 450 ms left and
        // slices of 200 the polls last 200, 200 and 50 ms.
        int64_t left = deadline_ms - attempt_now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            return 0;
        }
        pollfd p{fd, events, 0};
        int r = poll(&p, 1, (int)(left < RLV_CANCEL_SLICE_MS ? left : RLV_CANCEL_SLICE_MS));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        // This can be POLLERR or POLLHUP without the event asked for, so a positive result does
        // not promise that the operation will succeed.
        if (r > 0) return p.revents;
    }
}

// Reads exactly n bytes under one deadline for the whole amount, so a peer that sends a byte at a
// time gains no extra time. Returns 0, or -1 with errno set; how much arrived before a failure is
// not reported.
int recv_until(int fd, uint8_t *buf, size_t n, int64_t deadline_ms,
               const std::atomic<int> *cancel) {
    size_t got = 0;
    while (got < n) {
        int ready = wait_fd(fd, POLLIN, deadline_ms, cancel);
        if (ready <= 0) return -1;
        // attempt_reach leaves the socket in blocking mode; MSG_DONTWAIT keeps recv from hanging
        // past the deadline when poll's report no longer holds.
        ssize_t r = recv(fd, buf + got, n - got, MSG_DONTWAIT);
        if (r < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (r == 0) {
            // An orderly close sets no errno, so one is supplied for the caller.
            errno = ECONNRESET;
            return -1;
        }
        if (r < 0) return -1;
        got += (size_t)r;
    }
    return 0;
}

static int set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Connects to every address of host:port in turn. Returns the socket or -1
// with the error text set.
static int tcp_connect(rlv_conn *conn, const std::atomic<int> *cancel) {
    addrinfo *res = nullptr;
    int rc = resolve_ipv4(conn->host, conn->port, SOCK_STREAM, cancel, &res);
    if (rc == RESOLVE_CANCELLED) {
        snprintf(conn->error, sizeof conn->error, "cancelled");
        return -1;
    }
    if (rc != 0 || !res) {
        log_err("cannot resolve %s:%u: %s", conn->host, conn->port,
                rc != 0 ? gai_strerror(rc) : "no address");
        if (res) freeaddrinfo(res);
        conn->silent = 1;
        snprintf(conn->error, sizeof conn->error, "cannot reach %s:%u", conn->host, conn->port);
        return -1;
    }
    int fd = -1, last_err = ECONNREFUSED;
    // Stops at the first address that connects. Each one gets its own RLV_CONNECT_MS, so the
    // longest possible wait grows with the list.
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        if (cancelled(cancel)) {
            last_err = ECANCELED;
            break;
        }
        char addr[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &((sockaddr_in *)ai->ai_addr)->sin_addr, addr, sizeof addr);
        int s = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (s < 0) {
            last_err = errno;
            log_debug("connect %s (%s):%u failed: %s", conn->host, addr, conn->port,
                      strerror(last_err));
            continue;
        }
        // Lets connect return at once with EINPROGRESS, so the waiting is done in wait_fd, where
        // it has a time limit and can be cancelled.
        set_nonblocking(s, true);
        int err = 0;
        if (connect(s, ai->ai_addr, ai->ai_addrlen) != 0) {
            err = errno;
            if (err == EINPROGRESS) {
                int ready = wait_fd(s, POLLOUT, attempt_now_ms() + RLV_CONNECT_MS, cancel);
                if (ready <= 0) {
                    err = errno;
                } else {
                    // Writable only means that the attempt is over; SO_ERROR tells how, with 0 for
                    // success.
                    socklen_t len = sizeof err;
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                    if (err == 0 && !(ready & POLLOUT)) err = ECONNREFUSED;
                }
            }
        }
        if (err != 0) {
            last_err = err;
            log_debug("connect %s (%s):%u failed: %s", conn->host, addr, conn->port, strerror(err));
            close(s);
            if (err == ECANCELED) break;
            continue;
        }
        fd = s;
    }
    freeaddrinfo(res);
    if (fd < 0) {
        if (last_err == ECANCELED) {
            snprintf(conn->error, sizeof conn->error, "cancelled");
            return -1;
        }
        log_err("TCP connect to %s:%u failed: %s", conn->host, conn->port, strerror(last_err));
        // A refusal is an answer, so it does not count as silent; a time-out does, and so does the
        // failed lookup above.
        conn->silent = last_err != ECONNREFUSED;
        snprintf(conn->error, sizeof conn->error, "cannot reach %s:%u", conn->host, conn->port);
        return -1;
    }
    return fd;
}

// Loads the client certificate chain and key into the context. 0, or -1
// with the error text set.
static int use_client_certificate(const rlv_config *cfg, rlv_conn *conn, SSL_CTX *ctx,
                                  const char *cert_path, const char *key_path) {
    char text[256];
    // Both files are read as bounded regular files (certs.h), then handed
    // to the library from memory: it never opens a path itself.
    STACK_OF(X509) *chain = certs_from_file(cert_path);
    // The first certificate is the client's own and the others are added as its chain. The context
    // takes its own references, so the stack can be freed afterwards.
    bool ok = chain && sk_X509_num(chain) > 0 &&
              SSL_CTX_use_certificate(ctx, sk_X509_value(chain, 0)) == 1;
    for (int i = 1; ok && i < sk_X509_num(chain); i++)
        ok = SSL_CTX_add1_chain_cert(ctx, sk_X509_value(chain, i)) == 1;
    sk_X509_pop_free(chain, X509_free);
    if (!ok) {
        tls_error_text(text, sizeof text);
        log_err("cannot load client certificate %s: %s", cert_path, text);
        snprintf(conn->error, sizeof conn->error, "cannot load the certificate for %s",
                 cfg->callsign);
        return -1;
    }
    std::string pem;
    BIO *bio =
        pki_file_read(key_path, &pem) == 0 ? BIO_new_mem_buf(pem.data(), (int)pem.size()) : nullptr;
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // Wiped only now because the BIO read straight from these bytes; after a failed read pem is
    // empty and nothing is wiped.
    OPENSSL_cleanse(pem.data(), pem.size());
    ok = key && SSL_CTX_use_PrivateKey(ctx, key) == 1;
    EVP_PKEY_free(key);
    if (!ok) {
        tls_error_text(text, sizeof text);
        log_err("cannot load private key %s: %s", key_path, text);
        snprintf(conn->error, sizeof conn->error, "cannot load the certificate for %s",
                 cfg->callsign);
        return -1;
    }
    if (SSL_CTX_check_private_key(ctx) != 1) {
        log_err("client certificate and key do not match");
        snprintf(conn->error, sizeof conn->error, "cannot load the certificate for %s",
                 cfg->callsign);
        return -1;
    }
    return 0;
}

// The pinned certificates go with the context and are freed with it.
static void free_pinned(void *, void *ptr, CRYPTO_EX_DATA *, int, long, void *) {
    sk_X509_pop_free(static_cast<STACK_OF(X509) *>(ptr), X509_free);
}

static int pinned_index() {
    // A function static is set up once, even when several threads arrive together. A fresh index
    // per call would name a different slot each time.
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_pinned);
    return index;
}

// The handshake's chain check with the pinned list as the trusted
// certificates: the verifier walks the list once per step of the chain.
// Filling the context's X509_STORE instead checks each certificate against
// all added before it, which grows with the square of a large bundle.
static int verify_with_pinned(X509_STORE_CTX *x, void *arg) {
    X509_STORE_CTX_set0_trusted_stack(x, static_cast<STACK_OF(X509) *>(arg));
    return X509_verify_cert(x);
}

// The pinned CA bundle as the trust anchors: read as a bounded regular file
// and used from memory.
static void use_ca_bundle(SSL_CTX *ctx, const char *ca_path) {
    char text[256];
    ERR_clear_error();
    STACK_OF(X509) *pinned = certs_from_file(ca_path);
    // Storing the list as context data comes last in the test: once it succeeds the context owns
    // the list, and until then it has to be freed here.
    if (!pinned || sk_X509_num(pinned) == 0 || pinned_index() < 0 ||
        SSL_CTX_set_ex_data(ctx, pinned_index(), pinned) != 1) {
        tls_error_text(text, sizeof text);
        // Without the list the callback is not installed and the context's own store is empty, so
        // under SSL_VERIFY_PEER the handshake will fail at its chain check.
        log_debug("could not load CA bundle %s: %s (continuing)", ca_path, text);
        sk_X509_pop_free(pinned, X509_free);
    } else {
        SSL_CTX_set_cert_verify_callback(ctx, verify_with_pinned, pinned);
    }
    ERR_clear_error();
}

// TLS 1.2 with the client certificate chain; the handshake runs on the
// non-blocking socket, bounded at 15 s and cancellable.
int tls_setup(const rlv_config *cfg, rlv_conn *conn, const char *ca_path, const char *cert_path,
              const char *key_path, const std::atomic<int> *cancel) {
    char text[256];
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        tls_error_text(text, sizeof text);
        log_err("SSL_CTX_new failed: %s", text);
        snprintf(conn->error, sizeof conn->error, "cannot load the certificate for %s",
                 cfg->callsign);
        return -1;
    }
    // Stored at once so that conn_close can free it after any early return below; the buffers and
    // the SSL object are handed over the same way.
    conn->tls_ctx = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    use_ca_bundle(ctx, ca_path);
    // Without a certificate (enrolment) the reflector asks for a request.
    if (cert_path && use_client_certificate(cfg, conn, ctx, cert_path, key_path) != 0) return -1;
    // Lets a write report partial progress, and lets a blocked write be repeated from a different
    // buffer address.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // Set in advance as the text for the failures below that write none of their own; cancelling
    // replaces it.
    snprintf(conn->error, sizeof conn->error, "TLS handshake with %s failed", conn->host);
    conn->in_buf = (uint8_t *)malloc(RLV_TLS_IN_INITIAL);
    conn->out_buf = (uint8_t *)malloc(RLV_TLS_OUT_INITIAL);
    if (!conn->in_buf || !conn->out_buf) return -1;
    conn->in_cap = RLV_TLS_IN_INITIAL;
    conn->out_cap = RLV_TLS_OUT_INITIAL;

    ERR_clear_error();
    SSL *ssl = SSL_new(ctx);
    if (!ssl) {
        tls_error_text(text, sizeof text);
        log_err("SSL_new failed: %s", text);
        return -1;
    }
    conn->tls = ssl;
    if (SSL_set_fd(ssl, conn->tcp_fd) != 1) {
        tls_error_text(text, sizeof text);
        log_err("SSL_set_fd failed: %s", text);
        return -1;
    }
    conn->tls_fd = conn->tcp_fd;
    // The socket was left blocking for the exchange before TLS; the loop below needs SSL_connect
    // to return instead of waiting.
    if (set_nonblocking(conn->tcp_fd, true) != 0) {
        log_err("cannot set the TLS socket non-blocking: %s", strerror(errno));
        return -1;
    }
    // One deadline covers all round trips of the handshake, not each wait.
    int64_t deadline = attempt_now_ms() + RLV_WAIT_MS;
    for (;;) {
        // SSL_get_error looks at the thread's error queue, so an old entry could make a plain
        // want-read look like a failure.
        ERR_clear_error();
        errno = 0;
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int err = SSL_get_error(ssl, r);
        short events = err == SSL_ERROR_WANT_READ    ? POLLIN
                       : err == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                     : 0;
        if (events == 0) {
            tls_error_text(text, sizeof text);
            log_err("TLS handshake failed: %s", text);
            long verify = SSL_get_verify_result(ssl);
            if (verify != X509_V_OK)
                log_debug("TLS: the reflector's certificate was refused: %s",
                          X509_verify_cert_error_string(verify));
            return -1;
        }
        int ready = wait_fd(conn->tcp_fd, events, deadline, cancel);
        if (ready < 0 && errno == ECANCELED) {
            snprintf(conn->error, sizeof conn->error, "cancelled");
            return -1;
        }
        if (ready <= 0) {
            conn->silent = 1;
            log_err("TLS handshake failed: %s", strerror(errno ? errno : ETIMEDOUT));
            return -1;
        }
    }
    conn->tls_up = 1;
    log_debug("TLS established, cipher %s", SSL_get_cipher_name(ssl));
    return 0;
}

// Runs one whole attempt: files, lookup and TCP, the exchange before TLS, the handshake, then
// login. On 0 the connection stays open and is the caller's to end with conn_close; on -1 it is
// already closed and error holds the text. The memset drops old contents without closing them, so
// attempt must not hold an open connection.
int connect_thread(const rlv_config *cfg, rlv_conn *attempt, const std::atomic<int> *cancel) {
    memset(attempt, 0, sizeof *attempt);
    conn_reset(attempt);
    uint8_t *work = (uint8_t *)malloc(RLV_FRAME_MAX);
    if (!work) {
        snprintf(attempt->error, sizeof attempt->error, "out of memory");
        return -1;
    }
    snprintf(attempt->host, sizeof attempt->host, "%s", cfg->reflector);
    attempt->port = (uint16_t)cfg->port;

    char ca_path[1024], key_path[1024], cert_path[1024];
    cert_paths(cfg->pki_dir, cfg->callsign, cert_path, sizeof cert_path, key_path, sizeof key_path,
               ca_path, sizeof ca_path);
    int rc = -1;
    // Serves each failure after work is allocated; conn_close leaves host, error and silent in
    // place for the caller to read.
    auto fail = [&]() {
        free(work);
        conn_close(attempt);
        return -1;
    };
    // The certificate files first: nothing goes on the network without them.
    if (!file_nonempty(key_path) || !file_nonempty(cert_path)) {
        snprintf(attempt->error, sizeof attempt->error,
                 "no certificate for %s in %s — run 'relvane --enroll'", cfg->callsign,
                 cfg->pki_dir);
        return fail();
    }
    tls_library_init();
    if (cert_key_check(cert_path, key_path) != 0) {
        snprintf(attempt->error, sizeof attempt->error,
                 "the certificate and key in %s do not match", cfg->pki_dir);
        return fail();
    }

    if (attempt_reach(cfg, attempt, cancel) != 0) return fail();
    if (pretls_exchange(cfg, attempt, work, cancel, nullptr) != 0) return fail();
    if (tls_setup(cfg, attempt, ca_path, cert_path, key_path, cancel) != 0) return fail();
    if (login_exchange(cfg, attempt, work, cancel) != 0) return fail();
    rc = 0;
    free(work);
    return rc;
}

// Settles the host and port, then connects. A found SRV record replaces both; when that lookup
// yields nothing, the configured name and port stay.
int attempt_reach(const rlv_config *cfg, rlv_conn *attempt, const std::atomic<int> *cancel) {
    snprintf(attempt->host, sizeof attempt->host, "%s", cfg->reflector);
    attempt->port = (uint16_t)cfg->port;
    // An address literal has no SRV record; asking the DNS would only wait.
    in_addr literal{};
    if (inet_pton(AF_INET, cfg->reflector, &literal) != 1) {
        char target[256];
        uint16_t port = 0;
        if (resolve_srv(cfg->reflector, target, sizeof target, &port, cancel) == 0) {
            snprintf(attempt->host, sizeof attempt->host, "%s", target);
            attempt->port = port;
            log_info("SRV %s -> %s:%u", cfg->reflector, target, port);
        }
    }
    // A failed SRV lookup alone does not end the attempt, so a cancel during it has to be noticed
    // here.
    if (cancelled(cancel)) {
        snprintf(attempt->error, sizeof attempt->error, "cancelled");
        return -1;
    }

    int fd = tcp_connect(attempt, cancel);
    if (fd < 0) return -1;
    attempt->tcp_fd = fd;
    // Back to blocking for send_all, which treats EAGAIN as a failure and would give up on a full
    // send buffer.
    set_nonblocking(fd, false);
    // Small messages go out at once instead of being held back while earlier data is
    // unacknowledged.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Whole seconds only: 15000 ms gives 15, and a remainder below 1000 is dropped. The limit
    // holds for each blocking send, not for a whole message.
    timeval send_limit{RLV_WAIT_MS / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    log_info("connected to %s:%u", attempt->host, attempt->port);
    return 0;
}
