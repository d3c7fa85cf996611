// Pieces of one connection attempt, run on the connection thread.
#pragma once
#include "link/internal/link_record.h"

#include <atomic>

// Per-message wait and TLS handshake limit.
#define RLV_WAIT_MS 15000
// Longest time a blocking step waits before it looks at the cancel flag:
// quitting or reconnecting waits at most this long for the attempt.
#define RLV_CANCEL_SLICE_MS 25
// Longest wait for one TCP connect.
#define RLV_CONNECT_MS 10000

// The real monotonic clock in ms. The attempt's own waits use it rather than
// the core's clock so that a test's injected time does not freeze them.
int64_t attempt_now_ms();

// Blocking send of a whole buffer on the clear socket. 0, or -1.
int send_all(int fd, const uint8_t *data, size_t n);

// SRV lookup, TCP connect and socket options: the attempt's host, port and
// TCP socket are set. 0, or -1 with the error text set (the caller closes).
int attempt_reach(const rlv_config *cfg, rlv_conn *attempt, const std::atomic<int> *cancel);

// The clear exchange after the TCP connect, up to StartEncryption. Stores the
// offered CA bundle on the way; `bundle` (when not null) gets what storing it
// gave: 1 stored or unchanged, 0 kept the pinned one, -1 failed or none
// offered. 0, or -1 with the error text set.
int pretls_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                    const std::atomic<int> *cancel, int *bundle);

// TLS 1.2 on the attempt's socket, the reflector verified against `ca_path`.
// With `cert_path` null no client certificate is offered (enrolment).
// 0, or -1 with the error text set.
int tls_setup(const rlv_config *cfg, rlv_conn *conn, const char *ca_path, const char *cert_path,
              const char *key_path, const std::atomic<int> *cancel);

// Waits for one whole frame inside TLS. 0 with the body in `work`, or -1
// with the error text "login failed (...)".
int tls_wait_frame(rlv_conn *conn, uint8_t *work, size_t *len, const std::atomic<int> *cancel);

// Queues and flushes a frame inside TLS. 0, or -1 with "connection lost".
int tls_send_frame(rlv_conn *conn, const uint8_t *frame, size_t n);

// The text of an error message (type 13) body; -1 when it is malformed.
int error_message_text(const uint8_t *body, size_t len, char *out, size_t cap);

// The login inside TLS, up to NodeInfo sent and the UDP channel open.
int login_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                   const std::atomic<int> *cancel);
