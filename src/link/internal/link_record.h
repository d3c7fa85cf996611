// The link's own record and the functions only the link and its tests use.
#pragma once
#include "link/link.h"

#include <atomic>
#include <netinet/in.h>
#include <pthread.h>

struct ssl_st;
struct ssl_ctx_st;
struct evp_cipher_ctx_st;

// Key material of one UDP direction.
struct rlv_udp_key {
    uint8_t nonce_prefix[6];
    uint8_t key[16];
    uint16_t client_id; // transmit side only
    uint32_t counter;   // transmit side only: sequence of the next datagram
    int started;        // transmit side only: first datagram sealed
    // Cipher context kept for the life of the key (freed by udp_key_clear).
    evp_cipher_ctx_st *cipher;
    int cipher_keyed;
};

// One connection to the reflector. Zeroed before every attempt; sockets that
// are not open are -1.
#define RLV_NODE_NAME 64

struct rlv_conn {
    int tcp_fd;
    ssl_ctx_st *tls_ctx;
    ssl_st *tls;
    int tls_fd;
    int tls_up;
    uint8_t *in_buf;
    size_t in_used, in_cap;
    size_t in_off; // start of the first frame not taken yet
    uint8_t *out_buf;
    size_t out_used, out_cap;
    int want_write;
    int broken;
    // The attempt failed because nothing answered (a time-out, no route, no
    // name service): the network, not the reflector, said no.
    int silent;

    int udp_fd;
    sockaddr_in udp_peer;
    int have_udp_peer;
    rlv_udp_key tx_key, rx_key;
    int rx_ready;
    uint32_t rx_last_seq; // the newest datagram's counter
    int have_seq;
    // Which of the RLV_UDP_REORDER_WINDOW counters before and including the
    // newest have been seen (bit i: rx_last_seq - i).
    uint64_t rx_seen;
    uint64_t replayed, bad_auth, reordered, duplicated;

    uint16_t client_id;
    int node_count;
    int opus_offered;
    // The call signs on the reflector (ServerInfo, then joins and leaves), in
    // the order they came; RLV_NODE_NAME bytes each.
    char (*nodes)[RLV_NODE_NAME];
    int nodes_used, nodes_cap;
    char host[256];
    uint16_t port;
    char error[256];

    // The registration datagram (counter 0), kept so that it can be sent
    // again when the reflector does not answer it.
    uint8_t udp_reg[64];
    int udp_reg_len;
    int udp_reg_resends;
    int udp_seen;        // an authentic datagram has arrived
    int64_t handover_ms; // when the service pass took the connection over
    int64_t last_frame_ms;
};

// Adds a call sign to the record's node list; removes one occurrence.
void conn_node_add(rlv_conn *conn, const char *call);
void conn_node_remove(rlv_conn *conn, const char *call);

// Marks every socket of a zeroed record absent.
void conn_reset(rlv_conn *conn);
// Frees everything the record holds and marks it closed.
void conn_close(rlv_conn *conn);

#define RLV_MONITOR_MAX 64
#define RLV_RETRY_STEPS 7

struct rlv_link {
    const rlv_config *cfg = nullptr;
    void *app = nullptr;

    rlv_link_handlers handlers{}; // the owner's, called with `app`

    rlv_link_state state = LINK_IDLE;
    char state_text[256] = "";

    rlv_conn live{};
    int connected = 0;

    pthread_t thread{};
    int running = 0;
    std::atomic<int> done{0};
    rlv_conn attempt{};
    int result = -1;
    std::atomic<int> cancel{0};

    int wake_rd = -1, wake_wr = -1;

    int64_t next_tcp_hb_ms = 0;
    int64_t next_udp_hb_ms = 0;
    int64_t next_retry_ms = 0;
    int retry_count = 0;
    int stopped = 0;

    uint32_t reconnect_tg = 0;
    uint32_t monitor[RLV_MONITOR_MAX] = {};
    int monitor_count = 0;

    rlv_link_stats stats{};
    uint32_t nodes_generation = 0; // counts changes of the live node list
    uint8_t *frame_buf = nullptr;
};

// Reads TLS and dispatches every complete frame (logged-in phase).
void link_session_read(rlv_link *link, int64_t now, const rlv_ready *ready);
// Sends the TCP and UDP heartbeats that are due.
void link_heartbeats(rlv_link *link, int64_t now);
// Updates the per-second rates when 1000 ms have passed since the last time.
void link_stats_update(rlv_link *link, int64_t now);

// Sends a complete frame on the live connection (queue, then flush).
int link_send_frame(rlv_link *link, const uint8_t *frame, size_t n);
int link_send_select_tg(rlv_link *link, uint32_t tg);
// Sends TgMonitor with the stored list.
int link_send_monitor(rlv_link *link);

// The connection thread's whole attempt: lookup, connect, TLS, login.
// Returns 0 logged in (record complete) or -1 (error text set, record closed).
int connect_thread(const rlv_config *cfg, rlv_conn *attempt, const std::atomic<int> *cancel);

// Exactly `n` bytes from a blocking socket before `deadline_ms` (monotonic),
// giving up when `cancel` is set. 0, or -1 with errno.
int recv_until(int fd, uint8_t *buf, size_t n, int64_t deadline_ms, const std::atomic<int> *cancel);
