// The link record's lifecycle: creation, attempts on their thread, failure
// with the retry schedule, closing and reconnecting.
#include "base/clock.h"
#include "base/log.h"
#include "link/internal/attempt.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/link_record.h"
#include "link/internal/tls_io.h"
#include "link/internal/udp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

// Keeps two connection records: a thread started by link_start() fills link->attempt, while the
// sending and query functions work only on link->live. The thread reports back through result,
// then done, then a byte in the wake pipe, whose read end link_wanted_fds() offers for polling.
// Closing and reconnecting first take the thread back with link_join(), then drop the live
// connection with close_live(). Only done and cancel are atomic and nothing is locked, so the
// other functions here must be called from one thread.
static const int kRetryDelays[RLV_RETRY_STEPS] = {3, 3, 5, 10, 20, 30, 60};

const char *link_state_word(int state) {
    switch (state) {
    case LINK_IDLE:
        return "idle";
    case LINK_CONNECTING:
        return "connecting";
    case LINK_CONNECTED:
        return "connected";
    case LINK_WAITING:
        return "reconnecting";
    default:
        return "?";
    }
}

int link_retry_delay_s(int retry_count) {
    // The last step repeats for good: counts 0 to 6 give 3, 3, 5, 10, 20, 30 and 60 s, and a count
    // of 9 still gives 60.
    if (retry_count < 0) retry_count = 0;
    return kRetryDelays[retry_count < 6 ? retry_count : 6];
}

// The state is stored before the handler runs, so a handler that asks link_state() sees the new
// one. The text may be null or a caller's stack buffer, so it holds only during the call.
static void set_state(rlv_link *link, rlv_link_state state, const char *text) {
    link->state = state;
    if (link->handlers.on_state) link->handlers.on_state(link->app, state, text);
}

rlv_link *link_new(const rlv_config *cfg, void *app) {
    rlv_link *link = new (std::nothrow) rlv_link;
    if (!link) return nullptr;
    // Only the pointer is kept, so the configuration must outlive the link.
    link->cfg = cfg;
    link->app = app;
    // A zeroed descriptor field would mean descriptor 0, a valid one, hence the reset to -1.
    conn_reset(&link->live);
    conn_reset(&link->attempt);
    link->frame_buf = (uint8_t *)malloc(RLV_FRAME_MAX);
    int fds[2] = {-1, -1};
    // The pipe is non-blocking so that neither end can stall its thread. If the allocation fails,
    // pipe2() is not run and no descriptor needs closing.
    if (!link->frame_buf || pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) {
        free(link->frame_buf);
        delete link;
        return nullptr;
    }
    link->wake_rd = fds[0];
    link->wake_wr = fds[1];
    return link;
}

static void close_live(rlv_link *link) {
    if (!link->connected) return;
    conn_close(&link->live);
    memset(&link->live, 0, sizeof link->live);
    conn_reset(&link->live);
    link->connected = 0;
    // Tells callers that compare the value returned by link_nodes() that the list is now empty.
    link->nodes_generation++;
}

void link_free(rlv_link *link) {
    if (!link) return;
    // The thread uses the link and the pipe's write end, so it has to end before either goes away.
    if (link->running) link_join(link);
    close_live(link);
    if (link->wake_rd >= 0) close(link->wake_rd);
    if (link->wake_wr >= 0) close(link->wake_wr);
    free(link->frame_buf);
    delete link;
}

static void *attempt_main(void *arg) {
    rlv_link *link = (rlv_link *)arg;
    link->result = connect_thread(link->cfg, &link->attempt, &link->cancel);
    // Stored after result, so whoever sees done set can read result; the wake byte follows so that
    // the woken poller finds done set.
    link->done.store(1);
    const char c = 'c';
    ssize_t w = write(link->wake_wr, &c, 1);
    (void)w;
    return nullptr;
}

// No attempt may be running, and link->attempt must hold nothing open: the record is wiped without
// being freed and the thread handle is overwritten.
void link_start(rlv_link *link) {
    memset(&link->attempt, 0, sizeof link->attempt);
    conn_reset(&link->attempt);
    link->result = -1;
    link->done.store(0);
    link->cancel.store(0);
    if (pthread_create(&link->thread, nullptr, attempt_main, link) != 0) {
        snprintf(link->state_text, sizeof link->state_text, "cannot start the connect thread");
        // A thread that cannot start counts as no connection failure: a fixed 5 s wait, with
        // retry_count left alone.
        link->next_retry_ms = rlv_now_ms() + 5000;
        set_state(link, LINK_WAITING, link->state_text);
        return;
    }
    link->running = 1;
    if (link->state != LINK_CONNECTING) set_state(link, LINK_CONNECTING, nullptr);
}

