#include "core/app_devices.h"

#include "audio/audio_device.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tx.h"

#include <cstdio>
#include <cstring>

namespace {

// One side of the audio as this file sees it.
struct Side {
    rlv_audio_dev *dev;
    rlv_app_device_watch *watch;
    const char *wanted; // the configured device name ("default" or empty: the default)
    rlv_audio_dir direction;
    const char *title;       // "Speaker" / "Microphone"
    rlv_notice_code lost;    // the notice while the system default stands in
    rlv_notice_code waiting; // the notice while there is no device at all
    bool busy;               // audio passes through it right now
};

Side output_side(rlv_app *core) {
    return Side{core->output_dev,
                &core->output_watch,
                core->cfg->output_device,
                RLV_DIR_OUTPUT,
                "Speaker",
                RLV_NOTICE_SPEAKER_LOST,
                RLV_NOTICE_SPEAKER_WAITING,
                app_audio_active(core)};
}

Side input_side(rlv_app *core) {
    return Side{core->input_dev,
                &core->input_watch,
                core->cfg->input_device,
                RLV_DIR_INPUT,
                "Microphone",
                RLV_NOTICE_MICROPHONE_LOST,
                RLV_NOTICE_MICROPHONE_WAITING,
                core->transmitting.load() != 0};
}

bool stalled(const Side &s) {
    rlv_app_device_watch *w = s.watch;
    // Only a device that should be delivering: the speaker while it plays,
    // the microphone while it records.
    const bool expected =
        audio_device_running(s.dev) && (s.direction == RLV_DIR_INPUT || s.dev->gate.load() != 0);
    const uint64_t blocks = s.dev->blocks.load(std::memory_order_relaxed);
    // Stalls are measured on the real clock: tests move the core's clock by
    // minutes while a device runs.
    const int64_t now = rlv_real_ms();
    // The clock starts when delivery is first expected, and again with every
    // block delivered.
    if (!expected || !w->expecting || blocks != w->blocks_seen) {
        w->expecting = expected ? 1 : 0;
        w->blocks_seen = blocks;
        w->blocks_ms = now;
        return false;
    }
    return now - w->blocks_ms >= RLV_DEVICE_STALL_MS;
}

bool listed(const rlv_devinfo *list, int n, const char *id) {
    for (int i = 0; i < n; i++)
        if (strcmp(list[i].id, id) == 0) return true;
    return false;
}

// The notice for a side that has lost its device.
rlv_notice lost_notice(const Side &s) {
    rlv_notice n;
    n.code = s.watch->waiting ? s.waiting : s.lost;
    copy_text(n.device, sizeof n.device, s.watch->lost);
    return n;
}

// Shows what is still lost, or clears a device notice nothing backs any more;
// another notice (a reflector message) is left alone.
void show_state(rlv_app *core) {
    rlv_notice shown;
    for (const Side &s : {output_side(core), input_side(core)})
        if (s.dev && s.watch->lost[0] && s.watch->announced) shown = lost_notice(s);
    if (shown.code != RLV_NOTICE_NONE) {
        if (!app_notice_same(&core->notice, &shown)) app_set_notice(core, shown);
    } else if (app_notice_is_device_loss(core->notice.code)) {
        app_clear_notice(core);
    }
}

// The side's device went away: the system default now, if there is one.
void lose(rlv_app *core, const Side &s, const rlv_devinfo *list, int n) {
    rlv_app_device_watch *w = s.watch;
    copy_text(w->lost, sizeof w->lost, s.dev->name[0] ? s.dev->name : s.wanted);
    w->announced = 1;
    w->back_pending = 0;
    w->expecting = 0; // the device it moves to gets its own time to deliver
    if (s.direction == RLV_DIR_INPUT && core->transmitting.load()) {
        app_tx_stop(core, "the microphone was lost");
        app_beep(core, 2);
    }
    rlv_devinfo fallback;
    audio_match_in_list(s.direction, list, n, "", &fallback);
    w->waiting = n <= 0 ? 1 : 0;
    // With no device at all the side rests on the default, which is what
    // opens once a device appears.
    if (w->waiting) audio_device_rest(s.dev);
    audio_device_retarget(s.dev, &fallback);
    char text[240];
    const rlv_notice notice = lost_notice(s);
    app_notice_text(&notice, text, sizeof text);
    log_warn("%s", text);
}

// The configured device (or, for a side on the default, the lost one) is
// listed again: use it, unless audio is passing through the side right now.
void come_back(const Side &s, const rlv_devinfo *list, int n, int found) {
    rlv_app_device_watch *w = s.watch;
    if (!audio_is_default_name(s.wanted)) {
        if (s.busy && audio_device_running(s.dev)) {
            w->back = list[found];
            w->back_pending = 1;
            return;
        }
        audio_device_retarget(s.dev, &list[found]);
        w->expecting = 0;
    } else if (w->waiting) {
        rlv_devinfo fallback;
        audio_match_in_list(s.direction, list, n, "", &fallback);
        audio_device_retarget(s.dev, &fallback);
    }
    log_info("%s back: %s", s.title, list[found].name);
    w->lost[0] = '\0';
    w->waiting = 0;
    w->back_pending = 0;
}

void side_step(rlv_app *core, const Side &s, bool list_changed) {
    if (!s.dev) return;
    rlv_app_device_watch *w = s.watch;
    const bool gone_now = audio_device_lost(s.dev) || stalled(s);
    if (!gone_now && !list_changed) {
        // Back between overs: once the side is quiet.
        if (w->back_pending && !(s.busy && audio_device_running(s.dev))) {
            audio_device_retarget(s.dev, &w->back);
            w->expecting = 0;
            log_info("%s back: %s", s.title, w->back.name);
            w->lost[0] = '\0';
            w->back_pending = 0;
            show_state(core);
        }
        return;
    }

    const std::vector<rlv_devinfo> all = audio_devices(s.direction);
    const rlv_devinfo *list = all.data();
    const int n = (int)all.size();
    // A named device that left the list is gone too, even while it rests.
    const bool gone = gone_now || (list_changed && s.dev->id[0] && !listed(list, n, s.dev->id));
    if (gone) {
        lose(core, s, list, n);
    } else if (w->lost[0]) {
        const int found =
            audio_find_in_list(list, n, !audio_is_default_name(s.wanted) ? s.wanted : w->lost);
        if (found >= 0) {
            come_back(s, list, n, found);
        } else if (w->waiting && n > 0) {
            // Not the one that went, but something to play on.
            rlv_devinfo fallback;
            audio_match_in_list(s.direction, list, n, "", &fallback);
            audio_device_retarget(s.dev, &fallback);
            w->waiting = 0;
        }
    }
    show_state(core);
}

// No sound server when the output side was opened: once one answers, both
// sides open as they do at start-up.
void server_arrived(rlv_app *core) {
    if (!audio_server_present()) {
        // Asked for at start-up without waiting: a server that has not
        // answered by now is missing (or hangs), and the window says so.
        if (core->sound_quiet && rlv_now_ms() - core->sound_asked_ms >= RLV_SOUND_SERVER_WAIT_MS) {
            core->sound_quiet = 0;
            log_warn("no sound server — running without sound until one starts");
            app_set_notice(core, rlv_notice{RLV_NOTICE_NO_SOUND_SERVER});
            app_changed(core);
        }
        return;
    }
    core->sound_waiting = 0;
    if (core->notice.code == RLV_NOTICE_NO_SOUND_SERVER) app_clear_notice(core);
    if (!core->sound_quiet) log_info("sound server found");
    core->sound_quiet = 0;
    if (audio_open_output(core) == 0 && !core->receive_only) audio_open_input(core);
    app_changed(core);
}

} // namespace

void app_devices_step(rlv_app *core) {
    const int changed = audio_take_device_events();
    if (changed) {
        core->devices_generation++;
        log_debug("audio: the sound system reports %s%s devices changed",
                  changed & RLV_DEVICES_OUTPUT ? "output " : "",
                  changed & RLV_DEVICES_INPUT ? "input " : "");
        app_changed(core); // the preferences' device lists follow
    }
    if (core->sound_waiting && !core->playback_running) server_arrived(core);
    if (core->playback_running) side_step(core, output_side(core), changed & RLV_DEVICES_OUTPUT);
    if (core->input_open) side_step(core, input_side(core), changed & RLV_DEVICES_INPUT);
}

int app_devices_fd(const rlv_app *core) {
    return core->playback_running ? audio_device_events_fd() : -1;
}

void app_devices_opened(rlv_app *core, bool input, bool wanted_missing) {
    rlv_app_device_watch *w = input ? &core->input_watch : &core->output_watch;
    *w = rlv_app_device_watch{};
    if (wanted_missing)
        copy_text(w->lost, sizeof w->lost,
                  input ? core->cfg->input_device : core->cfg->output_device);
    show_state(core);
}
