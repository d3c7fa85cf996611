// Noticing that the desktop changed under the link: the machine woke from
// sleep, or its network addresses or default route changed. Either way a
// live connection is most likely dead, so the link reconnects at once
// instead of waiting for its silence rule.
#pragma once
#include <cstdint>

struct rlv_ready; // base/ready.h

struct rlv_app;

// Opens the netlink socket that reports address and route changes (no socket
// is fine: only network changes then go unnoticed) and reads the sleep clock.
void app_wake_open(rlv_app *core);
void app_wake_close(rlv_app *core);

// The pass's part: a sleep seen on the clocks, changes read from netlink, and
// a settled network change acted on.
void app_wake_service(rlv_app *core, int64_t now, const rlv_ready *ready = nullptr);
// The netlink descriptor (-1 when none).
int app_wake_fd(const rlv_app *core);
// Earliest time a pending network change needs a pass, no later than `limit`.
int64_t app_wake_deadline(const rlv_app *core, int64_t limit);

// A network change: acted on once changes have stopped for a moment, and not
// more often than every few seconds, so a flapping network cannot cause a
// storm of reconnections.
void app_network_changed(rlv_app *core, int64_t now);

// A sleep longer than this (ms) counts as the machine having been suspended.
#define RLV_SLEEP_NOTICE_MS 2000
// Network changes settle for this long (ms) before the link reconnects.
#define RLV_NET_SETTLE_MS 1500
// At least this long (ms) between two reconnections for network changes.
#define RLV_NET_MIN_GAP_MS 10000
