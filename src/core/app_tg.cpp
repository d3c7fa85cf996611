/*
 * Connects the talkgroup state to the rest of the core: its callbacks and the link's talker events
 * are turned into calls on the link, the transmitter, the replay and the jitter buffer.
 * app_tg_install sets the callbacks and then sends the current selection and monitor list. Changes
 * to the selection come back through on_tg_changed, talker events through on_talker_start and
 * on_talker_stop. The link may be absent, in which case nothing is sent to it.
 */
#include "core/app_tg.h"

#include "base/log.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_replay.h"
#include "core/app_tx.h"
#include "link/link.h"

void on_tg_changed(void *ctx, uint32_t tg, int changed) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    // Unchanged, the selection is only sent again: the lock was set or
    // released, and that is what ends the transmission.
    if (core->transmitting.load())
        app_tx_stop(core, changed           ? "talkgroup changed"
                          : core->tg.locked ? "talkgroup locked"
                                            : "talkgroup unlocked");
    // 0 closes the open over whatever its talkgroup, so packets heard after the change begin a new
    // one.
    if (changed) app_replay_note_end(core, 0);
    if (changed && app_replay_active(core)) app_replay_stop(core, "talkgroup changed");
    // Drops sound of the old talkgroup that is still waiting to be played.
    if (changed && core->playback_running) jitter_reset(core);
    // Also sent when unchanged, which passes the repeated selection on to the reflector link.
    if (core->link) link_select_tg(core->link, tg);
}

void tg_monitor_to_link(void *ctx, const uint32_t *list, int count) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    if (core->link) link_set_monitor(core->link, list, count);
}

void play_beep(void *ctx, int count) {
    app_beep(static_cast<rlv_app *>(ctx), count);
}

int tg_trim_tail(void *ctx, int ms) {
    return (int)jitter_trim_tail(static_cast<rlv_app *>(ctx), ms);
}

void app_apply_tg_lists(rlv_app *core, const rlv_tg_list *switchable,
                        const rlv_tg_list *monitored) {
    rlv_tgstate *st = &core->tg;
    rlv_config *cfg = core->cfg;
    // Last-heard times are kept per list position: carry them over by
    // talkgroup.
    struct Heard {
        uint32_t tg;
        int64_t ms;
    } heard[RLV_HEARD_SLOTS];
    int n = 0;
    // A talkgroup on both lists may be noted twice; both entries hold the same time, so restoring
    // it twice does no harm.
    for (const rlv_tg_list *list : {&cfg->monitored, &cfg->switchable})
        for (int i = 0; i < list->count && n < RLV_HEARD_SLOTS; ++i) {
            const int slot = tg_heard_slot(cfg, list->entries[i].tg);
            if (slot >= 0 && st->last_heard_ms[slot] != 0)
                heard[n++] = {list->entries[i].tg, st->last_heard_ms[slot]};
        }
    // Slots are looked up through cfg, so the old times must be collected before this line and put
    // back after it.
    cfg->switchable = *switchable;
    cfg->monitored = *monitored;
    // Without this, a new talkgroup would inherit the time of the one that held its position
    // before.
    for (int64_t &ms : st->last_heard_ms)
        ms = 0;
    for (int i = 0; i < n; ++i) {
        const int slot = tg_heard_slot(cfg, heard[i].tg);
        // A talkgroup on neither new list has no slot, and its time is dropped.
        if (slot >= 0) st->last_heard_ms[slot] = heard[i].ms;
    }
    log_info("talkgroup lists changed: %d switchable, %d monitored", switchable->count,
             monitored->count);
    // Comes after the lists are replaced, so that the monitor list is worked out from the new
    // ones.
    tg_update_monitor(st);
    app_changed(core);
}

void on_talker_start(void *ctx, uint32_t tg, const char *callsign) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    tg_talker_start(&core->tg, tg, callsign);
    app_replay_note_talker(core, tg);
    app_changed(core);
}

void on_talker_stop(void *ctx, uint32_t tg, const char *callsign) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    tg_talker_stop(&core->tg, tg, callsign);
    // Closes the over only if it belongs to this talkgroup, unlike the 0 passed on a change of
    // selection.
    app_replay_note_end(core, tg);
    // Whatever matched: play out what is buffered.
    on_talker_end_audio(core);
    app_changed(core);
}

void app_tg_install(rlv_app *core) {
    rlv_tgstate *st = &core->tg;
    st->on_select = on_tg_changed;
    st->on_monitor = tg_monitor_to_link;
    st->on_beep = play_beep;
    st->on_notify = on_activity;
    st->on_trim_tail = tg_trim_tail;
    if (core->link) link_select_tg(core->link, st->selected);
    // Needs on_monitor set above, as that callback is what carries the list to the link.
    tg_update_monitor(st);
}
