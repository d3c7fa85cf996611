// The logged-in phase, run by the core's service pass: taking over a finished
// attempt, reading and dispatching control frames, heartbeats, the watchdogs
// for a silent reflector and a lost UDP registration, and the statistics.
#include "base/clock.h"
#include "base/log.h"
#include "base/ready.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/tls_io.h"
#include "link/internal/udp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

// A reflector sends a frame at least every 10 s; this much silence means it
// is gone even though TCP still looks open.
#define SILENCE_LIMIT_MS 30000
// Resending the UDP registration when nothing came back, and giving up.
#define UDP_REG_RESEND_MS 3000
#define UDP_REG_RESENDS 2
#define UDP_REG_LIMIT_MS 10000

static void handover(rlv_link *link, int64_t now) {
    link->live = link->attempt;
    link->connected = 1;
    link->nodes_generation++;
    memset(&link->attempt, 0, sizeof link->attempt);
    conn_reset(&link->attempt);
    link->retry_count = 0;
    link->live.handover_ms = now;
    link->live.last_frame_ms = now;
    link->next_udp_hb_ms = now + 10000;
    link->next_tcp_hb_ms = now + 5000;
    if (link->reconnect_tg != 0) link_send_select_tg(link, link->reconnect_tg);
    link_send_monitor(link);
    if (link->state != LINK_CONNECTED) {
        link->state = LINK_CONNECTED;
        if (link->handlers.on_state) link->handlers.on_state(link->app, LINK_CONNECTED, nullptr);
    }
}

static void pick_up(rlv_link *link, int64_t now, const rlv_ready *ready) {
    char buf[64];
    if (ready_may_read(ready, link->wake_rd))
        while (read(link->wake_rd, buf, sizeof buf) > 0) {
        }
    if (!link->running || !link->done.load()) return;
    pthread_join(link->thread, nullptr);
    link->running = 0;
    link->done.store(0);
    if (link->result != 0) {
        link_fail(link, link->attempt.error[0] ? link->attempt.error : "connection failed",
                  link->attempt.silent != 0);
        return;
    }
    handover(link, now);
}

// ClientCert: the reflector renewed our certificate and ignores us until we
// log in again with it. Anything that is not a newer certificate for our
// call sign and key, issued under the pinned CA, is refused and the session
// goes on as before.
static void renewed_certificate(rlv_link *link, const uint8_t *body, size_t len) {
    size_t off = 2;
    char *pem = (char *)malloc(len + 1);
    if (!pem) return;
    int ok = read_str16(body, len, &off, pem, len + 1) == 0 && pem[0] != '\0';
    size_t n = ok ? strlen(pem) : 0;
    char cert[1024], key[1024], ca[1024];
    cert_paths(link->cfg->pki_dir, link->cfg->callsign, cert, sizeof cert, key, sizeof key, ca,
               sizeof ca);
    int stored = ok ? cert_store_renewed(cert, key, ca, link->cfg->callsign, pem, n) : -1;
    free(pem);
    if (!ok) log_warn("refused an empty renewed certificate from the reflector — kept %s", cert);
    if (stored == 0) {
        snprintf(link->state_text, sizeof link->state_text, "certificate renewed");
        link_reconnect_now(link);
    }
}

