#include "audio/internal/pulse_loop.h"

#include "base/ready.h"

#include <algorithm>
#include <cstdint>
#include <sys/time.h>
#include <time.h>
#include <vector>

// libpulse marks a time given on the monotonic clock with this bit in
// tv_usec; other times are on the wall clock.
#define RLV_PA_TIMEVAL_RTCLOCK ((time_t)(1LL << 30))

struct pa_io_event {
    int fd;
    pa_io_event_flags_t events;
    pa_io_event_cb_t cb;
    void *userdata;
    pa_io_event_destroy_cb_t destroy;
    bool dead;
};

struct pa_time_event {
    int64_t due_us; // monotonic; -1 = disabled
    struct timeval tv;
    pa_time_event_cb_t cb;
    void *userdata;
    pa_time_event_destroy_cb_t destroy;
    bool dead;
};

struct pa_defer_event {
    bool enabled;
    pa_defer_event_cb_t cb;
    void *userdata;
    pa_defer_event_destroy_cb_t destroy;
    bool dead;
};

namespace {

std::vector<pa_io_event *> g_io;
std::vector<pa_time_event *> g_time;
std::vector<pa_defer_event *> g_defer;
int g_depth = 0; // dispatches in progress: freed events are reaped after the outermost
bool g_dead = false;

int64_t due_of(const struct timeval *tv) {
    if (!tv) return -1;
    const bool mono = (tv->tv_usec & RLV_PA_TIMEVAL_RTCLOCK) != 0;
    const int64_t us = (int64_t)tv->tv_sec * 1000000 + (tv->tv_usec & ~RLV_PA_TIMEVAL_RTCLOCK);
    if (mono) return us;
    timeval wall;
    gettimeofday(&wall, nullptr);
    return us - ((int64_t)wall.tv_sec * 1000000 + wall.tv_usec) + pulse_loop_now_us();
}

template <typename T> void reap(std::vector<T *> &list) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](T *e) {
                                  if (!e->dead) return false;
                                  delete e;
                                  return true;
                              }),
               list.end());
}

void reap_all() {
    if (g_depth > 0 || !g_dead) return;
    reap(g_io);
    reap(g_time);
    reap(g_defer);
    g_dead = false;
}

// An event freed by libpulse: its destroy callback runs at once, the memory
// goes after the outermost dispatch (a callback may free the event that
// called it).
template <typename T> void release(T *e) {
    if (e->dead) return;
    e->dead = true;
    g_dead = true;
    if (e->destroy) e->destroy(pulse_loop_api(), e, e->userdata);
    reap_all();
}

pa_io_event *io_new(pa_mainloop_api *api, int fd, pa_io_event_flags_t events, pa_io_event_cb_t cb,
                    void *userdata) {
    (void)api;
    auto *e = new pa_io_event{fd, events, cb, userdata, nullptr, false};
    g_io.push_back(e);
    return e;
}

void io_enable(pa_io_event *e, pa_io_event_flags_t events) {
    e->events = events;
}

void io_free(pa_io_event *e) {
    release(e);
}

void io_set_destroy(pa_io_event *e, pa_io_event_destroy_cb_t cb) {
    e->destroy = cb;
}

pa_time_event *time_new(pa_mainloop_api *api, const struct timeval *tv, pa_time_event_cb_t cb,
                        void *userdata) {
    (void)api;
    auto *e = new pa_time_event{due_of(tv), {}, cb, userdata, nullptr, false};
    if (tv) e->tv = *tv;
    g_time.push_back(e);
    return e;
}

void time_restart(pa_time_event *e, const struct timeval *tv) {
    e->due_us = due_of(tv);
    if (tv) e->tv = *tv;
}

void time_free(pa_time_event *e) {
    release(e);
}

void time_set_destroy(pa_time_event *e, pa_time_event_destroy_cb_t cb) {
    e->destroy = cb;
}

pa_defer_event *defer_new(pa_mainloop_api *api, pa_defer_event_cb_t cb, void *userdata) {
    (void)api;
    auto *e = new pa_defer_event{true, cb, userdata, nullptr, false};
    g_defer.push_back(e);
    return e;
}

void defer_enable(pa_defer_event *e, int b) {
    e->enabled = b != 0;
}

void defer_free(pa_defer_event *e) {
    release(e);
}

void defer_set_destroy(pa_defer_event *e, pa_defer_event_destroy_cb_t cb) {
    e->destroy = cb;
}

void quit(pa_mainloop_api *, int) {}

pa_mainloop_api g_api = {nullptr,           io_new,    io_enable,    io_free,
                         io_set_destroy,    time_new,  time_restart, time_free,
                         time_set_destroy,  defer_new, defer_enable, defer_free,
                         defer_set_destroy, quit};

short poll_events(pa_io_event_flags_t f) {
    short ev = 0;
    if (f & PA_IO_EVENT_INPUT) ev |= POLLIN;
    if (f & PA_IO_EVENT_OUTPUT) ev |= POLLOUT;
    return ev;
}

