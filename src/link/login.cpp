// The conversation of one attempt: the clear exchange before TLS and the
// login inside TLS.
#include "base/log.h"
#include "link/internal/attempt.h"
#include "link/internal/cabundle.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/nodeinfo.h"
#include "link/internal/tls_io.h"
#include "link/internal/udp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <openssl/ssl.h>
#include <poll.h>

// A null flag means the attempt cannot be cancelled.
static bool cancelled(const std::atomic<int> *cancel) {
    return cancel && cancel->load() != 0;
}

// `body` is the whole frame, type included. Returns -1 for a frame under 10 bytes, when memory
// runs out or when no bundle text can be extracted, and otherwise what ca_bundle_store returns.
static int store_ca_bundle(const rlv_config *cfg, const uint8_t *body, size_t len) {
    if (len < 10) return -1;
    char *text = (char *)malloc(RLV_FRAME_MAX);
    if (!text) return -1;
    size_t t = ca_bundle_extract(body, len, text, RLV_FRAME_MAX);
    int rc = -1;
    if (t > 0) {
        char path[1024];
        snprintf(path, sizeof path, "%s/ca-bundle.crt", cfg->pki_dir);
        rc = ca_bundle_store(path, text, t);
    }
    free(text);
    return rc;
}

// The message is a counted string behind the two type bytes, so a frame of 3 bytes or fewer cannot
// even hold its length field. On -1 `out` is left untouched, and both callers in the exchanges
// then put in a text of their own.
int error_message_text(const uint8_t *body, size_t len, char *out, size_t cap) {
    if (len <= 3) return -1;
    char text[512];
    size_t off = 2;
    if (read_str16(body, len, &off, text, sizeof text) != 0) return -1;
    snprintf(out, cap, "%s", text);
    return 0;
}

// Sends ProtoVer, then answers frame after frame until StartEncryption arrives (0) or the attempt
// ends (-1, with conn->error filled in). conn->silent is set only where sending or receiving
// failed; a refusal or an oversized frame leaves it alone, and link_fail later picks the short or
// the growing retry delay by it. `work` must hold RLV_FRAME_MAX bytes, and `bundle` may be null.
int pretls_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                    const std::atomic<int> *cancel, int *bundle) {
    if (bundle) *bundle = -1;
    uint8_t frame[16];
    int n = frame_proto_ver(frame, sizeof frame);
    if (send_all(conn->tcp_fd, frame, (size_t)n) != 0) {
        conn->silent = 1;
        snprintf(conn->error, sizeof conn->error, "connection lost sending ProtoVer");
        return -1;
    }
    for (;;) {
        if (cancelled(cancel)) {
            snprintf(conn->error, sizeof conn->error, "cancelled");
            return -1;
        }
        // The deadline is set afresh for each frame and covers its header and body together, so a
        // reflector that keeps sending keeps the exchange going.
        int64_t deadline = attempt_now_ms() + RLV_WAIT_MS;
        uint8_t head[4];
        if (recv_until(conn->tcp_fd, head, 4, deadline, cancel) != 0) {
            conn->silent = 1;
            snprintf(conn->error, sizeof conn->error, "no response from %s (%s)", conn->host,
                     strerror(errno));
            return -1;
        }
        uint32_t len = get_u32(head);
        // This check must come before the body is read, since it is what bounds the write into
        // `work`. The reflector did answer here, so the failure is not marked silent.
        if (len > RLV_FRAME_MAX) {
            snprintf(conn->error, sizeof conn->error, "no response from %s (%s)", conn->host,
                     strerror(EMSGSIZE));
            return -1;
        }
        if (len == 0) continue;
        if (recv_until(conn->tcp_fd, work, len, deadline, cancel) != 0) {
            conn->silent = 1;
            snprintf(conn->error, sizeof conn->error, "no response from %s (%s)", conn->host,
                     strerror(errno));
            return -1;
        }
        // The body has already been read off the stream, so skipping a frame too short for a type
        // leaves the next read at a frame boundary.
        if (len < 2) continue;
        unsigned type = get_u16(work);
        // Stays 0 for the types that need no answer; only a positive length is sent below the
        // switch.
        int reply = 0;
        switch (type) {
        case MSG_HEARTBEAT:
            reply = frame_heartbeat(frame, sizeof frame);
            break;
        case MSG_PROTO_VER_DOWNGRADE: {
            // Type, major and minor take two bytes each, so a frame shorter than 6 bytes is
            // reported as protocol 0.0.
            unsigned major = len >= 6 ? get_u16(work + 2) : 0,
                     minor = len >= 6 ? get_u16(work + 4) : 0;
            snprintf(conn->error, sizeof conn->error,
                     "%s speaks protocol %u.%u, this client needs %u.%u", conn->host, major, minor,
                     RLV_PROTO_MAJOR, RLV_PROTO_MINOR);
            return -1;
        }
        case MSG_ERROR:
            if (error_message_text(work, len, conn->error, sizeof conn->error) != 0)
                snprintf(conn->error, sizeof conn->error, "the reflector rejected the connection");
            return -1;
        case MSG_START_ENCRYPTION:
            return 0;
        // The bundle is requested whatever the CAInfo holds. Its response is then what triggers
        // our request to start encryption, and the reflector's StartEncryption ends the loop.
        case MSG_CA_INFO:
            reply = frame_ca_bundle_request(frame, sizeof frame);
            break;
        case MSG_CA_BUNDLE_RESPONSE: {
            // A bundle that could not be stored does not end the exchange: encryption is requested
            // all the same, and the caller learns the outcome through `bundle`.
            int stored = store_ca_bundle(cfg, work, len);
            if (bundle) *bundle = stored;
        }
            reply = frame_start_encryption_request(frame, sizeof frame);
            break;
        default:
            log_debug("pre-TLS: ignoring %s (%u)", msg_name(type), type);
            break;
        }
        if (reply > 0 && send_all(conn->tcp_fd, frame, (size_t)reply) != 0) {
            conn->silent = 1;
            snprintf(conn->error, sizeof conn->error, "connection lost");
            return -1;
        }
    }
}

