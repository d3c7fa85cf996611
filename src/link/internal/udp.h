// The sealed UDP audio channel: AES-128-GCM with 8-byte tags, the datagram
// layouts of both directions, replay and loss accounting.
#pragma once
#include "link/internal/link_record.h"

enum rlv_udp_type : uint16_t {
    UDP_HEARTBEAT = 1,
    UDP_AUDIO = 101,
    UDP_END_OF_OVER = 102,
    UDP_END_OF_OVER_ACK = 103,
};

#define RLV_UDP_MAX_PLAINTEXT 2048
#define RLV_UDP_SEND_BUFFER 2080
#define RLV_UDP_RECV_BUFFER 2112

// Frees the key's cipher context and zeroes the whole key state.
void udp_key_clear(rlv_udp_key *key);
// Fresh random nonce prefix and key for sending, with the client id.
int udp_key_generate(rlv_udp_key *key, uint16_t client_id);

// Seals one client datagram; returns its length or -1. Advances the counter.
int udp_seal(rlv_udp_key *key, const uint8_t *plain, size_t n, uint8_t *out, size_t cap);
// Opens one reflector datagram with the receive key; returns the plaintext
// length (written to `plain`) or -1 when it is short or not authentic.
int udp_open(rlv_udp_key *key, const uint8_t *dgram, size_t len, uint8_t *plain, size_t cap);

// Installs the receive key from a StartUdpEncryption body (type included):
// an empty body reuses the transmit key. 0, or -1 for a malformed body.
int udp_install_rx_key(rlv_conn *conn, const uint8_t *body, size_t len);
// Opens the UDP socket to the connection's host and port and sends the
// registration datagram. 0, or -1 with the connection's error text set.
int udp_open_channel(rlv_conn *conn, const std::atomic<int> *cancel);

// Sends one datagram of `type` (101 gets its length field) on the live
// connection. 0, or -1.
int udp_send(rlv_link *link, uint16_t type, const uint8_t *payload, size_t n);
// Datagrams opened per service pass, and datagrams more that are read and
// dropped unopened so that a flood does not pile up in the socket.
#define RLV_UDP_PER_PASS 64
// How far back a datagram that was overtaken on the way is still taken (one
// bit each in rx_seen): 1.28 s of audio.
#define RLV_UDP_REORDER_WINDOW 64
#define RLV_UDP_DISCARD_PER_PASS 1024
// Audio frames handed on: an allowance of this many, topped up at this rate
// per second (a talker sends 50 a second).
#define RLV_UDP_AUDIO_BURST 50
#define RLV_UDP_AUDIO_PER_SECOND 100

// Reads the UDP socket of the live connection, within the bounds above;
// what is over them is counted in stats.rx_dropped.
void udp_receive(rlv_link *link, const rlv_ready *ready);
// Accounts for and dispatches one received datagram (the receive loop's body)
// that reached this machine at `arrival_ms` on the rlv_now_ms() clock.
void udp_handle_datagram(rlv_link *link, const uint8_t *dgram, size_t len, int64_t arrival_ms);
// The arrival time on the rlv_now_ms() clock of a datagram the kernel stamped
// `stamp_real_ns` (wall clock), read at `now_ms` / `now_real_ns`. It is never
// later than now, nor more than a few seconds earlier, whatever the wall clock
// did in between.
int64_t udp_arrival_ms(int64_t stamp_real_ns, int64_t now_real_ns, int64_t now_ms);
