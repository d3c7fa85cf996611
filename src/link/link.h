// The reflector link: one control connection at a time, made by a short-lived
// connection thread and then run by the core's service pass, plus the sealed
// UDP audio channel that belongs to it. This header is all the rest of the
// program sees of it: the record is opaque, its state is read through the
// functions below, and the owner is called back through the handlers it
// installs.
#pragma once
#include "base/config.h"

#include <cstddef>
#include <cstdint>
#include <poll.h>

struct rlv_ready; // base/ready.h

struct rlv_link;

enum rlv_link_state { LINK_IDLE = 0, LINK_CONNECTING = 1, LINK_CONNECTED = 2, LINK_WAITING = 3 };

// The word for a link state: "idle", "connecting", "connected",
// "reconnecting", or "?" for anything else.
const char *link_state_word(int state);

// Link statistics, kept across reconnections.
struct rlv_link_stats {
    uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes, lost, replayed, bad_auth;
    // Datagrams that came after a later one (counted lost at first, then
    // found), and copies of one already taken.
    uint64_t reordered, duplicated;
    uint64_t rx_dropped;  // datagrams or frames over the per-pass and per-second bounds
    int64_t rx_budget_ms; // audio frame allowance: time the allowance was last topped up
    int rx_budget;        // audio frames that may still be handed on
    int rx_rate, tx_rate; // per second
    double loss_pct;
    // Loss over the last seconds with audio (each second's share, smoothed
    // over about five): what the link is like now.
    double recent_loss_pct;
    int64_t rate_ms; // time of the last rate computation
    uint64_t rate_rx, rate_tx, rate_lost;
};

// The six-character Maidenhead locator ("JO31ng") of a position, as the
// node information sends it; empty when both are exactly 0 or either is out
// of range. `size` must be at least 7.
void locator_from_position(char *out, size_t size, double latitude, double longitude);

// Callbacks into the owner; `ctx` is the link's `app` pointer.
typedef void (*rlv_link_state_fn)(void *ctx, rlv_link_state state, const char *text);
typedef void (*rlv_link_talker_fn)(void *ctx, uint32_t tg, const char *callsign);
// One Opus payload with the datagram's counter: consecutive within an over,
// so a receiver can put datagrams that overtook each other back in order and
// tell a lost one from a late one. `payload` is null (n 0) for a datagram of
// the over that carried no audio, so that its counter is not taken for lost.
// `arrival_ms` is when the datagram reached this machine on the rlv_now_ms()
// clock (the kernel's receive time), which may be a while before it is read.
typedef void (*rlv_link_audio_fn)(void *ctx, const uint8_t *payload, int n, uint32_t seq,
                                  int64_t arrival_ms);
typedef void (*rlv_link_node_fn)(void *ctx, int joined, const char *callsign);
typedef void (*rlv_link_end_audio_fn)(void *ctx);
typedef void (*rlv_link_error_fn)(void *ctx, const char *text);
// The highest talkgroup a QSY may name, either way. The field is 32 bits,
// but a value with the top bit set is what a negative or garbled number
// reads as (4294967295 is -1), talkgroups in use are far below it, and not
// everything on the reflector's side (its status output, the tools around
// it, a spin box) holds more than a signed 32-bit number: above this a QSY
// is refused, neither followed nor sent.
#define RLV_QSY_TG_MAX 2147483647u

// RequestQsy from the reflector: please select `tg`.
typedef void (*rlv_link_qsy_fn)(void *ctx, uint32_t tg);

// What the owner is told; any handler may be null.
struct rlv_link_handlers {
    rlv_link_state_fn on_state = nullptr;
    rlv_link_talker_fn on_talker_start = nullptr;
    rlv_link_talker_fn on_talker_stop = nullptr;
    rlv_link_audio_fn on_audio = nullptr;
    rlv_link_node_fn on_node = nullptr;
    rlv_link_end_audio_fn on_end_audio = nullptr;
    rlv_link_error_fn on_error = nullptr;
    rlv_link_qsy_fn on_qsy = nullptr;
};

// The logged-in session as the window and the log show it.
struct rlv_link_session {
    uint16_t client_id;
    int node_count;
    char host[256];
    uint16_t port;
};

// Reasons the link shows for its own failures.
#define LINK_REASON_UDP_SILENT                                                                     \
    "UDP from the reflector is not arriving (a firewall blocking UDP is the common cause)"
#define LINK_REASON_SILENT "the reflector stopped responding"
#define LINK_REASON_CLOSED "the reflector closed the connection"