// Returning 0 does not promise that all bytes have left: what the socket would not take stays in
// the output buffer, and tls_wait_frame goes on flushing it while it waits for the next frame.
int tls_send_frame(rlv_conn *conn, const uint8_t *frame, size_t n) {
    if (tls_queue(conn, frame, n) != 0 || tls_flush(conn) != 0) {
        conn->silent = 1;
        snprintf(conn->error, sizeof conn->error, "connection lost");
        return -1;
    }
    return 0;
}

// Waits for one whole frame under a single deadline, however many partial reads it takes. Input
// already buffered is looked at first, so a complete frame is still returned when the deadline has
// passed or a cancel has come in. Each failure is gathered in `err` and turned into one "login
// failed" text at the bottom of the loop.
int tls_wait_frame(rlv_conn *conn, uint8_t *work, size_t *len, const std::atomic<int> *cancel) {
    int64_t deadline = attempt_now_ms() + RLV_WAIT_MS;
    for (;;) {
        int scan = tls_take_frame(conn, work, len);
        if (scan == FRAME_READY) return 0;
        int err = 0;
        if (scan == FRAME_OVERSIZED)
            err = EMSGSIZE;
        else if (cancelled(cancel))
            err = ECANCELED;
        else if (attempt_now_ms() >= deadline)
            err = ETIMEDOUT;
        else if (tls_flush(conn) != 0)
            err = errno ? errno : EPIPE;
        // Bytes that OpenSSL has already decrypted no longer make the socket readable, so a poll
        // could sleep although input is there. They are fetched without polling.
        if (err == 0 && conn->tls && SSL_pending(conn->tls) > 0) {
            // Read on where a full input buffer stopped the last fill.
            if (conn->broken || tls_fill(conn) < 0) err = ECONNRESET;
        } else if (err == 0) {
            int64_t left = deadline - attempt_now_ms();
            // Polling in short slices lets the loop look at the cancel flag again at least every
            // RLV_CANCEL_SLICE_MS. The clamp to 0 below matters because poll takes a negative
            // timeout as "wait for ever".
            if (left > RLV_CANCEL_SLICE_MS) left = RLV_CANCEL_SLICE_MS;
            if (left < 0) left = 0;
            pollfd p{conn->tls_fd, POLLIN, 0};
            // POLLOUT is requested only while output waits or TLS needs to write; an idle socket
            // is nearly always writable, and the loop would spin.
            if (conn->out_used > 0 || conn->want_write) p.events |= POLLOUT;
            int r = poll(&p, 1, (int)left);
            if (r < 0 && errno != EINTR) err = errno;
            if (r > 0 && (p.revents & POLLOUT) && tls_flush(conn) != 0) err = errno ? errno : EPIPE;
            // Errors and hang-ups go through the same read as input, so that tls_fill reports
            // them. poll returns them at once each time, so passing over them would make the loop
            // spin.
            if (err == 0 && r > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) {
                if (conn->broken || tls_fill(conn) < 0) err = ECONNRESET;
            }
        }
        if (err != 0) {
            snprintf(conn->error, sizeof conn->error, "login failed (%s)", strerror(err));
            return -1;
        }
    }
}

