// The core's side of the reflector link: creating and freeing it, its step of
// the service pass, the descriptors and deadline it needs, and the default
// link event handlers with their log lines.
#pragma once
#include "link/link.h"

#include <cstdint>
#include <poll.h>

struct rlv_app;

// Creates the link with the core's handlers. 0, or -1 with nothing allocated.
int app_link_create(rlv_app *core);
// Closes the link with "quit", joins its thread and frees it.
void app_link_free(rlv_app *core);
// Starts connecting unless an attempt is under way or the link is up.
void app_link_connect(rlv_app *core);

// Service pass step 2.
void app_link_service(rlv_app *core, int64_t now, const rlv_ready *ready = nullptr);
// Service pass step 7: the "stats:" line.
void app_link_log_stats(rlv_app *core);
// Wake pipe, TLS socket and UDP socket (unless `datagrams` is false), in that
// order; returns the count.
int app_link_wanted_fds(const rlv_app *core, struct pollfd *out, int max, bool datagrams = true);
// Earliest time the link needs a pass, no later than `limit`.
int64_t app_link_deadline(const rlv_app *core, int64_t now, int64_t limit);
int app_link_state_of(const rlv_app *core);

// Default link event handlers (`ctx` is the core).
void on_link_state(void *ctx, rlv_link_state state, const char *text);
void print_node(void *ctx, int joined, const char *callsign);
void on_reflector_error(void *ctx, const char *text);
