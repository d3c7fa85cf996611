/*
 * Delays, drops, reorders and duplicates datagrams separately for each direction, using seeded
 * generators so that a run can be repeated. Text commands set the knobs or start a timed stall or
 * outage. pass() decides the fate of a datagram and either returns it at once or parks it in
 * waiting_. due() later hands out what has come due and also ends a finished hold, so it must keep
 * being called; next_ms() tells when. The times passed in and those returned must share one clock.
 */
#include "reflector-sim/impair.h"

#include "reflector-sim/events.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unistd.h>

namespace sim {

namespace {

const char *way_name(Way w) {
    return w == Way::Up ? "up" : "down";
}

// A uniform number in [0, 1) from 53 bits of the generator: the same on
// every platform, unlike the standard distributions.
double uniform(std::mt19937_64 &g) {
    return double(g() >> 11) * 0x1.0p-53;
}

bool to_number(const std::string &s, double lo, double hi, double &out) {
    char *end = nullptr;
    double v = strtod(s.c_str(), &end);
    // The empty check is needed because strtod stops at the terminator for an empty string, just
    // as it does after a full number. NaN would slip through both range comparisons, so isfinite
    // rejects it. The bounds are inclusive, and out is left alone on failure.
    if (s.empty() || *end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

const char *kUsage = "usage: impair up|down|both loss PCT | delay MS [JITTER_MS] | reorder PCT "
                     "[MS] | dup PCT | spike MS EVERY_SECONDS; impair stall|outage SECONDS; impair "
                     "seed N | off | show";

} // namespace

void Impairment::reseed(uint64_t seed) {
    seed_ = seed;
    // One generator per direction, so the traffic one way never changes what
    // happens to the other.
    rng_[0].seed(seed * 2 + 1);
    rng_[1].seed(seed * 2 + 2);
    // Spikes draw from generators of their own because they draw only now and then; sharing would
    // shift the fixed draws in pass(). Seed 5 gives 11 and 12 for traffic, 1011 and 1012 for
    // spikes.
    spike_rng_[0].seed(seed * 2 + 1001);
    spike_rng_[1].seed(seed * 2 + 1002);
    // The settings survive a reseed. With the time at 0, a configured spike strikes the next
    // datagram instead of waiting out a period.
    next_spike_ms_[0] = next_spike_ms_[1] = 0;
    counts_[0] = counts_[1] = WayCounters{};
}

void Impairment::emit_state(const char *why) const {
    Event e("impairment");
    e.str("why", why).num("seed", int64_t(seed_));
    for (Way w : {Way::Up, Way::Down}) {
        const WayImpairment &s = ways_[int(w)];
        const WayCounters &c = counts_[int(w)];
        std::string p = way_name(w);
        e.real((p + "_loss_pct").c_str(), s.loss_pct, 2)
            .num((p + "_delay_ms").c_str(), s.delay_ms)
            .num((p + "_jitter_ms").c_str(), s.jitter_ms)
            .real((p + "_reorder_pct").c_str(), s.reorder_pct, 2)
            .num((p + "_reorder_ms").c_str(), s.reorder_ms)
            .real((p + "_dup_pct").c_str(), s.dup_pct, 2)
            .num((p + "_spike_ms").c_str(), s.spike_ms)
            .num((p + "_spike_every_ms").c_str(), s.spike_every_ms)
            .num((p + "_seen").c_str(), int64_t(c.seen))
            .num((p + "_dropped").c_str(), int64_t(c.dropped))
            .num((p + "_delayed").c_str(), int64_t(c.delayed))
            .num((p + "_reordered").c_str(), int64_t(c.reordered))
            .num((p + "_duplicated").c_str(), int64_t(c.duplicated))
            .num((p + "_spiked").c_str(), int64_t(c.spiked));
    }
    e.str("held", held_what_ ? held_what_ : "none");
    events().emit(e);
}

// Returns an empty string when the command was carried out, otherwise the text to show the user.
std::string Impairment::command(const std::vector<std::string> &w, int64_t now) {
    if (w.empty()) return kUsage;
    const std::string &what = w[0];
    if (what == "show" && w.size() == 1) {
        emit_state("show");
        return "";
    }
    if (what == "off" && w.size() == 1) {
        // The hold is not cleared here, only made to expire now, so that the next due() reports
        // its end and closes the descriptors kept in closing_.
        ways_[0] = ways_[1] = WayImpairment{};
        // The network is back at once; what is already on its way still arrives.
        if (held_what_) control_until_ms_ = blackout_until_ms_ = now;
        emit_state("off");
        return "";
    }
    if (what == "seed" && w.size() == 2) {
        char *end = nullptr;
        unsigned long long s = strtoull(w[1].c_str(), &end, 10);
        if (w[1].empty() || *end) return "seed is a whole number";
        reseed(s);
        emit_state("seed");
        return "";
    }
    if ((what == "stall" || what == "outage") && w.size() == 2) {
        double secs = 0;
        if (!to_number(w[1], 0.001, 86400, secs)) return what + " takes seconds (up to 86400)";
        int64_t until = now + int64_t(std::llround(secs * 1000));
        // Taking the later time means a new command can lengthen a hold but not shorten it. "stall
        // 10" followed at once by "outage 2" keeps control held for 10 s and blacks out datagrams
        // for 2 s.
        control_until_ms_ = std::max(control_until_ms_, until);
        if (what == "outage") blackout_until_ms_ = std::max(blackout_until_ms_, until);
        // A stall given during an outage keeps the name "outage", since datagrams are still being
        // lost.
        held_what_ = blackout_until_ms_ > now ? "outage" : "stall";
        events().emit(Event("impair_start")
                          .str("what", what)
                          .num("ms", until - now)
                          .num("control_ms", control_until_ms_ - now)
                          .num("datagram_ms", std::max<int64_t>(0, blackout_until_ms_ - now)));
        return "";
    }
    if (what != "up" && what != "down" && what != "both") return kUsage;
    if (w.size() < 3) return kUsage;
    const std::string &knob = w[1];
    // -1 marks an omitted second number; the accepted ranges contain no negative values, so the
    // two cannot be confused.
    double a = 0, b = -1;
    bool ok = false;
    if (knob == "loss" || knob == "dup") {
        ok = w.size() == 3 && to_number(w[2], 0, 100, a);
    } else if (knob == "reorder") {
        ok = (w.size() == 3 || w.size() == 4) && to_number(w[2], 0, 100, a) &&
             (w.size() == 3 || to_number(w[3], 1, 10000, b));
    } else if (knob == "delay") {
        ok = (w.size() == 3 || w.size() == 4) && to_number(w[2], 0, 10000, a) &&
             (w.size() == 3 || to_number(w[3], 0, 10000, b));
    } else if (knob == "spike") {
        // "spike 0" switches spikes off; otherwise both numbers are needed.
        ok = (w.size() == 3 && to_number(w[2], 0, 0, a)) ||
             (w.size() == 4 && to_number(w[2], 1, 10000, a) && to_number(w[3], 0.1, 3600, b));
    }
    // Everything is checked before the first setting is written, so a rejected command changes
    // nothing in either direction.
    if (!ok) return kUsage;
    for (Way way : {Way::Up, Way::Down}) {
        if (what != "both" && what != way_name(way)) continue;
        WayImpairment &s = ways_[int(way)];
        if (knob == "loss") s.loss_pct = a;
        if (knob == "dup") s.dup_pct = a;
        if (knob == "reorder") {
            s.reorder_pct = a;
            // Without the second number, reorder keeps its earlier lateness, whereas delay below
            // resets its jitter to 0.
            if (b >= 0) s.reorder_ms = int64_t(b);
        }
        if (knob == "delay") {
            s.delay_ms = int64_t(a);
            s.jitter_ms = b >= 0 ? int64_t(b) : 0;
        }
        if (knob == "spike") {
            s.spike_ms = int64_t(a);
            s.spike_every_ms = b > 0 ? int64_t(std::llround(b * 1000)) : 0;
            // The first one comes within 0.5 to 1.5 periods from now.
            next_spike_ms_[int(way)] =
                now + int64_t(double(s.spike_every_ms) * (0.5 + uniform(spike_rng_[int(way)])));
        }
    }
    emit_state("command");
    return "";
}

std::vector<Datagram> Impairment::pass(Way way, const uint8_t *d, size_t n, const sockaddr_in &addr,
                                       int64_t now) {
    const int i = int(way);
    const WayImpairment &s = ways_[i];
    WayCounters &c = counts_[i];
    // Every datagram takes the same four draws whatever is switched on, so
    // its fate depends only on the seed, its number and the settings.
    const uint64_t number = c.seen++;
    // The order of these draws is part of what a seed means: swapping two of them would change the
    // outcome of every seeded run.
    const double u_loss = uniform(rng_[i]), u_jitter = uniform(rng_[i]),
                 u_reorder = uniform(rng_[i]), u_dup = uniform(rng_[i]);
    // The first four bytes serve only to label events; a shorter datagram is labelled -1.
    const int64_t seq = n >= 4 ? int64_t(get_u32(d)) : -1;
    auto note = [&](const char *name) {
        return Event(name).str("way", way_name(way)).num("n", int64_t(number)).num("seq", seq);
    };
    const bool blackout = now < blackout_until_ms_;
    // With loss at 5, a draw of 0.034 gives 3.4 and drops the datagram. Draws stay below 1, so 100
    // drops everything and 0 nothing.
    if (blackout || u_loss * 100 < s.loss_pct) {
        c.dropped++;
        events().emit(note("impair_drop").str("why", blackout ? "outage" : "loss"));
        return {};
    }
    Datagram g;
    g.way = way;
    g.bytes.assign(d, d + n);
    g.addr = addr;
    // The + 1 makes the full jitter reachable after truncation. Delay 100, jitter 20 and a draw of
    // 0.5 give 100 + int(10.5) = 110 ms.
    int64_t wait = s.delay_ms + int64_t(u_jitter * double(s.jitter_ms + 1));
    if (s.spike_ms > 0 && now >= next_spike_ms_[i]) {
        // This one is held up; the ones after it queue behind it and come in
        // a burst when it is let out.
        wait += s.spike_ms;
        c.spiked++;
        // The next gap is random too: a period of 10000 ms gives between 5000 and 15000 ms,
        // counted from this spike.
        next_spike_ms_[i] =
            now + int64_t(double(s.spike_every_ms) * (0.5 + uniform(spike_rng_[i])));
        events().emit(note("impair_spike").num("late_ms", s.spike_ms));
    }
    // A queue, not a scatter: a datagram never overtakes the one before it
    // through jitter alone.
    g.due_ms = std::max(now + wait, last_due_ms_[i]);
    // Saved before the reorder lateness is added; otherwise later datagrams would queue behind the
    // late one and nothing would overtake it. If the last due time is 1150, one arriving at 1010
    // with a wait of 100 is also due at 1150, not 1110.
    last_due_ms_[i] = g.due_ms;
    if (u_reorder * 100 < s.reorder_pct) {
        // Overtaken by what follows; the queue order of the others stays.
        g.due_ms += s.reorder_ms;
        c.reordered++;
        events().emit(note("impair_reorder").num("late_ms", s.reorder_ms));
    }
    int copies = 1;
    if (u_dup * 100 < s.dup_pct) {
        copies = 2;
        c.duplicated++;
        events().emit(note("impair_dup"));
    }
    std::vector<Datagram> now_out;
    if (g.due_ms > now) c.delayed++;
    // Due already, but one before it in the queue may not have been let out
    // yet: then it waits its turn too.
    const bool queued_before =
        std::any_of(waiting_.begin(), waiting_.end(),
                    [&](const Datagram &o) { return o.way == way && o.due_ms <= g.due_ms; });
    // Both copies share a due time but get successive order numbers, so due() sorts them
    // deterministically.
    for (int k = 0; k < copies; ++k) {
        g.order = next_order_++;
        if (g.due_ms <= now && !queued_before)
            now_out.push_back(g);
        else
            waiting_.push_back(g);
    }
    return now_out;
}

std::vector<Datagram> Impairment::due(int64_t now) {
    // Both deadlines must have passed, so overlapping stalls and outages end as one hold with a
    // single event. Descriptors in closing_ stay open until then.
    if (held_what_ && now >= control_until_ms_ && now >= blackout_until_ms_) {
        events().emit(Event("impair_end").str("what", held_what_));
        held_what_ = nullptr;
        for (int fd : closing_)
            ::close(fd);
        closing_.clear();
    }
    std::vector<Datagram> out;
    if (waiting_.empty()) return out;
    // partition moves the due datagrams to the back without keeping their order, hence the sort by
    // due time and then by order of acceptance.
    auto split = std::partition(waiting_.begin(), waiting_.end(),
                                [&](const Datagram &g) { return g.due_ms > now; });
    out.assign(std::make_move_iterator(split), std::make_move_iterator(waiting_.end()));
    waiting_.erase(split, waiting_.end());
    std::sort(out.begin(), out.end(), [](const Datagram &a, const Datagram &b) {
        return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.order < b.order;
    });
    // Datagrams that come due inside an outage are lost with it.
    if (now < blackout_until_ms_) {
        // Each copy is counted here, so a duplicated datagram lost this way adds 2 to dropped,
        // while a drop in pass() adds 1.
        for (auto &g : out) {
            counts_[int(g.way)].dropped++;
            events().emit(
                Event("impair_drop")
                    .str("way", way_name(g.way))
                    .num("seq", g.bytes.size() >= 4 ? int64_t(get_u32(g.bytes.data())) : -1)
                    .str("why", "outage"));
        }
        out.clear();
    }
    return out;
}

// Returns 0 when nothing is scheduled. A time already past means that due() has work now.
int64_t Impairment::next_ms() const {
    int64_t next = 0;
    auto take = [&](int64_t t) {
        if (t && (!next || t < next)) next = t;
    };
    for (auto &g : waiting_)
        take(g.due_ms);
    // The later deadline matches the test in due(); waking at the earlier one would not end the
    // hold.
    if (held_what_) take(std::max(control_until_ms_, blackout_until_ms_));
    return next;
}

} // namespace sim
