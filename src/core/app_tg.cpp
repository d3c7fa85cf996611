#include "core/app_tg.h"

#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tx.h"
#include "link/link.h"

void on_tg_changed(void *ctx, uint32_t tg, int changed) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    if (core->transmitting.load()) app_tx_stop(core, "talkgroup changed");
    if (changed && core->playback_running) jitter_reset(core);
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

void on_talker_start(void *ctx, uint32_t tg, const char *callsign) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    tg_talker_start(&core->tg, tg, callsign);
    app_changed(core);
}

void on_talker_stop(void *ctx, uint32_t tg, const char *callsign) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    tg_talker_stop(&core->tg, tg, callsign);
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
    tg_update_monitor(st);
}