// Abandons the attempt: cancel makes its blocking steps give up at their next look, and a login
// that succeeded anyway is closed here. A failed attempt has already closed its own record.
// Returns 0 when no thread was running.
int link_join(rlv_link *link) {
    if (!link->running) return 0;
    link->cancel.store(1);
    pthread_join(link->thread, nullptr);
    link->running = 0;
    link->cancel.store(0);
    int was_done = link->done.load();
    if (was_done && link->result == 0) conn_close(&link->attempt);
    link->done.store(0);
    return was_done;
}

// While connected, the reason must not point into link->live, such as its error text, because
// close_live() wipes that before the reason is copied.
void link_fail(rlv_link *link, const char *reason, bool silent) {
    close_live(link);
    snprintf(link->state_text, sizeof link->state_text, "%s", reason);
    if (link->stopped) {
        set_state(link, LINK_IDLE, link->state_text);
        return;
    }
    int delay = RLV_SILENT_RETRY_S;
    // Only an answered failure climbs the schedule. With retry_count 4 the wait is 20 s and the
    // count becomes 5; a silent failure waits RLV_SILENT_RETRY_S and leaves the count as it was.
    if (!silent) {
        delay = link_retry_delay_s(link->retry_count);
        if (link->retry_count < 6) link->retry_count++;
    }
    link->next_retry_ms = rlv_now_ms() + (int64_t)delay * 1000;
    char line[320];
    snprintf(line, sizeof line, "%s — retrying in %ds", reason, delay);
    // The handler gets the line with the delay, while link_state_text() keeps the bare reason.
    set_state(link, LINK_WAITING, line);
}

void link_close(rlv_link *link, const char *reason) {
    link->stopped = 1;
    if (link->running) link_join(link);
    close_live(link);
    snprintf(link->state_text, sizeof link->state_text, "%s", reason);
    set_state(link, LINK_IDLE, link->state_text);
}

void link_reconnect_now(rlv_link *link) {
    link->stopped = 0;
    if (link->running) link_join(link);
    close_live(link);
    // A failure after this starts again at the 3 s step.
    link->retry_count = 0;
    link->next_retry_ms = 0;
    if (!link->running) link_start(link);
}

void link_network_event(rlv_link *link, const char *reason) {
    if (link->stopped || link->running) return;
    // An idle link stays idle; only a live connection or a pending retry is replaced by an
    // immediate attempt. Unlike link_reconnect_now(), this keeps retry_count.
    if (!link->connected && link->state != LINK_WAITING) return;
    close_live(link);
    snprintf(link->state_text, sizeof link->state_text, "%s", reason);
    char line[320];
    snprintf(line, sizeof line, "%s — reconnecting now", reason);
    set_state(link, LINK_WAITING, line);
    // Cleared before link_start(), which sets its own retry time when the thread cannot start.
    link->next_retry_ms = 0;
    link_start(link);
}

int link_send_frame(rlv_link *link, const uint8_t *frame, size_t n) {
    if (!link->connected) return -1;
    if (tls_queue(&link->live, frame, n) != 0) return -1;
    // A result of 0 can also mean that TLS asked to retry later; the rest then stays queued and
    // link_wanted_fds() asks for POLLOUT.
    return tls_flush(&link->live);
}

int link_send_select_tg(rlv_link *link, uint32_t tg) {
    uint8_t frame[16];
    int n = frame_select_tg(frame, sizeof frame, tg);
    return link_send_frame(link, frame, (size_t)n);
}

int link_request_qsy(rlv_link *link, uint32_t tg) {
    if (!link_is_up(link) || tg > RLV_QSY_TG_MAX) return -1;
    uint8_t frame[16];
    int n = frame_request_qsy(frame, sizeof frame, tg);
    return link_send_frame(link, frame, (size_t)n);
}

int link_send_monitor(rlv_link *link) {
    // Room for a full list: 8 bytes ahead of the entries and 4 for each of 64 talkgroups, 264 in
    // all.
    uint8_t frame[8 + 4 * RLV_MONITOR_MAX];
    int n = frame_tg_monitor(frame, sizeof frame, link->monitor, link->monitor_count);
    if (n < 0) return -1;
    return link_send_frame(link, frame, (size_t)n);
}

