#include "core/app.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/ready.h"
#include "base/text.h"
#include "core/app_audio.h"
#include "core/app_check.h"
#include "core/app_devices.h"
#include "core/app_link.h"
#include "core/app_qsy.h"
#include "core/app_replay.h"
#include "core/app_tg.h"
#include "core/app_tx.h"
#include "core/app_wake.h"
#include "core/ctl_fifo.h"
#include "link/link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unistd.h>

rlv_app *app_new(rlv_config *cfg) {
    rlv_app *core = new (std::nothrow) rlv_app;
    if (!core) return nullptr;
    core->cfg = cfg;
    copy_text(core->owner_kind, sizeof core->owner_kind, "cli");
    core->output_volume_pct = cfg->output_volume_pct;
    core->replay = app_replay_new();
    if (!core->replay || app_link_create(core) != 0) {
        app_replay_free(core->replay);
        delete core;
        return nullptr;
    }

    // Talkgroup state and its callbacks into the core and the link.
    tg_init(&core->tg, cfg, core, rlv_now_ms());
    app_tg_install(core);

    // Control FIFO: closed until start-up opens it; default handlers.
    core->ctl_fd = -1;
    ctl_install_defaults(core);
    app_wake_open(core);
    return core;
}

void app_free(rlv_app *core) {
    if (!core) return;
    ctl_close(core);
    app_wake_close(core);
    app_link_free(core);
    // Audio: the input side first, then the output side, which also shuts
    // the audio system down.
    app_audio_check_cancel(core);
    delete core->check;
    core->check = nullptr;
    if (core->input_open) audio_close_input(core);
    if (core->playback_running)
        audio_close_output(core);
    else if (core->sound_waiting)
        audio_shutdown(); // it was still asking for a sound server
    app_replay_free(core->replay);
    delete core;
}

void on_activity(void *ctx) {
    app_changed(static_cast<rlv_app *>(ctx));
}

void app_changed(rlv_app *core) {
    if (core->on_change) core->on_change(core->on_change_ctx);
}

void app_set_notice(rlv_app *core, const rlv_notice &notice) {
    core->notice = notice;
    app_changed(core);
}

void app_clear_notice(rlv_app *core) {
    app_set_notice(core, rlv_notice{});
}

const char *app_state_word(int state) {
    return link_state_word(state);
}

int app_link_state(const rlv_app *core) {
    return app_link_state_of(core);
}
uint32_t app_selected_tg(const rlv_app *core) {
    return core->tg.selected;
}
bool app_tg_locked(const rlv_app *core) {
    return core->tg.locked != 0;
}
bool app_playing(const rlv_app *core) {
    return core->playback_running != 0;
}

static int wanted_fds(const rlv_app *core, struct pollfd *out, int max, bool server_reads,
                      bool datagrams);

void app_service(rlv_app *core) {
    const int64_t now = rlv_now_ms();
    // One look at all of the core's descriptors (the sound server's too when
    // they are not watched): each step below reads only those with something
    // for it. A descriptor left unread stays readable, so the loop's watch on
    // it brings the next pass.
    struct pollfd fds[16];
    rlv_ready ready;
    ready.count = wanted_fds(core, fds, 16, true, true);
    if (ready.count > 0 && poll(fds, (nfds_t)ready.count, 0) >= 0) ready.fds = fds;
    // 0: the sound server's messages (stream requests, device events).
    audio_dispatch(&ready);
    // 1: the control FIFO (commands left from the last pass first), and
    // whether it is still the one at its path.
    ctl_watch(core, now);
    if (core->ctl_len > 0 || core->ctl_more || ready_may_read(&ready, core->ctl_fd)) ctl_read(core);
    // 2: the reflector link, after a look at sleep and network changes.
    app_wake_service(core, now, &ready);
    app_link_service(core, now, &ready);
    // 3: devices that came or went; receive audio; the output device rests
    // after a stretch of silence.
    app_devices_step(core);
    app_replay_step(core, now);
    if (core->playback_running) {
        jitter_step(core, now);
        app_playback_rest_step(core, now);
        app_playback_pump(core);
    }
    // 4: talkgroup timers (fresh now), then requests to move the QSO.
    tg_timers(&core->tg, rlv_now_ms());
    app_qsy_step(core, rlv_now_ms());
    // 5: transmit.
    if (core->transmitting.load()) tx_step(core, now, &ready);
    app_audio_check_step(core, now);
    // 6: the status file.
    app_write_status(core);
    // 7: statistics, once a minute.
    if (now - core->stats_ms > 59999) {
        core->stats_ms = now;
        log_network_flush();
        app_link_log_stats(core);
        app_log_audio_stats(core);
    }
    // 8: what the pass queued for the sound server goes out now.
    audio_flush();
}

