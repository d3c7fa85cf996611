/*
 * Keeps the selected talkgroup, the table of current talkers and the history of overs, and decides
 * when the selection moves by itself. Talker starts and stops update the tables and then let
 * tg_settle() choose; tg_timers() does the same when a protection time ends, and drops the
 * selection after long silence. After tg_init(), each change of selection ends in tg_changed(),
 * which reports the selection first, then the monitor set that follows from it, then the general
 * notice. A lock stops the automatic moves and empties the monitor set.
 */
#include "talkgroups/tg_state.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

// Upper-cases up to the first dash, so "ab1cde-2" gives "AB1CDE". A null call sign gives an empty
// string, and one too long for `out` is cut to size - 1 characters.
void tg_base_callsign(char *out, int size, const char *callsign) {
    if (!out || size <= 0) return;
    int n = 0;
    if (callsign)
        for (const char *p = callsign; *p && *p != '-' && n < size - 1; ++p)
            out[n++] = ascii_upper(*p);
    out[n] = '\0';
}

// Overwrites the whole state, so callbacks have to be set after this call. `cfg` is kept as a
// pointer and read on later calls, so it must outlive the state. No callback runs for the first
// selection.
void tg_init(rlv_tgstate *st, const rlv_config *cfg, void *ctx, int64_t now) {
    *st = rlv_tgstate{};
    st->cfg = cfg;
    st->ctx = ctx;
    if (cfg->default_tg != 0)
        st->selected = cfg->default_tg;
    else if (cfg->switchable.count > 0)
        st->selected = cfg->switchable.entries[0].tg;
    st->locked = cfg->lock_on_start ? 1 : 0;
    st->last_activity_ms = now;
}

static int list_position(const rlv_tg_list &list, uint32_t tg) {
    for (int i = 0; i < list.count && i < RLV_TG_LIST_MAX; ++i)
        if (list.entries[i].tg == tg) return i;
    return -1;
}

// The monitored list wins when a talkgroup is in both. An unlisted one gives false and priority 0,
// which tg_settle() relies on for a selection from outside the lists.
bool tg_priority(const rlv_config *cfg, uint32_t tg, int *prio) {
    int i = list_position(cfg->monitored, tg);
    if (i >= 0) {
        *prio = cfg->monitored.entries[i].prio;
        return true;
    }
    i = list_position(cfg->switchable, tg);
    if (i >= 0) {
        *prio = cfg->switchable.entries[i].prio;
        return true;
    }
    *prio = 0;
    return false;
}

bool tg_is_muted(const rlv_tgstate *st, uint32_t tg) {
    for (int i = 0; i < st->muted_count; ++i)
        if (st->muted[i] == tg) return true;
    return false;
}

// Monitored talkgroups take the first slots and switchable ones follow: with 3 monitored entries,
// the second switchable one has slot 3 + 1 = 4. A talkgroup in both lists has only its monitored
// slot. The slots depend on the lists, so changing them changes what a stored time belongs to.
int tg_heard_slot(const rlv_config *cfg, uint32_t tg) {
    int i = list_position(cfg->monitored, tg);
    if (i >= 0) return i;
    i = list_position(cfg->switchable, tg);
    if (i < 0) return -1;
    int slot = cfg->monitored.count + i;
    return slot < RLV_HEARD_SLOTS ? slot : -1;
}

const rlv_talker *tg_find_talker(const rlv_tgstate *st, uint32_t tg) {
    for (int i = 0; i < st->talker_count; ++i)
        if (st->talkers[i].tg == tg) return &st->talkers[i];
    return nullptr;
}

static void notify(rlv_tgstate *st) {
    if (st->on_notify) st->on_notify(st->ctx);
}

void tg_note_heard(rlv_tgstate *st, uint32_t tg, int64_t time_ms) {
    int slot = tg_heard_slot(st->cfg, tg);
    if (slot >= 0) st->last_heard_ms[slot] = time_ms;
}