void link_set_monitor(rlv_link *link, const uint32_t *tgs, int count) {
    if (count < 0) count = 0;
    // The cut comes before the sort, so the first 64 in the caller's order are kept, not the 64
    // lowest.
    if (count > RLV_MONITOR_MAX) count = RLV_MONITOR_MAX;
    for (int i = 0; i < count; i++)
        link->monitor[i] = tgs[i];
    // Insertion sort: at most 64 entries.
    for (int i = 1; i < count; i++) {
        uint32_t v = link->monitor[i];
        int j = i - 1;
        // Moves larger entries up one place until v fits: 9, 3, 9 becomes 3, 9, 9. Equal entries
        // stay, so duplicates are kept.
        while (j >= 0 && link->monitor[j] > v) {
            link->monitor[j + 1] = link->monitor[j];
            j--;
        }
        link->monitor[j + 1] = v;
    }
    link->monitor_count = count;
    if (link->connected) link_send_monitor(link);
}

// Also hands the key file's path back in key_path; the certificate and CA paths are scratch.
bool link_key_exposed(const rlv_link *link, char *key_path, size_t size) {
    char cert[1024], ca[1024];
    cert_paths(link->cfg->pki_dir, link->cfg->callsign, cert, sizeof cert, key_path, size, ca,
               sizeof ca);
    return key_file_exposed(key_path);
}

void link_set_handlers(rlv_link *link, const rlv_link_handlers *h) {
    link->handlers = *h;
}

// Clears an earlier link_close() and starts at once, without waiting for next_retry_ms or
// resetting retry_count.
void link_connect(rlv_link *link) {
    if (link->running || link->connected) return;
    link->stopped = 0;
    link_start(link);
}

int link_wanted_fds(const rlv_link *link, struct pollfd *out, int max, bool datagrams) {
    int n = 0;
    if (max <= 0) return 0;
    out[n++] = pollfd{link->wake_rd, POLLIN, 0};
    if (!link->connected || !link->live.tls) return n;
    if (n < max) {
        short events = POLLIN;
        // Asked for only while output is pending, since a writable socket would otherwise end
        // every poll at once.
        if (link->live.out_used > 0 || link->live.want_write) events |= POLLOUT;
        out[n++] = pollfd{link->live.tls_fd, events, 0};
    }
    if (datagrams && link->live.udp_fd >= 0 && n < max)
        out[n++] = pollfd{link->live.udp_fd, POLLIN, 0};
    return n;
}

rlv_link_state link_state(const rlv_link *link) {
    return link->state;
}

const char *link_state_text(const rlv_link *link) {
    return link->state_text;
}

bool link_is_up(const rlv_link *link) {
    return link->state == LINK_CONNECTED && link->connected;
}

int link_session_info(const rlv_link *link, rlv_link_session *out) {
    if (!link->connected) return 0;
    out->client_id = link->live.client_id;
    out->node_count = link->live.node_count;
    snprintf(out->host, sizeof out->host, "%s", link->live.host);
    out->port = link->live.port;
    return 1;
}

// A null callback just reads the generation, a cheap test for changes. The names passed on lie
// inside the live record, so a callback must copy what it keeps.
uint32_t link_nodes(const rlv_link *link, void (*each)(void *ctx, const char *call), void *ctx) {
    if (each && link->connected) {
        for (int i = 0; i < link->live.nodes_used; i++)
            each(ctx, link->live.nodes[i]);
    }
    return link->nodes_generation;
}

const rlv_link_stats *link_stats(const rlv_link *link) {
    return &link->stats;
}

void link_select_tg(rlv_link *link, uint32_t tg) {
    // Remembered even while the link is down, and reported by link_selected_tg().
    link->reconnect_tg = tg;
    if (!link_is_up(link)) return;
    if (link_send_select_tg(link, tg) == 0) {
        udp_send(link, UDP_HEARTBEAT, nullptr, 0);
        link_send_monitor(link);
    }
}

// Points at the link's own sorted array, which the next link_set_monitor() overwrites in place.
int link_monitored(const rlv_link *link, const uint32_t **tgs) {
    *tgs = link->monitor;
    return link->monitor_count;
}

uint32_t link_selected_tg(const rlv_link *link) {
    return link->reconnect_tg;
}

// Audio bypasses the TLS queue and goes out as one datagram; udp_send() adds the length field for
// this type.
int link_send_audio(rlv_link *link, const uint8_t *payload, size_t n) {
    return udp_send(link, UDP_AUDIO, payload, n);
}

int link_send_end_of_over(rlv_link *link) {
    return udp_send(link, UDP_END_OF_OVER, nullptr, 0);
}
