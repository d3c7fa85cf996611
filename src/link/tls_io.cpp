/*
 * Moves bytes between a connection's TLS session and its two growable buffers without waiting for
 * the peer. Outgoing bytes are appended by tls_queue and leave only when tls_flush runs; incoming
 * bytes are collected by tls_fill and taken out one frame at a time by tls_take_frame. A fatal TLS
 * error sets the connection's broken flag, after which queueing, flushing and filling all fail at
 * once.
 */
#include "link/internal/tls_io.h"

#include "base/log.h"
#include "base/ready.h"
#include "link/internal/frame.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

static bool g_tls_initialised = false;

void tls_library_init() {
    if (g_tls_initialised) return;
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    g_tls_initialised = true;
}

void tls_error_text(char *out, size_t size) {
    // Peeking leaves the error in OpenSSL's queue, so the read and write paths clear that queue
    // before each operation.
    unsigned long e = ERR_peek_error();
    if (e == 0) {
        snprintf(out, size, "no OpenSSL error");
        return;
    }
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    snprintf(out, size, "%s", buf);
}

// Grows `*buf` so that it holds at least `needed` bytes, doubling from the
// current capacity (or `initial`). Returns the new capacity, 0 when the limit
// would be passed, or (size_t)-1 when memory runs out.
static size_t grow(uint8_t **buf, size_t *cap, size_t needed, size_t initial) {
    if (*cap >= needed) return *cap;
    // With a capacity of 4096 and 10000 bytes needed, c goes to 8192 and then 16384. The limit is
    // held against this doubled size, not against the bytes needed.
    size_t c = *cap ? *cap : initial;
    while (c < needed)
        c *= 2;
    if (c > RLV_TLS_BUFFER_LIMIT) return 0;
    // When realloc fails the old block stays valid, and the buffer and capacity are still
    // untouched, so the caller keeps its data.
    uint8_t *p = (uint8_t *)realloc(*buf, c);
    if (!p) return (size_t)-1;
    *buf = p;
    *cap = c;
    return c;
}

// Takes all n bytes or none. A refusal here does not mark the connection broken; that is left to
// the caller.
int tls_queue(rlv_conn *conn, const uint8_t *bytes, size_t n) {
    if (conn->broken) return -1;
    if (n == 0) return 0;
    size_t needed = conn->out_used + n;
    size_t c = grow(&conn->out_buf, &conn->out_cap, needed, RLV_TLS_OUT_INITIAL);
    if (c == 0) {
        log_err("TLS output queue overflow (%zu bytes)", needed);
        return -1;
    }
    if (c == (size_t)-1) return -1;
    memcpy(conn->out_buf + conn->out_used, bytes, n);
    conn->out_used += n;
    return 0;
}

int tls_flush(rlv_conn *conn) {
    if (conn->broken || !conn->tls) return -1;
    while (conn->out_used > 0) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry could make a
        // plain retry look fatal. Zeroing errno lets the code below tell a dropped connection from
        // a real system error.
        ERR_clear_error();
        errno = 0;
        int w = SSL_write(conn->tls, conn->out_buf, (int)conn->out_used);
        if (w > 0) {
            // SSL_write may take only part of the queue, so the rest moves to the front and the
            // loop goes on.
            memmove(conn->out_buf, conn->out_buf + w, conn->out_used - (size_t)w);
            conn->out_used -= (size_t)w;
            conn->want_write = 0;
            continue;
        }
        int err = SSL_get_error(conn->tls, w);
        // Either answer means try again later: the unsent bytes stay queued, and 0 is returned
        // although out_used is not zero.
        if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
            conn->want_write = 1;
            return 0;
        }
        if (err == SSL_ERROR_ZERO_RETURN) {
            log_debug("TLS closed by peer while writing");
        } else if (err == SSL_ERROR_SYSCALL && errno == 0) {
            log_debug("TLS connection dropped while writing");
        } else {
            char text[256];
            tls_error_text(text, sizeof text);
            log_debug("TLS write error: %s", text);
        }
        conn->broken = 1;
        return -1;
    }
    conn->want_write = 0;
    return 0;
}