static void dispatch(rlv_link *link, const uint8_t *body, size_t len) {
    rlv_conn *c = &link->live;
    unsigned type = get_u16(body);
    char text[512];
    switch (type) {
    case MSG_HEARTBEAT: {
        uint8_t frame[8];
        int n = frame_heartbeat(frame, sizeof frame);
        if (tls_queue(c, frame, (size_t)n) == 0) tls_flush(c);
        break;
    }
    case MSG_PROTO_VER_DOWNGRADE: {
        char line[160];
        unsigned major = len >= 6 ? get_u16(body + 2) : 0, minor = len >= 6 ? get_u16(body + 4) : 0;
        snprintf(line, sizeof line, "reflector wants protocol %u.%u, this client only speaks %u.%u",
                 major, minor, RLV_PROTO_MAJOR, RLV_PROTO_MINOR);
        log_err("%s", line);
        link_fail(link, line);
        break;
    }
    case MSG_AUTH_OK:
    case MSG_SERVER_INFO:
        break;
    case MSG_ERROR: {
        size_t off = 2;
        if (len <= 3 || read_str16(body, len, &off, text, sizeof text) != 0) break;
        log_network(LOG_WARN, "reflector: %s", text);
        if (link->handlers.on_error) link->handlers.on_error(link->app, text);
        // The reflector drops a client some seconds after an error and
        // ignores it meanwhile: end the session now and let the retry run.
        link_fail(link, text);
        break;
    }
    case MSG_NODE_JOINED:
    case MSG_NODE_LEFT: {
        size_t off = 2;
        if (len <= 3 || read_str16(body, len, &off, text, 64) != 0) break;
        if (type == MSG_NODE_JOINED) {
            c->node_count++;
            conn_node_add(c, text);
        } else {
            if (c->node_count > 0) c->node_count--;
            conn_node_remove(c, text);
        }
        link->nodes_generation++;
        if (link->handlers.on_node)
            link->handlers.on_node(link->app, type == MSG_NODE_JOINED, text);
        break;
    }
    case MSG_TALKER_START:
    case MSG_TALKER_STOP: {
        size_t off = 6;
        if (len <= 7 || read_str16(body, len, &off, text, 64) != 0) break;
        uint32_t tg = get_u32(body + 2);
        rlv_link_talker_fn fn = type == MSG_TALKER_START ? link->handlers.on_talker_start
                                                         : link->handlers.on_talker_stop;
        if (fn) fn(link->app, tg, text);
        break;
    }
    case MSG_REQUEST_QSY: {
        // The body is the type and one u32, nothing less and nothing more. A
        // wrong one is the reflector's mistake, not a reason to drop it.
        if (len != 6) {
            log_network(LOG_WARN, "ignoring a malformed RequestQsy (%zu bytes)", len);
            break;
        }
        const uint32_t tg = get_u32(body + 2);
        if (tg > RLV_QSY_TG_MAX) {
            log_network(LOG_WARN, "ignoring a RequestQsy for TG %u (above %u)", tg, RLV_QSY_TG_MAX);
            break;
        }
        if (link->handlers.on_qsy) link->handlers.on_qsy(link->app, tg);
        break;
    }
    case MSG_CLIENT_CERT:
        renewed_certificate(link, body, len);
        break;
    default:
        log_network(LOG_DEBUG, "ignoring %s (%u), %zu bytes", msg_name(type), type, len);
        break;
    }
}

void link_session_read(rlv_link *link, int64_t now, const rlv_ready *ready) {
    rlv_conn *c = &link->live;
    if (!tls_has_input(c, ready)) return;
    int filled = 0;
    do {
        filled = c->broken || !c->tls ? -1 : tls_fill(c);
        if (filled < 0) {
            // Closed by the reflector or lost on the way: tried again soon
            // either way (a reflector that is down refuses the next attempt,
            // which backs off).
            link_fail(link, LINK_REASON_CLOSED, true);
            return;
        }
        while (link->connected) {
            size_t len = 0;
            int scan = tls_take_frame(c, link->frame_buf, &len);
            if (scan == FRAME_NEED_MORE) break;
            if (scan == FRAME_OVERSIZED) {
                link_fail(link, "the reflector sent an oversized frame");
                return;
            }
            c->last_frame_ms = now;
            if (len < 2) continue;
            dispatch(link, link->frame_buf, len);
        }
    } while (filled == 2 && link->connected);
}

void link_heartbeats(rlv_link *link, int64_t now) {
    if (link->connected && now >= link->next_tcp_hb_ms) {
        uint8_t frame[8];
        int n = frame_heartbeat(frame, sizeof frame);
        link->next_tcp_hb_ms = now + 5000;
        if (link_send_frame(link, frame, (size_t)n) != 0) link_fail(link, LINK_REASON_SILENT, true);
    }
    if (link->connected && now >= link->next_udp_hb_ms) {
        const uint8_t none = 0;
        udp_send(link, UDP_HEARTBEAT, &none, 0);
        link->next_udp_hb_ms = now + 10000;
    }
}

// A silent reflector, and a registration datagram nobody answered.
static void watchdogs(rlv_link *link, int64_t now) {
    rlv_conn *c = &link->live;
    if (now - c->last_frame_ms >= SILENCE_LIMIT_MS) {
        link_fail(link, LINK_REASON_SILENT, true);
        return;
    }
    if (c->udp_seen) return;
    int64_t waited = now - c->handover_ms;
    if (waited >= UDP_REG_LIMIT_MS) {
        link_fail(link, LINK_REASON_UDP_SILENT);
        return;
    }
    if (c->udp_reg_resends < UDP_REG_RESENDS &&
        waited >= (int64_t)UDP_REG_RESEND_MS * (c->udp_reg_resends + 1) && c->udp_fd >= 0 &&
        c->udp_reg_len > 0) {
        c->udp_reg_resends++;
        log_debug("UDP: no answer from the reflector yet, sending the registration again");
        sendto(c->udp_fd, c->udp_reg, (size_t)c->udp_reg_len, 0, (const sockaddr *)&c->udp_peer,
               sizeof c->udp_peer);
    }
}