// `out` must have room for 128 entries. With 9 and 5 monitored, 5 and 7 switchable and 9 selected,
// the result is 5, 7: the selection is left out, the repeated 5 is taken once, and the set is
// sorted.
int tg_monitor_set(const rlv_tgstate *st, uint32_t *out) {
    if (st->locked) return 0;
    const int cap = 128;
    int n = 0;
    auto wanted = [&](uint32_t tg) { return tg != st->selected && !tg_is_muted(st, tg); };
    const rlv_tg_list &mon = st->cfg->monitored;
    for (int i = 0; i < mon.count && i < RLV_TG_LIST_MAX && n < cap; ++i)
        if (wanted(mon.entries[i].tg)) out[n++] = mon.entries[i].tg;
    const rlv_tg_list &sw = st->cfg->switchable;
    for (int i = 0; i < sw.count && i < RLV_TG_LIST_MAX && n < cap; ++i) {
        uint32_t tg = sw.entries[i].tg;
        if (!wanted(tg)) continue;
        if (std::find(out, out + n, tg) != out + n) continue;
        out[n++] = tg;
    }
    std::sort(out, out + n);
    return n;
}

void tg_update_monitor(rlv_tgstate *st) {
    uint32_t set[128];
    int n = tg_monitor_set(st, set);
    if (st->on_monitor) st->on_monitor(st->ctx, set, n);
}

void tg_changed(rlv_tgstate *st, uint32_t tg, int changed) {
    // The QSY mark lasts only while its talkgroup is selected. tg_qsy() sets both before coming
    // here, so its own mark survives.
    if (st->qsy_tg != st->selected) st->qsy_tg = 0;
    if (st->on_select) st->on_select(st->ctx, tg, changed);
    tg_update_monitor(st);
    notify(st);
}

void tg_select(rlv_tgstate *st, uint32_t tg) {
    if (tg == st->selected) return;
    if (tg != 0) {
        log_info("TG %u", tg);
        st->selected = tg;
        st->moved_from = 0;
        // A fresh choice is protected for the linger time, so that a talker of equal or lower
        // priority does not pull the selection away at once.
        st->protect_until_ms = rlv_now_ms() + (int64_t)st->cfg->linger_seconds * 1000;
    } else {
        log_info("deselected TG %u — monitoring only", st->selected);
        st->selected = 0;
        st->moved_from = 0;
        st->protect_until_ms = 0;
    }
    tg_changed(st, tg, 1);
}

void tg_qsy(rlv_tgstate *st, uint32_t tg) {
    if (tg == 0 || tg == st->selected) return;
    const int64_t now = rlv_now_ms();
    log_info("QSY to TG %u (from TG %u)", tg, st->selected);
    st->selected = tg;
    st->qsy_tg = tg;
    st->moved_from = 0;
    st->protect_until_ms = now + (int64_t)st->cfg->linger_seconds * 1000;
    // Counts as activity, so that earlier silence does not let tg_timers() drop the new talkgroup.
    st->last_activity_ms = now;
    tg_changed(st, tg, 1);
}

void tg_step(rlv_tgstate *st, int direction) {
    const rlv_tg_list &sw = st->cfg->switchable;
    int n = std::min(sw.count, RLV_TG_LIST_MAX);
    if (n <= 0) return;
    int i = list_position(sw, st->selected);
    // The second "+ n" keeps a step back in range: with 4 entries, from position 0 by -1, (-1 % 4
    // + 4) % 4 = 3. A selection outside the list enters at the first entry going forward and at
    // the last going back.
    int pos;
    if (i >= 0)
        pos = ((i + direction) % n + n) % n;
    else
        pos = direction > 0 ? 0 : n - 1;
    tg_select(st, sw.entries[pos].tg);
}

void tg_set_lock(rlv_tgstate *st, int on) {
    on = on ? 1 : 0;
    if (on == st->locked) return;
    st->locked = on;
    st->protect_until_ms = 0;
    st->moved_from = 0;
    log_info("talkgroup %s", on ? "LOCKED" : "unlocked");
    tg_changed(st, st->selected, 0);
    // Somebody may have begun to talk while the lock held the selection, and no new start would
    // come to move it.
    if (!on) tg_settle(st, rlv_now_ms());
}