pa_io_event_flags_t io_flags(short revents) {
    int f = 0;
    if (revents & POLLIN) f |= PA_IO_EVENT_INPUT;
    if (revents & POLLOUT) f |= PA_IO_EVENT_OUTPUT;
    if (revents & POLLHUP) f |= PA_IO_EVENT_HANGUP;
    if (revents & (POLLERR | POLLNVAL)) f |= PA_IO_EVENT_ERROR;
    return (pa_io_event_flags_t)f;
}

// Calls back every descriptor `fds` found ready. Events added by a callback
// are left for the next dispatch.
void dispatch_io(const std::vector<pollfd> &fds, const std::vector<pa_io_event *> &events) {
    for (size_t i = 0; i < fds.size(); i++) {
        pa_io_event *e = events[i];
        if (e->dead || !fds[i].revents) continue;
        e->cb(&g_api, e, e->fd, io_flags(fds[i].revents), e->userdata);
    }
}

void dispatch_timers() {
    const int64_t now = pulse_loop_now_us();
    const size_t n = g_time.size();
    for (size_t i = 0; i < n; i++) {
        pa_time_event *e = g_time[i];
        if (e->dead || e->due_us < 0 || e->due_us > now) continue;
        e->due_us = -1; // one shot; the callback may restart it
        const timeval tv = e->tv;
        e->cb(&g_api, e, &tv, e->userdata);
    }
}

// Fills in what the pass's own look at its descriptors found for all of
// `fds`; false when one of them was not looked at.
bool known_from(const rlv_ready *ready, std::vector<pollfd> &fds, bool *any) {
    *any = false;
    for (pollfd &p : fds) {
        const int revents = ready_revents(ready, p.fd, p.events);
        if (revents < 0) return false;
        p.revents = (short)revents;
        if (revents) *any = true;
    }
    return true;
}

// Polls the loop's descriptors for up to `timeout_ms` and runs what is due.
// libpulse reads one message per readiness callback, so a descriptor that is
// still readable is served again at once, up to a bound: a backlog of
// messages is read in one pass, not one per pass. What the pass already
// found for the descriptors (`ready`, may be null) stands in for the first
// look.
void run_once(int timeout_ms, const rlv_ready *ready) {
    g_depth++;
    std::vector<pollfd> fds;
    std::vector<pa_io_event *> events;
    for (int round = 0; round < 64; round++) {
        fds.clear();
        events.clear();
        for (pa_io_event *e : g_io) {
            const short ev = poll_events(e->events);
            if (e->dead || !ev) continue;
            fds.push_back(pollfd{e->fd, ev, 0});
            events.push_back(e);
        }
        if (fds.empty() && timeout_ms <= 0) break;
        bool any = false;
        if (round == 0 && timeout_ms <= 0 && known_from(ready, fds, &any)) {
            if (!any) break;
        } else if (poll(fds.data(), (nfds_t)fds.size(), round == 0 ? timeout_ms : 0) <= 0) {
            break;
        }
        dispatch_io(fds, events);
        pulse_loop_run_deferred();
    }
    dispatch_timers();
    pulse_loop_run_deferred();
    g_depth--;
    reap_all();
}

} // namespace

pa_mainloop_api *pulse_loop_api() {
    return &g_api;
}

int64_t pulse_loop_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

void pulse_loop_call_in(pa_time_event **timer, int ms, pa_time_event_cb_t cb) {
    const int64_t due = pulse_loop_now_us() + (int64_t)ms * 1000;
    timeval tv;
    tv.tv_sec = (time_t)(due / 1000000);
    tv.tv_usec = (suseconds_t)(due % 1000000) | RLV_PA_TIMEVAL_RTCLOCK;
    if (*timer)
        time_restart(*timer, &tv);
    else
        *timer = time_new(&g_api, &tv, cb, nullptr);
}

int pulse_loop_fds(struct pollfd *out, int max, bool input) {
    int n = 0;
    for (const pa_io_event *e : g_io) {
        const short ev = poll_events(e->events);
        if (e->dead || !ev || n >= max || (!input && !(ev & POLLOUT))) continue;
        out[n++] = pollfd{e->fd, ev, 0};
    }
    return n;
}

int pulse_loop_timeout_ms() {
    for (const pa_defer_event *e : g_defer)
        if (!e->dead && e->enabled) return 0;
    int64_t first = -1;
    for (const pa_time_event *e : g_time)
        if (!e->dead && e->due_us >= 0 && (first < 0 || e->due_us < first)) first = e->due_us;
    if (first < 0) return -1;
    const int64_t left = first - pulse_loop_now_us();
    // Rounded up: a pass a little early would find the timer not yet due.
    return left <= 0 ? 0 : (int)std::min<int64_t>((left + 999) / 1000, 1000000);
}

void pulse_loop_dispatch(const rlv_ready *ready) {
    run_once(0, ready);
}

void pulse_loop_run_deferred() {
    g_depth++;
    const size_t n = g_defer.size();
    for (size_t i = 0; i < n; i++) {
        pa_defer_event *e = g_defer[i];
        if (!e->dead && e->enabled) e->cb(&g_api, e, e->userdata);
    }
    g_depth--;
    reap_all();
}

void pulse_loop_iterate(int timeout_ms) {
    const int timer = pulse_loop_timeout_ms();
    if (timer >= 0 && timer < timeout_ms) timeout_ms = timer;
    run_once(timeout_ms < 0 ? 0 : timeout_ms, nullptr);
}
