/*
 * Answers from the pollfd array of one pass, found by a linear search, so asking about a
 * descriptor costs no system call.
 */
#include "base/ready.h"

namespace {

const struct pollfd *find(const rlv_ready *ready, int fd) {
    if (!ready || !ready->fds) return nullptr;
    for (int i = 0; i < ready->count; i++)
        if (ready->fds[i].fd == fd) return &ready->fds[i];
    return nullptr;
}

} // namespace

bool ready_may_read(const rlv_ready *ready, int fd) {
    const struct pollfd *p = find(ready, fd);
    // Without POLLIN asked for, a clear revents proves nothing, so the caller is told to try.
    if (!p || !(p->events & POLLIN)) return true;
    return (p->revents & (POLLIN | POLLPRI | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

int ready_revents(const rlv_ready *ready, int fd, short events) {
    const struct pollfd *p = find(ready, fd);
    if (!p || (p->events & events) != events) return -1;
    return p->revents & (events | POLLHUP | POLLERR | POLLNVAL);
}
