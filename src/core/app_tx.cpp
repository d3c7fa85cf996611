#include "core/app_tx.h"

#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/ring.h"
#include "audio/tx_dsp.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/ready.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_check.h"
#include "core/ctl_fifo.h"
#include "link/link.h"
#include "talkgroups/tg_state.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static void drain_capture_wake(rlv_app *core, const rlv_ready *ready = nullptr) {
    uint64_t count = 0;
    if (core->capture_wake_fd >= 0 && ready_may_read(ready, core->capture_wake_fd)) {
        ssize_t r = read(core->capture_wake_fd, &count, sizeof count);
        (void)r;
    }
}

static bool link_up(const rlv_app *core) {
    return core->link && link_is_up(core->link);
}

static bool mic_silent_told(const rlv_app *core) {
    return core->notice.code == RLV_NOTICE_MIC_SILENT;
}

// While transmitting and at the end of an over: a microphone that gave
// nothing but digital silence for the first RLV_TX_SILENT_FRAMES frames is
// reported at once (under half a second into the over), and the report goes
// as soon as sound arrives.
static void check_mic_silent(rlv_app *core) {
    const bool heard = core->input_dev && core->input_dev->nonzero_seen.load();
    if (mic_silent_told(core)) {
        if (heard) app_clear_notice(core);
    } else if (tx_mic_silent(core->tx_frames, heard)) {
        app_set_notice(core, rlv_notice{RLV_NOTICE_MIC_SILENT});
        log_err("the microphone produced nothing but digital silence — nobody heard that.");
        log_err("check that the right input device is chosen and that it is not muted.");
    }
}

static void refuse_not_connected(rlv_app *core) {
    log_warn("PTT refused: not connected");
    app_beep(core, 3);
}

void app_tx_start(rlv_app *core) {
    if (!link_up(core)) {
        refuse_not_connected(core);
        // A press while down asks for the link now when it waits to retry;
        // an attempt under way is left to finish (starting it over would
        // only delay it), and a link the user disconnected stays down until
        // they connect again.
        if (core->link && link_state(core->link) == LINK_WAITING) link_reconnect_now(core->link);
        return;
    }
    const uint32_t tg = core->tg.selected;
    if (tg == 0) {
        log_warn("PTT refused: no talkgroup selected");
        app_beep(core, 3);
        return;
    }
    if (const rlv_talker *t = tg_find_talker(&core->tg, tg)) {
        char own[64];
        tg_base_callsign(own, sizeof own, core->cfg->callsign);
        if (strcmp(t->base, own) != 0) {
            log_warn("PTT refused: %s is talking on TG %u", t->base, tg);
            app_beep(core, 2);
            return;
        }
    }
    if (core->receive_only || !core->input_open || !core->input_dev || !core->tx_codec) {
        log_warn("PTT refused: transmit is not available (receive-only)");
        app_beep(core, 3);
        return;
    }
    if (core->transmitting.load()) return;
    // The microphone is the transmission's now.
    app_audio_check_cancel(core);

    // A new over starts without the last one's silent-microphone report; it
    // comes back within half a second if the microphone is still silent.
    if (mic_silent_told(core)) app_clear_notice(core);
    codec_reset(core->tx_codec);
    ring_skip(core->capture_ring, ring_buffered(core->capture_ring));
    drain_capture_wake(core);
    core->input_dev->nonzero_seen.store(0);
    // The microphone rests while idle; this opens it again. Its first block
    // is the first frame sent.
    if (audio_device_start(core->input_dev) != 0) {
        log_err("cannot start the microphone");
        app_beep(core, 3);
        return;
    }
    core->transmitting.store(1);
    core->tx_start_ms = rlv_now_ms();
    core->tx_frames = 0;
    log_info("TX ON   TG %u", tg);
    app_changed(core);
}

void app_tx_stop(rlv_app *core, const char *reason) {
    core->transmitting.store(0);
    core->tx_level.store(0.0f);
    // Closed, not only stopped: the sound server then shows no recording.
    if (core->input_dev && core->input_dev->opened) audio_device_rest(core->input_dev);
    // Once, whatever the link state: it fails quietly when there is no link.
    if (core->link) link_send_end_of_over(core->link);

    const int64_t secs = (rlv_now_ms() - core->tx_start_ms) / 1000;
    const bool why = reason && reason[0];
    log_info("TX OFF  %llu s, %llu frames%s%s", (unsigned long long)(secs > 0 ? secs : 0),
             (unsigned long long)core->tx_frames, why ? " — " : "", why ? reason : "");

    check_mic_silent(core);
    app_changed(core);
}

void app_ctl_ptt(void *ctx, int mode) {
    rlv_app *core = static_cast<rlv_app *>(ctx);
    const bool on = core->transmitting.load() != 0;
    if (on && mode != 1) {
        app_tx_stop(core, nullptr);
    } else if (mode != 0 && !link_up(core)) {
        // Scripts repeat themselves (a key binding, a flood): refused
        // without touching the link, whose retries keep their own pace.
        refuse_not_connected(core);
    } else if (mode != 0) {
        app_tx_start(core);
    }
}

void tx_step(rlv_app *core, int64_t now, const rlv_ready *ready) {
    if (!core->transmitting.load()) return;
    drain_capture_wake(core, ready);
    rlv_ring *ring = core->capture_ring;
    uint8_t packet[RLV_MAX_PACKET_BYTES];
    while (ring && ring_buffered(ring) >= RLV_FRAME_SAMPLES) {
        ring_read(ring, core->tx_frame, RLV_FRAME_SAMPLES);
        tx_process_frame(core->tx_codec, core->cfg->mic_gain, core->tx_frame, RLV_FRAME_SAMPLES);
        int peak = 0;
        for (int i = 0; i < RLV_FRAME_SAMPLES; ++i)
            peak = std::max(peak, std::abs((int)core->tx_frame[i]));
        core->tx_level.store((float)peak / 32768.0f);
        const int n = codec_encode(core->tx_codec, core->tx_frame, packet, sizeof packet);
        if (n < 0) {
            log_debug("Opus encode failed (%d)", n);
            continue;
        }
        if (link_send_audio(core->link, packet, (size_t)n) != 0) {
            app_tx_stop(core, "the connection dropped");
            return;
        }
        core->tx_frames++;
    }
    const bool told = mic_silent_told(core);
    check_mic_silent(core);
    if (told != mic_silent_told(core)) app_changed(core);
    const int timeout_s = core->cfg->tx_timeout_sec;
    if (timeout_s > 0 && now - core->tx_start_ms >= (int64_t)timeout_s * 1000) {
        app_tx_stop(core, "transmit timeout");
        if (core->playback_running) app_beep(core, 2);
        return;
    }
    if (core->transmitting.load() && !link_up(core)) app_tx_stop(core, "the connection dropped");
}
