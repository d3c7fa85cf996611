// Talkgroup state: which talkgroup is selected, which are monitored or
// muted, who is talking where, the recent overs, and the priority rule that
// moves the selection by itself when somebody talks on a talkgroup that
// matters more.
//
// Everything here runs on the core's thread. Effects on the link and the
// audio go through the callbacks, so this file knows neither; the window
// reads the fields between passes.
#pragma once
#include "base/config.h"

#include <cstdint>

#define RLV_TALKERS_MAX 32
#define RLV_HISTORY_MAX 16
#define RLV_MUTED_MAX 64
#define RLV_HEARD_SLOTS 64
// A talker entry older than this is taken to be a lost TalkerStop.
#define RLV_TALKER_STALE_MS 300000
// How long the window shows an automatic move.
#define RLV_MOVED_SHOW_MS 5000

struct rlv_talker {
    uint32_t tg = 0;
    char base[32] = ""; // upper-cased, cut before the first '-'
    char call[32] = ""; // as received
    int64_t start_ms = 0;
};

struct rlv_heard {
    int64_t end_ms = 0;
    uint32_t tg = 0;
    int32_t duration_s = 0;
    char base[32] = "";
    char call[32] = "";
};

// Selection made or re-sent: (talkgroup, 1 when the selection changed).
typedef void (*rlv_tg_select_fn)(void *ctx, uint32_t tg, int changed);
// The monitor set to send (ascending, count may be 0).
typedef void (*rlv_tg_monitor_fn)(void *ctx, const uint32_t *list, int count);
typedef void (*rlv_tg_beep_fn)(void *ctx, int count);
typedef void (*rlv_tg_notify_fn)(void *ctx);
// Drops up to `ms` of received audio still buffered; returns samples dropped.
typedef int (*rlv_tg_trim_fn)(void *ctx, int ms);

struct rlv_tgstate {
    const rlv_config *cfg = nullptr;
    void *ctx = nullptr; // passed back to every callback (the core)

    rlv_tg_select_fn on_select = nullptr;
    rlv_tg_monitor_fn on_monitor = nullptr;
    rlv_tg_beep_fn on_beep = nullptr;
    rlv_tg_notify_fn on_notify = nullptr;
    rlv_tg_trim_fn on_trim_tail = nullptr;

    uint32_t selected = 0; // 0: monitoring only
    int locked = 0;
    uint32_t muted[RLV_MUTED_MAX] = {};
    int muted_count = 0;

    int64_t protect_until_ms = 0; // linger deadline, 0 = none
    int64_t last_activity_ms = 0;
    uint32_t moved_from = 0;
    int64_t moved_until_ms = 0;
    // The talkgroup a QSY moved the selection to; it need not be listed, and
    // it is 0 again once the selection leaves it.
    uint32_t qsy_tg = 0;

    rlv_talker talkers[RLV_TALKERS_MAX]; // ascending talkgroup order
    int talker_count = 0;
    rlv_heard history[RLV_HISTORY_MAX]; // newest first
    int history_count = 0;
    int64_t last_heard_ms[RLV_HEARD_SLOTS] = {};
};

// The identity used to match talkers: upper-cased, cut before the first '-',
// at most size-1 characters. Empty for an empty text or one starting with '-'.
void tg_base_callsign(char *out, int size, const char *callsign);

// Sets up the state for `cfg`: the start-up selection and lock, last
// activity = now, everything else empty. Callbacks are set by the caller.
void tg_init(rlv_tgstate *st, const rlv_config *cfg, void *ctx, int64_t now);

// Priority of a talkgroup (monitored list first, then switchable); returns
// false (priority 0) when it is in neither list.
bool tg_priority(const rlv_config *cfg, uint32_t tg, int *prio);
bool tg_is_muted(const rlv_tgstate *st, uint32_t tg);
// The last-heard slot of a talkgroup, or -1 when it has none.
int tg_heard_slot(const rlv_config *cfg, uint32_t tg);
// The talker entry on `tg`, or nullptr.
const rlv_talker *tg_find_talker(const rlv_tgstate *st, uint32_t tg);

// User actions.
void tg_select(rlv_tgstate *st, uint32_t tg);
void tg_step(rlv_tgstate *st, int direction);
void tg_set_lock(rlv_tgstate *st, int on);
void tg_toggle_mute(rlv_tgstate *st, uint32_t tg);
// The reflector moved the QSO on the selected talkgroup to `tg`: select it
// as a temporary talkgroup, protected for linger_seconds like a choice of
// the user's, and counting as activity for the idle fallback. Nothing
// happens for 0 or the talkgroup already selected.
void tg_qsy(rlv_tgstate *st, uint32_t tg);

// Tells the owner about the selection, then refreshes the monitor set.
void tg_changed(rlv_tgstate *st, uint32_t tg, int changed);
// Builds the monitor set into `out` (room for 128); returns the count.
int tg_monitor_set(const rlv_tgstate *st, uint32_t *out);
void tg_update_monitor(rlv_tgstate *st);
void tg_note_heard(rlv_tgstate *st, uint32_t tg, int64_t time_ms);

// The priority rule; does nothing while locked.
void tg_settle(rlv_tgstate *st, int64_t now);

// TalkerStart / TalkerStop from the reflector.
void tg_talker_start(rlv_tgstate *st, uint32_t tg, const char *callsign);
void tg_talker_stop(rlv_tgstate *st, uint32_t tg, const char *callsign);

// Once per service pass: stale talkers, protection expiry, idle fallback.
void tg_timers(rlv_tgstate *st, int64_t now);

// After every login: forget talkers and protection, re-send the selection.
void tg_refresh_after_login(rlv_tgstate *st, int64_t now);
