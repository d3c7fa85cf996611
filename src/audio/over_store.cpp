/*
 * Keeps overs in memory as packets with arrival times, bounded by age and by bytes. Only the last
 * over can be open: beginning one ends the one before, and packets go to the open one. Each packet
 * added also prunes, dropping closed overs from the front and cutting into the open one only when
 * it stands alone. st->bytes is a running total, so whatever resizes or removes an over must
 * adjust it or recount.
 */
#include "audio/over_store.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace {

const int64_t kCutMs = 5000;

// Counts capacity, not size, so spare vector room weighs against the byte bound too.
size_t over_cost(const rlv_over &o) {
    return sizeof(rlv_over) + o.data.capacity() + o.packets.capacity() * sizeof(rlv_over_packet);
}

void put_text(char *out, size_t size, const char *s) {
    if (!s) s = "";
    size_t n = strnlen(s, size - 1);
    memcpy(out, s, n);
    out[n] = '\0';
}

// Removes the oldest packets of `o` up to `count` (what outlived the bounds
// in an over that has not ended yet); the rest keep their spacing.
void drop_head(rlv_over &o, size_t count) {
    // With packets at 0, 20 and 40 ms and a count of 2, the last one moves to 0 and start_ms and
    // wall_ms gain 40, so its absolute time is unchanged.
    count = std::min(count, o.packets.size());
    if (count == 0) return;
    const uint32_t cut =
        count < o.packets.size() ? o.packets[count].offset : (uint32_t)o.data.size();
    const int32_t shift = count < o.packets.size() ? o.packets[count].at_ms : 0;
    o.data.erase(o.data.begin(), o.data.begin() + cut);
    o.packets.erase(o.packets.begin(), o.packets.begin() + (long)count);
    for (rlv_over_packet &p : o.packets) {
        p.offset -= cut;
        p.at_ms -= shift;
    }
    o.start_ms += shift;
    o.wall_ms += shift;
    o.data.shrink_to_fit();
    o.packets.shrink_to_fit();
}

// Needed after drop_head, which shrinks an over without touching st->bytes.
void recount(rlv_over_store *st) {
    size_t total = 0;
    for (const rlv_over &o : st->overs)
        total += over_cost(o);
    st->bytes = total;
}

} // namespace

rlv_over &over_store_begin(rlv_over_store *st, uint32_t tg, const char *call, const char *base,
                           int64_t now_ms, int64_t wall_ms) {
    over_store_end(st);
    rlv_over o;
    o.id = st->next_id++;
    o.tg = tg;
    put_text(o.call, sizeof o.call, call);
    put_text(o.base, sizeof o.base, base);
    o.wall_ms = wall_ms;
    o.start_ms = now_ms;
    o.last_ms = now_ms;
    o.open = true;
    st->overs.push_back(std::move(o));
    st->bytes += over_cost(st->overs.back());
    return st->overs.back();
}

rlv_over *over_store_open(rlv_over_store *st) {
    if (st->overs.empty() || !st->overs.back().open) return nullptr;
    return &st->overs.back();
}

void over_store_add(rlv_over_store *st, const uint8_t *payload, int n, int64_t now_ms) {
    rlv_over *o = over_store_open(st);
    if (!o || !payload || n <= 0 || n > 1276) return;
    const size_t before = over_cost(*o);
    if (o->packets.empty()) {
        // The over's time starts with its first packet.
        o->wall_ms += now_ms - o->start_ms;
        o->start_ms = now_ms;
    }
    rlv_over_packet p;
    p.at_ms = (int32_t)(now_ms - o->start_ms);
    p.offset = (uint32_t)o->data.size();
    p.len = (uint16_t)n;
    o->data.insert(o->data.end(), payload, payload + n);
    o->packets.push_back(p);
    o->last_ms = now_ms;
    st->bytes += over_cost(*o) - before;
    over_store_prune(st, now_ms);
}

void over_store_end(rlv_over_store *st) {
    rlv_over *o = over_store_open(st);
    if (!o) return;
    o->open = false;
    // An over that got no packets leaves no entry behind.
    if (o->packets.empty()) {
        st->bytes -= over_cost(*o);
        st->overs.pop_back();
        return;
    }
    // Growth room is not kept for an over that is complete.
    const size_t before = over_cost(*o);
    o->data.shrink_to_fit();
    o->packets.shrink_to_fit();
    st->bytes -= before - over_cost(*o);
}

void over_store_prune(rlv_over_store *st, int64_t now_ms) {
    auto too_old = [&](const rlv_over &o) { return now_ms - o.last_ms > st->keep_ms; };
    while (!st->overs.empty() && !st->overs.front().open &&
           (too_old(st->overs.front()) || st->bytes > st->keep_bytes)) {
        st->bytes -= over_cost(st->overs.front());
        st->overs.pop_front();
        st->dropped++;
    }
    // Only the open over is left and it is beyond a bound itself (a talker
    // who never stops): it keeps its newest part.
    if (st->overs.size() == 1 && st->overs.front().open) {
        rlv_over &o = st->overs.front();
        // Cut a few seconds at a time, not a packet at every packet.
        auto older_than = [&](int64_t age) {
            size_t count = 0;
            while (count < o.packets.size() && now_ms - (o.start_ms + o.packets[count].at_ms) > age)
                ++count;
            return count;
        };
        // With keep_ms at 60000, a first packet older than 60 s takes everything older than 55 s
        // with it, so the next cut is about 5 s away.
        if (older_than(st->keep_ms) > 0) drop_head(o, older_than(st->keep_ms - kCutMs));
        while (st->bytes > st->keep_bytes && o.packets.size() > 1) {
            // An eighth at a time, 50 of 400 packets; below 8 the division gives 0, so at least
            // one goes. The newest packet stays even if it alone exceeds the bound.
            drop_head(o, std::max<size_t>(1, o.packets.size() / 8));
            recount(st);
        }
        recount(st);
    }
}

// Searches from the newest back; a null or empty base matches any over, and an open one counts
// once it has a packet.
const rlv_over *over_store_last(const rlv_over_store *st, const char *base) {
    for (auto it = st->overs.rbegin(); it != st->overs.rend(); ++it) {
        if (it->packets.empty()) continue;
        if (!base || !base[0] || strcasecmp(it->base, base) == 0) return &*it;
    }
    return nullptr;
}

const rlv_over *over_store_find(const rlv_over_store *st, uint64_t id) {
    for (const rlv_over &o : st->overs)
        if (o.id == id) return &o;
    return nullptr;
}

int64_t over_length_ms(const rlv_over &o) {
    // The last packet counts as 20 ms: arrivals at 0, 20 and 40 give 60.
    return o.packets.empty() ? 0 : (int64_t)o.packets.back().at_ms + 20;
}