// Creates a link for `cfg`, reporting to `app`: the record, its frame buffer
// and its non-blocking wake-up pipe. nullptr (nothing allocated) on failure.
rlv_link *link_new(const rlv_config *cfg, void *app);
// Cancels and joins any attempt, closes the live connection, the pipe, frees.
void link_free(rlv_link *link);
// Installs the owner's handlers (copied).
void link_set_handlers(rlv_link *link, const rlv_link_handlers *handlers);

// Starts a connection attempt on its own thread.
void link_start(rlv_link *link);
// True when the operator's private key file can be read by its group or by
// others; its path goes to `key_path`.
bool link_key_exposed(const rlv_link *link, char *key_path, size_t size);
// Starts an attempt unless one runs or the link is connected; a link stopped
// by link_close retries again afterwards.
void link_connect(rlv_link *link);
// Cancels and joins the attempt thread; returns 1 if it had finished.
int link_join(rlv_link *link);
// Ends the live connection (if any) and schedules the next attempt, or goes
// idle when the link was stopped. A failure the reflector made (it refused,
// closed or rejected us) backs off along the retry schedule; one where
// nothing answered (`silent`: the network is away) is tried again every
// RLV_SILENT_RETRY_S seconds however long it lasts, so that the link is back
// within moments of the network.
void link_fail(rlv_link *link, const char *reason, bool silent = false);
#define RLV_SILENT_RETRY_S 2
// Stops for good with `reason` (no more retries).
void link_close(rlv_link *link, const char *reason);
// Drops everything and starts a fresh attempt now, retry count reset.
void link_reconnect_now(rlv_link *link);
// The machine woke from sleep or its network changed, so a live connection
// is most likely dead. Unless the user stopped the link or an attempt is
// already under way, the live connection is dropped and a new attempt starts
// now, or a link waiting to retry tries now; `reason` is logged. The retry
// count is kept, so attempts that fail still back off on the usual schedule.
void link_network_event(rlv_link *link, const char *reason);
// Retry delay in seconds for a retry count (3, 3, 5, 10, 20, 30, 60).
int link_retry_delay_s(int retry_count);

// The link's part of a service pass: wake pipe, attempt pick-up, session,
// UDP, output flush, heartbeats, watchdogs, retry and the per-second rates.
// `ready` is what the pass's poll found for the link's descriptors: one found
// without input is not read (null: every one is tried).
void link_service(rlv_link *link, int64_t now, const rlv_ready *ready = nullptr);
// Earliest time the link needs a pass, no later than `limit`.
int64_t link_deadline(const rlv_link *link, int64_t now, int64_t limit);
// The descriptors the link wants watched (wake-up pipe, TLS socket with
// POLLOUT while output waits, UDP socket unless `datagrams` is false);
// returns how many were written.
int link_wanted_fds(const rlv_link *link, struct pollfd *out, int max, bool datagrams = true);

// The link's state and the text that came with its last change.
rlv_link_state link_state(const rlv_link *link);
const char *link_state_text(const rlv_link *link);
// Logged in with a live connection: talkgroup messages and audio can be sent.
bool link_is_up(const rlv_link *link);
// The live session's figures; 0 (and `out` untouched) when not connected.
int link_session_info(const rlv_link *link, rlv_link_session *out);
// The call signs logged in on the reflector as the live session knows them,
// in the order they came, each given to `each` (when not null); returns a
// number that changes whenever the list does.
uint32_t link_nodes(const rlv_link *link, void (*each)(void *ctx, const char *call), void *ctx);
// Statistics kept across reconnections.
const rlv_link_stats *link_stats(const rlv_link *link);
// Formats the "stats: ..." line from the link statistics.
void link_stats_line(const rlv_link *link, char *out, size_t size);

// Makes `tg` the talkgroup to select (also after every login) and, while
// the link is up, sends SelectTG followed by a UDP heartbeat and TgMonitor.
void link_select_tg(rlv_link *link, uint32_t tg);
// Stores up to 64 talkgroups, sorted, and sends TgMonitor while connected.
void link_set_monitor(rlv_link *link, const uint32_t *tgs, int count);
// The monitored talkgroups as stored; returns how many.
int link_monitored(const rlv_link *link, const uint32_t **tgs);
// The talkgroup selected after every login.
uint32_t link_selected_tg(const rlv_link *link);
// Asks the reflector to move everyone on the selected talkgroup to `tg`
// (0: a free talkgroup of its choosing). 0 when sent, -1 when the link is
// not up or the connection failed; -1 without sending for a talkgroup above
// RLV_QSY_TG_MAX.
int link_request_qsy(rlv_link *link, uint32_t tg);
// Sends one sealed audio datagram with an Opus payload; 0 or -1.
int link_send_audio(rlv_link *link, const uint8_t *payload, size_t n);
// Sends the end-of-over datagram; 0 or -1.
int link_send_end_of_over(rlv_link *link);
