// Which descriptors a service pass found ready. The pass looks at all of the
// core's descriptors with one poll() when it starts; each part then reads
// only a descriptor that has something for it, instead of trying a read
// that would only say "nothing yet" (one system call each, every pass).
#pragma once
#include <poll.h>

struct rlv_ready {
    const struct pollfd *fds = nullptr; // with revents filled in
    int count = 0;
};

// True when `fd` may have input (or an error or hang-up to report): it was
// found so, or it was not among those looked at (a descriptor made since,
// or no look taken: `ready` null). A descriptor only found writable is not.
bool ready_may_read(const rlv_ready *ready, int fd);
// The revents found for `fd`, masked to `events` and the conditions poll()
// always reports; -1 when `fd` was not looked at for all of `events`.
int ready_revents(const rlv_ready *ready, int fd, short events);
