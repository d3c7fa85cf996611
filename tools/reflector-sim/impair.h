// A bad network between the reflector and its clients: datagrams lost,
// delayed with jitter, reordered and duplicated in each direction, control
// connections that stall, and outages in which nothing passes either way.
// Every decision comes from a seeded generator per direction, so the same
// seed treats the n-th datagram of a direction the same way in every run.
#pragma once
#include "reflector-sim/bytes.h"

#include <cstdint>
#include <netinet/in.h>
#include <random>
#include <string>
#include <vector>

namespace sim {

// Up: from a client to the reflector. Down: from the reflector to a client.
enum class Way { Up = 0, Down = 1 };

struct WayImpairment {
    double loss_pct = 0;
    int64_t delay_ms = 0;
    int64_t jitter_ms = 0; // each datagram waits delay + a uniform 0..jitter ms more
    double reorder_pct = 0;
    int64_t reorder_ms = 50; // how much later a reordered datagram arrives
    double dup_pct = 0;
    int64_t spike_ms = 0;       // a datagram now and then waits this much more...
    int64_t spike_every_ms = 0; // ...about this often (0.5 to 1.5 times, seeded)
};

struct WayCounters {
    uint64_t seen = 0, dropped = 0, delayed = 0, reordered = 0, duplicated = 0, spiked = 0;
};

// A datagram on its way: to `addr` (down) or from `addr` (up).
struct Datagram {
    Way way = Way::Down;
    int64_t due_ms = 0;
    uint64_t order = 0; // ties of due_ms keep the order of sending
    Bytes bytes;
    sockaddr_in addr{};
};

class Impairment {
  public:
    Impairment() { reseed(1); }

    // One `impair ...` command (the words after "impair"). Returns "" when
    // applied, else the reason. Emits an `impairment` event with the result.
    std::string command(const std::vector<std::string> &words, int64_t now);

    // A datagram is sent (down) or arrived (up): returns the copies that
    // pass at once, in order; delayed and reordered ones wait for due().
    std::vector<Datagram> pass(Way way, const uint8_t *d, size_t n, const sockaddr_in &addr,
                               int64_t now);
    // The waiting datagrams that are due by `now`, in order; also ends a
    // stall or outage whose time is up (closing the sockets it kept open).
    std::vector<Datagram> due(int64_t now);
    // When due() next has something to do; 0 when nothing waits.
    int64_t next_ms() const;

    // While true the control connections move no bytes: nothing is read,
    // written or accepted.
    bool control_held(int64_t now) const { return now < control_until_ms_; }
    // A connection closed while held: the peer learns of it only when the
    // network is back, so the socket is closed then.
    void close_later(int fd) { closing_.push_back(fd); }

  private:
    void reseed(uint64_t seed);
    void emit_state(const char *why) const;
    WayImpairment ways_[2];
    WayCounters counts_[2];
    std::mt19937_64 rng_[2];
    // Spikes come by the clock, not by datagram, so they have generators of
    // their own and leave every other datagram's fate as it was.
    std::mt19937_64 spike_rng_[2];
    int64_t next_spike_ms_[2] = {0, 0};
    uint64_t seed_ = 1;
    int64_t last_due_ms_[2] = {0, 0}; // jitter keeps a direction's order
    int64_t control_until_ms_ = 0;
    int64_t blackout_until_ms_ = 0;
    const char *held_what_ = nullptr; // "stall" or "outage" while one runs
    std::vector<Datagram> waiting_;
    uint64_t next_order_ = 0;
    std::vector<int> closing_;
};

} // namespace sim