// ServerInfo: keep its fields, make the transmit key and send NodeInfo.
static int handle_server_info(const rlv_config *cfg, rlv_conn *conn, const uint8_t *body,
                              size_t len) {
    rlv_server_info info;
    if (server_info_parse(body, len, &info) != 0) {
        snprintf(conn->error, sizeof conn->error, "malformed ServerInfo");
        return -1;
    }
    conn->client_id = info.client_id;
    conn->node_count = info.node_count;
    size_t off = 8;
    char name[RLV_NODE_NAME];
    // A name that cannot be read ends the list without failing the login, so conn->node_count, the
    // announced figure, can be higher than the number of names added.
    for (int i = 0; i < info.node_count; i++) {
        if (read_str16(body, len, &off, name, sizeof name) != 0) break;
        conn_node_add(conn, name);
    }
    conn->opus_offered = info.opus_offered;
    log_info("logged in, client id %u, %d node%s online", info.client_id, info.node_count,
             info.node_count == 1 ? "" : "s");
    // The key is made from the client id, so this has to follow the parsing above. NodeInfo then
    // carries the key and nonce prefix to the reflector inside TLS.
    if (udp_key_generate(&conn->tx_key, info.client_id) != 0) {
        snprintf(conn->error, sizeof conn->error, "internal: UDP encrypt");
        return -1;
    }
    char json[2048];
    int j = nodeinfo_json(cfg, json, sizeof json);
    // nodeinfo_json returns at most 2047 bytes here, and the extra 40 are for what frame_node_info
    // puts around the text.
    uint8_t frame[2048 + 40];
    int n = frame_node_info(frame, sizeof frame, conn->tx_key.nonce_prefix, conn->tx_key.key, json,
                            (size_t)j);
    if (n < 0) {
        conn->silent = 1;
        snprintf(conn->error, sizeof conn->error, "connection lost");
        return -1;
    }
    return tls_send_frame(conn, frame, (size_t)n);
}

// The login is complete once NodeInfo has been sent and the UDP channel is open, and the two
// messages that lead there may come in either order. AuthOk is only logged; it does not move the
// loop on. Each pass waits for one frame with a deadline of its own.
int login_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                   const std::atomic<int> *cancel) {
    bool node_info_sent = false, udp_open = false;
    // A StartUdpEncryption that comes before ServerInfo waits for the
    // transmit key, which only ServerInfo makes.
    uint8_t pending_udp[64];
    size_t pending_udp_len = 0;
    while (!(node_info_sent && udp_open)) {
        if (cancelled(cancel)) {
            snprintf(conn->error, sizeof conn->error, "cancelled");
            return -1;
        }
        size_t len = 0;
        if (tls_wait_frame(conn, work, &len, cancel) != 0) return -1;
        if (len < 2) continue;
        unsigned type = get_u16(work);
        uint8_t frame[128];
        switch (type) {
        case MSG_AUTH_CHALLENGE: {
            uint8_t big[65536 + 32];
            int n = frame_auth_response(big, sizeof big, cfg->callsign);
            if (n < 0) {
                snprintf(conn->error, sizeof conn->error, "internal: AuthResponse");
                return -1;
            }
            if (tls_send_frame(conn, big, (size_t)n) != 0) return -1;
            break;
        }
        case MSG_AUTH_OK:
            log_info("authenticated as %s", cfg->callsign);
            break;
        case MSG_HEARTBEAT: {
            int n = frame_heartbeat(frame, sizeof frame);
            if (tls_send_frame(conn, frame, (size_t)n) != 0) return -1;
            break;
        }
        case MSG_ERROR:
            if (error_message_text(work, len, conn->error, sizeof conn->error) != 0)
                snprintf(conn->error, sizeof conn->error, "the reflector rejected the login");
            return -1;
        case MSG_SERVER_INFO:
            if (handle_server_info(cfg, conn, work, len) != 0) return -1;
            node_info_sent = true;
            // The StartUdpEncryption came first: with the transmit key now made, its receive key
            // is installed and the channel opened, just as the later case does it.
            if (pending_udp_len > 0) {
                if (udp_install_rx_key(conn, pending_udp, pending_udp_len) != 0) return -1;
                if (udp_open_channel(conn, cancel) != 0) return -1;
                udp_open = true;
            }
            break;
        case MSG_START_UDP_ENCRYPTION:
            // A bare type (2 bytes) passes and so does anything from 22 bytes up; 3 to 21 bytes is
            // a key that was cut short.
            if (len > 2 && len <= 21) {
                snprintf(conn->error, sizeof conn->error, "malformed StartUdpEncryption");
                return -1;
            }
            if (!node_info_sent) {
                // The frame has to be copied because the next tls_wait_frame reuses `work`. At
                // most 64 bytes are kept, so a 100-byte frame is held as its first 64, and a
                // second early message replaces the first.
                pending_udp_len = len < sizeof pending_udp ? len : sizeof pending_udp;
                memcpy(pending_udp, work, pending_udp_len);
                break;
            }
            if (udp_install_rx_key(conn, work, len) != 0) return -1;
            if (udp_open_channel(conn, cancel) != 0) return -1;
            udp_open = true;
            break;
        default:
            log_debug("login: ignoring %s (%u)", msg_name(type), type);
            break;
        }
    }
    return 0;
}