// The core's descriptors; the sound server's that it reads from only with
// `server_reads` (see app_audio_rides_datagrams), the link's UDP socket only
// with `datagrams` (see app_audio_datagrams_wait).
static int wanted_fds(const rlv_app *core, struct pollfd *out, int max, bool server_reads,
                      bool datagrams) {
    int n = app_link_wanted_fds(core, out, max, datagrams);
    if (app_wake_fd(core) >= 0 && n < max) out[n++] = pollfd{app_wake_fd(core), POLLIN, 0};
    if (core->ctl_fd >= 0 && n < max) out[n++] = pollfd{core->ctl_fd, POLLIN, 0};
    if (app_devices_fd(core) >= 0 && n < max) out[n++] = pollfd{app_devices_fd(core), POLLIN, 0};
    const bool capturing = core->transmitting.load() || app_audio_check_busy(core);
    if (capturing && core->capture_wake_fd >= 0 && n < max)
        out[n++] = pollfd{core->capture_wake_fd, POLLIN, 0};
    n += audio_wanted_fds(out + n, max - n, server_reads);
    return n;
}

int app_wanted_fds(const rlv_app *core, struct pollfd *out, int max) {
    const int64_t now = rlv_now_ms();
    return wanted_fds(core, out, max, !app_audio_rides_datagrams(core, now),
                      !app_audio_datagrams_wait(core, now));
}

int64_t app_next_deadline(const rlv_app *core, int64_t now) {
    // Captured frames wake the core (the sound server's descriptor, or
    // capture_wake_fd); the 100 ms while transmitting only covers a device
    // that stops delivering.
    int64_t limit = now + 1000;
    if (ctl_pending(core)) return now; // commands wait: come back at once
    if (app_audio_active(core))
        limit = app_playback_due(core, now);
    else if (core->transmitting.load())
        limit = now + 100;
    // A check records, works through its frames a few at a time and feeds
    // the speaker: a pass every 20 ms.
    if (app_audio_check_busy(core)) limit = std::min(limit, now + 20);
    // The sound server's messages ride on the datagrams' passes: a pass
    // comes when they pause, and it watches the server again. Datagrams that
    // wait in the socket are read when the server is down to the floor.
    if (app_audio_datagrams_wait(core, now))
        limit =
            std::min(limit, now + audio_device_queued(core->output_dev) / 16 - RLV_BATCH_FLOOR_MS);
    else if (app_audio_rides_datagrams(core, now))
        limit = std::min(limit, core->jitter.last_packet_ms + RLV_RIDE_GAP_MS);
    const int audio = audio_timeout_ms();
    if (audio >= 0 && now + audio < limit) limit = now + audio;
    limit = app_qsy_deadline(core, limit);
    // A replay's packets are fed at their original spacing.
    limit = std::max(now, app_replay_deadline(core, limit));
    return app_link_deadline(core, now, app_wake_deadline(core, limit));
}

void app_status_line(const rlv_app *core, char *out, int size) {
    char line[512];
    snprintf(line, sizeof line,
             "owner=%s pid=%ld conn=%s tx=%d tg=%u locked=%d call=%s reflector=%s\n",
             core->owner_kind[0] ? core->owner_kind : "cli", (long)getpid(),
             app_state_word(app_link_state(core)), core->transmitting.load() ? 1 : 0,
             app_selected_tg(core), app_tg_locked(core) ? 1 : 0, core->cfg->callsign,
             core->cfg->reflector);
    line[255] = '\0';
    copy_text(out, (size_t)size, line);
}