void link_stats_update(rlv_link *link, int64_t now) {
    rlv_link_stats *s = &link->stats;
    if (s->rate_ms == 0) {
        s->rate_ms = now;
        s->rate_rx = s->rx_packets;
        s->rate_tx = s->tx_packets;
        s->rate_lost = s->lost;
        return;
    }
    int64_t elapsed = now - s->rate_ms;
    if (elapsed < 1000) return;
    s->rx_rate = (int)((s->rx_packets - s->rate_rx) * 1000 / (uint64_t)elapsed);
    s->tx_rate = (int)((s->tx_packets - s->rate_tx) * 1000 / (uint64_t)elapsed);
    uint64_t total = s->rx_packets + s->lost;
    s->loss_pct = total ? (double)s->lost * 100.0 / (double)total : 0.0;
    // Seconds without audio say nothing about loss.
    const uint64_t got = s->rx_packets - s->rate_rx;
    const uint64_t missed = s->lost >= s->rate_lost ? s->lost - s->rate_lost : 0;
    if (got + missed >= 10)
        s->recent_loss_pct +=
            ((double)missed * 100.0 / (double)(got + missed) - s->recent_loss_pct) * 0.2;
    s->rate_lost = s->lost;
    if (link->connected) {
        s->replayed = link->live.replayed;
        s->bad_auth = link->live.bad_auth;
    }
    s->rate_ms = now;
    s->rate_rx = s->rx_packets;
    s->rate_tx = s->tx_packets;
}

void link_stats_line(const rlv_link *link, char *out, size_t size) {
    const rlv_link_stats *s = &link->stats;
    snprintf(
        out, size,
        "stats: rx %llu pkt (%d/s), tx %llu pkt, lost %llu (%.1f%%), replayed %llu, bad-auth %llu",
        (unsigned long long)s->rx_packets, s->rx_rate, (unsigned long long)s->tx_packets,
        (unsigned long long)s->lost, s->loss_pct, (unsigned long long)s->replayed,
        (unsigned long long)s->bad_auth);
    size_t used = strlen(out);
    if (s->rx_dropped > 0 && used < size)
        snprintf(out + used, size - used, ", dropped %llu (flood)",
                 (unsigned long long)s->rx_dropped);
}

void link_service(rlv_link *link, int64_t now, const rlv_ready *ready) {
    pick_up(link, now, ready);
    // Datagrams that waited in the socket came before whatever woke this
    // pass on the other connection (a talker's stop after the over's last
    // frames): they are read first. Those that need what the messages bring
    // (the receive key) are read after them.
    if (link->connected) udp_receive(link, ready);
    if (link->connected) link_session_read(link, now, ready);
    if (link->connected) udp_receive(link, ready);
    if (link->connected && tls_flush(&link->live) != 0) link_fail(link, LINK_REASON_CLOSED, true);
    if (link->connected) link_heartbeats(link, now);
    if (link->connected) watchdogs(link, now);
    if (link->state == LINK_WAITING && !link->stopped && link->next_retry_ms != 0 &&
        now >= link->next_retry_ms) {
        link->next_retry_ms = 0;
        if (!link->running) link_start(link);
    }
    link_stats_update(link, now);
}

int64_t link_deadline(const rlv_link *link, int64_t now, int64_t limit) {
    int64_t d = limit;
    auto take = [&](int64_t t) {
        if (t != 0 && t < d) d = t;
    };
    if (link->connected) {
        take(link->next_tcp_hb_ms);
        take(link->next_udp_hb_ms);
        take(link->live.last_frame_ms + SILENCE_LIMIT_MS);
        if (!link->live.udp_seen) {
            if (link->live.udp_reg_resends < UDP_REG_RESENDS)
                take(link->live.handover_ms +
                     (int64_t)UDP_REG_RESEND_MS * (link->live.udp_reg_resends + 1));
            take(link->live.handover_ms + UDP_REG_LIMIT_MS);
        }
    }
    if (link->state == LINK_WAITING && !link->stopped) take(link->next_retry_ms);
    return d < now ? now : d;
}
