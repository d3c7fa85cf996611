// Pieces of one connection attempt, run on the connection thread.
#pragma once
#include "link/internal/link_record.h"

#include <atomic>

// Per-message wait and TLS handshake limit.
#define RLV_WAIT_MS 15000
// Longest time a blocking step waits before it looks at the cancel flag.
#define RLV_CANCEL_SLICE_MS 200
// Longest wait for one TCP connect.
#define RLV_CONNECT_MS 10000

// The real monotonic clock in ms. The attempt's own waits use it rather than
// the core's clock so that a test's injected time does not freeze them.
int64_t attempt_now_ms();

// Blocking send of a whole buffer on the clear socket. 0, or -1.
int send_all(int fd, const uint8_t *data, size_t n);

// The clear exchange after the TCP connect, up to StartEncryption. Stores the
// offered CA bundle on the way. 0, or -1 with the error text set.
int pretls_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                    const std::atomic<int> *cancel);

// The login inside TLS, up to NodeInfo sent and the UDP channel open.
int login_exchange(const rlv_config *cfg, rlv_conn *conn, uint8_t *work,
                   const std::atomic<int> *cancel);
