// The core's side of the talkgroup state: what a selection change, a new
// monitor set, a beep or a tail trim does to the link and the audio, and the
// talker events the link delivers.
#pragma once
#include <cstdint>

struct rlv_tg_list;

struct rlv_app;

// Wires the talkgroup state's callbacks and the link's talker callbacks to
// the handlers below, and gives the link the start-up selection and
// monitor set.
void app_tg_install(rlv_app *core);

// Selection made or re-sent: stop transmitting, reset the receive side on a
// change, remember the talkgroup for the next login, and while connected
// send SelectTG, a UDP heartbeat and TgMonitor.
void on_tg_changed(void *ctx, uint32_t tg, int changed);
// The monitor set goes to the link (sent at once while connected).
void tg_monitor_to_link(void *ctx, const uint32_t *list, int count);
void play_beep(void *ctx, int count);
int tg_trim_tail(void *ctx, int ms);

// New talkgroup lists for the running core (the preferences changed them):
// the last-heard times follow their talkgroups to the new slots, a selected
// talkgroup stays selected, and the new monitor set is sent at once.
void app_apply_tg_lists(rlv_app *core, const rlv_tg_list *switchable, const rlv_tg_list *monitored);

// TalkerStart / TalkerStop from the link.
void on_talker_start(void *ctx, uint32_t tg, const char *callsign);
void on_talker_stop(void *ctx, uint32_t tg, const char *callsign);