int tls_fill(rlv_conn *conn) {
    if (conn->broken || !conn->tls) return -1;
    int got = 0;
    // tls_take_frame only advances in_off. Closing that gap here makes the buffer start at a frame
    // boundary, which the frame_scan call below relies on.
    if (conn->in_off > 0) {
        memmove(conn->in_buf, conn->in_buf + conn->in_off, conn->in_used - conn->in_off);
        conn->in_used -= conn->in_off;
        conn->in_off = 0;
    }
    for (;;) {
        size_t needed = conn->in_used + RLV_TLS_IN_MARGIN;
        size_t c = grow(&conn->in_buf, &conn->in_cap, needed, RLV_TLS_IN_INITIAL);
        size_t ignored = 0;
        if (c == 0 && frame_scan(conn->in_buf, conn->in_used, &ignored) == FRAME_READY) {
            // Full of whole frames: the caller takes them out and reads on.
            return 2;
        }
        if (c == 0) {
            log_err("TLS input buffer overflow (%zu bytes) — dropping the connection", needed);
            conn->broken = 1;
            return -1;
        }
        if (c == (size_t)-1) {
            conn->broken = 1;
            return -1;
        }
        ERR_clear_error();
        errno = 0;
        int r =
            SSL_read(conn->tls, conn->in_buf + conn->in_used, (int)(conn->in_cap - conn->in_used));
        // Reading goes on until the TLS layer has nothing more to give, so one call can collect
        // several frames. The result is 1 if anything arrived and 0 if not.
        if (r > 0) {
            conn->in_used += (size_t)r;
            got = 1;
            continue;
        }
        int err = SSL_get_error(conn->tls, r);
        if (err == SSL_ERROR_WANT_READ) return got;
        if (err == SSL_ERROR_WANT_WRITE) {
            conn->want_write = 1;
            return got;
        }
        if (err == SSL_ERROR_SYSCALL && errno == 0) {
            log_debug("TLS connection dropped");
        } else if (err == SSL_ERROR_ZERO_RETURN) {
            log_debug("TLS closed by peer");
        } else {
            char text[256];
            tls_error_text(text, sizeof text);
            log_debug("TLS read error: %s", text);
        }
        conn->broken = 1;
        return -1;
    }
}

bool tls_has_input(const rlv_conn *conn, const rlv_ready *ready) {
    if (!conn->tls || conn->broken) return true; // the fill reports it
    // Bytes the TLS layer holds, decrypted or not, or that wait in its read
    // BIO when that is not the socket itself.
    if (SSL_has_pending(conn->tls)) return true;
    if (BIO *rbio = SSL_get_rbio(conn->tls); rbio && BIO_ctrl_pending(rbio) > 0) return true;
    // The socket itself: what the pass's poll found, when it looked.
    if (ready_revents(ready, conn->tls_fd, POLLIN) >= 0) return ready_may_read(ready, conn->tls_fd);
    // The zero timeout makes this a mere look. A poll error also counts as input, so that the
    // following read can find the cause.
    pollfd p{conn->tls_fd, POLLIN, 0};
    return poll(&p, 1, 0) != 0;
}

// Returns the scan result unchanged unless a whole frame is ready. No size is passed for body, so
// the caller must provide room for the largest frame that frame_scan accepts.
int tls_take_frame(rlv_conn *conn, uint8_t *body, size_t *body_len) {
    size_t len = 0;
    const uint8_t *start = conn->in_buf + conn->in_off;
    int scan = frame_scan(start, conn->in_used - conn->in_off, &len);
    if (scan != FRAME_READY) return scan;
    memcpy(body, start + 4, len);
    // A 10-byte body moves the offset by 14, as the 4-byte length header is skipped too. Once
    // everything is consumed both positions return to zero, which spares tls_fill the move.
    conn->in_off += 4 + len;
    if (conn->in_off == conn->in_used) conn->in_off = conn->in_used = 0;
    *body_len = len;
    return FRAME_READY;
}