void tg_toggle_mute(rlv_tgstate *st, uint32_t tg) {
    int at = -1;
    for (int i = 0; i < st->muted_count; ++i)
        if (st->muted[i] == tg) at = i;
    if (at >= 0) {
        memmove(&st->muted[at], &st->muted[at + 1],
                sizeof st->muted[0] * (size_t)(st->muted_count - at - 1));
        st->muted_count--;
        log_info("TG %u unmuted", tg);
    } else {
        // With the mute list full nothing changes, not even the selection.
        if (st->muted_count >= RLV_MUTED_MAX) return;
        st->muted[st->muted_count++] = tg;
        log_info("TG %u muted", tg);
    }
    if (tg == st->selected) {
        st->selected = 0;
        st->protect_until_ms = 0;
        tg_changed(st, 0, 1);
    } else {
        tg_update_monitor(st);
        notify(st);
    }
}

// Moves the selection to the best talker that is listed and not muted. The selection counts as
// busy while it is protected or somebody talks on it.
void tg_settle(rlv_tgstate *st, int64_t now) {
    if (st->locked) return;
    const bool busy = now < st->protect_until_ms || tg_find_talker(st, st->selected) != nullptr;
    int current = 0;
    if (st->selected != 0) tg_priority(st->cfg, st->selected, &current);

    const rlv_talker *best = nullptr;
    int best_prio = -1;
    for (int i = 0; i < st->talker_count; ++i) {
        const rlv_talker &t = st->talkers[i];
        int prio = 0;
        if (!tg_priority(st->cfg, t.tg, &prio) || tg_is_muted(st, t.tg)) continue;
        // Higher priority wins, then the earlier start, then the lower talkgroup number, so the
        // choice is the same whatever the table's order.
        bool better = !best || prio > best_prio ||
                      (prio == best_prio && (t.start_ms < best->start_ms ||
                                             (t.start_ms == best->start_ms && t.tg < best->tg)));
        if (better) {
            best = &t;
            best_prio = prio;
        }
    }
    if (!best || best->tg == st->selected) return;
    // While busy, only a strictly higher priority moves the selection: on a talkgroup of priority
    // 2, a talker of priority 2 waits and one of 3 takes over. When not busy, any listed priority
    // will do.
    if (busy && best_prio <= current) return;

    const uint32_t old = st->selected;
    st->selected = best->tg;
    st->moved_until_ms = now + RLV_MOVED_SHOW_MS;
    st->moved_from = old;
    // No protection is needed yet: the talker keeps the selection busy, and tg_talker_stop()
    // starts the linger time when the over ends.
    st->protect_until_ms = 0;
    log_info("TG %u <- moved from TG %u (%s is talking, priority %d)", best->tg, old, best->base,
             best_prio);
    tg_changed(st, st->selected, 1);
}

void tg_talker_start(rlv_tgstate *st, uint32_t tg, const char *callsign) {
    const int64_t now = rlv_now_ms();
    if (!callsign) callsign = "";
    log_network(LOG_INFO, "TALKER START  TG %-6u %s", tg, callsign);
    rlv_talker *entry = nullptr;
    for (int i = 0; i < st->talker_count; ++i)
        if (st->talkers[i].tg == tg) entry = &st->talkers[i];
    // The table holds one entry per talkgroup, in ascending order. A second start on the same
    // talkgroup renames the entry and keeps its start time. With the table full the newcomer is
    // not listed, but still counts as heard and as activity.
    if (!entry && st->talker_count < RLV_TALKERS_MAX) {
        int at = 0;
        while (at < st->talker_count && st->talkers[at].tg < tg)
            ++at;
        std::copy_backward(st->talkers + at, st->talkers + st->talker_count,
                           st->talkers + st->talker_count + 1);
        st->talker_count++;
        entry = &st->talkers[at];
        *entry = rlv_talker{};
        entry->tg = tg;
        entry->start_ms = now;
    }
    if (entry) {
        tg_base_callsign(entry->base, sizeof entry->base, callsign);
        copy_text(entry->call, sizeof entry->call, callsign);
    }
    tg_note_heard(st, tg, now);
    st->last_activity_ms = now;
    if (!st->locked) tg_settle(st, now);
    notify(st);
}

static void remove_talker(rlv_tgstate *st, int i) {
    std::copy(st->talkers + i + 1, st->talkers + st->talker_count, st->talkers + i);
    st->talker_count--;
    st->talkers[st->talker_count] = rlv_talker{};
}

// The entry is found by base call sign, so a stop with another suffix still ends the over, and the
// talkgroup used from there on is the entry's. Without a matching entry nothing changes.
void tg_talker_stop(rlv_tgstate *st, uint32_t tg, const char *callsign) {
    const int64_t now = rlv_now_ms();
    if (!callsign) callsign = "";
    log_network(LOG_INFO, "TALKER STOP   TG %-6u %s", tg, callsign);
    char base[32];
    tg_base_callsign(base, sizeof base, callsign);
    int found = -1;
    for (int i = 0; i < st->talker_count && found < 0; ++i)
        if (strcmp(st->talkers[i].base, base) == 0) found = i;
    if (found < 0) return;

    // A copy, because remove_talker() shifts the entries over this one.
    const rlv_talker t = st->talkers[found];
    const int32_t duration_s = (int32_t)((now - t.start_ms) / 1000);
    remove_talker(st, found);

    // Makes room at the front; in a full history the oldest over drops out.
    int keep = std::min(st->history_count, RLV_HISTORY_MAX - 1);
    std::copy_backward(st->history, st->history + keep, st->history + keep + 1);
    rlv_heard &h = st->history[0];
    h = rlv_heard{};
    h.end_ms = now;
    h.tg = t.tg;
    h.duration_s = duration_s;
    copy_text(h.base, sizeof h.base, t.base);
    copy_text(h.call, sizeof h.call, t.call);
    st->history_count = keep + 1;

    tg_note_heard(st, t.tg, now);
    st->last_activity_ms = now;

    if (t.tg == st->selected) {
        const rlv_config *cfg = st->cfg;
        // Set before tg_settle() runs, so that a pause between overs does not give the selection
        // to a talker of equal priority.
        st->protect_until_ms = now + (int64_t)cfg->linger_seconds * 1000;
        if (cfg->tail_trim_ms >= 1 && st->on_trim_tail)
            st->on_trim_tail(st->ctx, cfg->tail_trim_ms);
        char own[32];
        tg_base_callsign(own, sizeof own, cfg->callsign);
        if (cfg->roger_beep && duration_s >= cfg->roger_beep_min_sec && strcmp(t.base, own) != 0 &&
            st->on_beep)
            st->on_beep(st->ctx, 1);
    }
    if (!st->locked) tg_settle(st, now);
    notify(st);
}

void tg_timers(rlv_tgstate *st, int64_t now) {
    bool pruned = false;
    // Runs downwards because remove_talker() moves the later entries, already checked, into the
    // gap.
    for (int i = st->talker_count - 1; i >= 0; --i) {
        const rlv_talker &t = st->talkers[i];
        if (t.start_ms <= now && now - t.start_ms > RLV_TALKER_STALE_MS) {
            log_debug("pruning stale talker %s on TG %u", t.base, t.tg);
            remove_talker(st, i);
            pruned = true;
        }
    }
    if (pruned) notify(st);
    // The end of the protection is an event of its own: a talker that had to wait can now take the
    // selection without a new start.
    if (st->protect_until_ms != 0 && now >= st->protect_until_ms) {
        st->protect_until_ms = 0;
        if (!st->locked) tg_settle(st, now);
    }
    const int idle_s = st->cfg->idle_seconds;
    // Silence counts from the last start, stop or other noted activity, and only with an empty
    // talker table, so a long over is not taken for idling.
    if (!st->locked && st->selected != 0 && st->talker_count == 0 && idle_s > 0 &&
        now >= st->last_activity_ms && now - st->last_activity_ms >= (int64_t)idle_s * 1000) {
        log_info("idle for %ds — monitoring only", idle_s);
        st->selected = 0;
        st->moved_from = 0;
        st->protect_until_ms = 0;
        tg_changed(st, 0, 1);
    }
}

// Forgets the talkers of the old session but keeps the selection and the history. Passing 0 to
// tg_changed() says that the selection is the same, while the callbacks still get it and the
// monitor set again.
void tg_refresh_after_login(rlv_tgstate *st, int64_t now) {
    st->protect_until_ms = 0;
    st->moved_from = 0;
    for (int i = 0; i < st->talker_count; ++i)
        st->talkers[i] = rlv_talker{};
    st->talker_count = 0;
    st->last_activity_ms = now;
    tg_changed(st, st->selected, 0);
}
