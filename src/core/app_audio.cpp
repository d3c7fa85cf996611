#include "core/app_audio.h"

#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/jitter.h"
#include "audio/tx_chain.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_devices.h"
#include "core/app_replay.h"
#include "core/app_tx.h"
#include "link/link.h"

#include <algorithm>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

#define RLV_PLAYBACK_RING_SAMPLES 8192
#define RLV_CAPTURE_RING_SAMPLES 16384

static int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// A codec with the transmit processing settings of the configuration.
static rlv_codec *make_codec(const rlv_config *cfg) {
    rlv_codec *codec = codec_new();
    if (!codec) return nullptr;
    codec->agc_on = cfg->mic_agc ? 1 : 0;
    codec->agc_target = (float)clamp_int(cfg->mic_agc_target_pct, 5, 95) / 100.0f * 32767.0f;
    return codec;
}

int audio_open_output(rlv_app *core) {
    if (core->playback_running) return 0;
    if (!audio_initialised() && audio_init() != 0) {
        log_warn("no audio system available — running without sound");
        return -1;
    }
    if (!audio_server_present()) {
        // The sound system keeps asking for a server; the device watch
        // opens the sides once one answers.
        if (!core->sound_waiting) {
            core->sound_waiting = 1;
            log_warn("no sound server — running without sound until one starts");
            app_set_notice(core, rlv_notice{RLV_NOTICE_NO_SOUND_SERVER});
        }
        return -1;
    }
    const rlv_config *cfg = core->cfg;
    core->rx_codec = make_codec(cfg);
    if (!core->rx_codec) {
        audio_shutdown();
        return -1;
    }
    core->playback_ring = ring_new(RLV_PLAYBACK_RING_SAMPLES);
    bool missing = false;
    if (core->playback_ring) {
        rlv_devinfo info;
        missing = audio_match_device(RLV_DIR_OUTPUT, cfg->output_device, &info) == 0 &&
                  !audio_is_default_name(cfg->output_device);
        core->output_dev =
            audio_device_open(RLV_DIR_OUTPUT, &info, core->playback_ring, &core->output_level);
    }
    if (core->output_dev) {
        jitter_init(&core->jitter, core->playback_ring, core->rx_codec, core->output_dev,
                    cfg->jitter_ms, core->output_volume_pct);
        // The packets wait in the jitter buffer; the sound server holds only
        // its share, and asks for the next frames as it plays.
        core->output_dev->queue_target = jitter_server_samples(&core->jitter);
        core->output_dev->refill = [](void *ctx, uint32_t want) {
            return jitter_refill(static_cast<rlv_jitter *>(ctx), want);
        };
        core->output_dev->refill_ctx = &core->jitter;
        core->output_dev->gate.store(0);
        if (audio_device_start(core->output_dev) == 0) {
            core->playback_running = 1;
            core->playback_quiet_ms = 0;
            log_info("audio out: %s (%s, %d Hz, jitter buffer from %d ms)",
                     core->output_dev->name[0] ? core->output_dev->name : "(unknown)",
                     audio_backend_name(), 16000, cfg->jitter_ms);
            // Started once to know that it works; it rests until something
            // is due to play.
            audio_device_rest(core->output_dev);
            app_devices_opened(core, false, missing);
            return 0;
        }
    }
    audio_close_output(core);
    return -1;
}

void audio_close_output(rlv_app *core) {
    core->playback_running = 0;
    audio_device_free(core->output_dev);
    core->output_dev = nullptr;
    ring_free(core->playback_ring);
    core->playback_ring = nullptr;
    codec_free(core->rx_codec);
    core->rx_codec = nullptr;
    jitter_free(&core->jitter);
    core->jitter = rlv_jitter{};
    core->output_level.store(0.0f);
    core->playback_quiet_ms = 0;
    core->output_watch = rlv_app_device_watch{};
    audio_shutdown();
}

int audio_open_input(rlv_app *core) {
    if (core->receive_only) {
        log_info("transmit disabled (--no-tx)");
        return -1;
    }
    if (!core->playback_running) return -1; // no capture without playback
    if (core->input_open) return 0;
    core->tx_codec = make_codec(core->cfg);
    if (!core->tx_codec) return -1;
    core->tx_codec->ns_level = core->ns_level;
    if (codec_enable_chain(core->tx_codec) != 0) {
        codec_free(core->tx_codec);
        core->tx_codec = nullptr;
        return -1;
    }
    core->capture_ring = ring_new(RLV_CAPTURE_RING_SAMPLES);
    core->capture_wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    bool missing = false;
    if (core->capture_ring && core->capture_wake_fd >= 0) {
        rlv_devinfo info;
        missing = audio_match_device(RLV_DIR_INPUT, core->cfg->input_device, &info) == 0 &&
                  !audio_is_default_name(core->cfg->input_device);
        core->input_dev =
            audio_device_open(RLV_DIR_INPUT, &info, core->capture_ring, &core->input_level);
    }
    if (!core->input_dev) {
        audio_close_input(core);
        return -1;
    }
    // The microphone rests until a transmission starts it: no recording
    // stream while idle.
    core->input_dev->wake_fd = core->capture_wake_fd;
    audio_device_rest(core->input_dev);
    // What the sound server recorded while the stream was being confirmed
    // is not part of any transmission.
    ring_skip(core->capture_ring, ring_buffered(core->capture_ring));
    core->input_open = 1;
    log_info("audio in:  %s", core->input_dev->name[0] ? core->input_dev->name : "(unknown)");
    app_devices_opened(core, true, missing);
    return 0;
}

void audio_close_input(rlv_app *core) {
    core->input_open = 0;
    audio_device_free(core->input_dev);
    core->input_dev = nullptr;
    ring_free(core->capture_ring);
    core->capture_ring = nullptr;
    if (core->capture_wake_fd >= 0) close(core->capture_wake_fd);
    core->capture_wake_fd = -1;
    codec_free(core->tx_codec);
    core->tx_codec = nullptr;
    core->input_level.store(0.0f);
    core->input_watch = rlv_app_device_watch{};
}

static void store_device_name(char *field, size_t size, const char *name) {
    copy_text(field, size, name && name[0] ? name : "default");
}

void app_audio_start(rlv_app *core) {
    if (audio_init_async() != 0) {
        log_warn("no audio system available — running without sound");
        return;
    }
    core->sound_waiting = 1;
    core->sound_quiet = 1;
    core->sound_asked_ms = rlv_now_ms();
}

// Moves an open side's device to the one `wanted` names (or the default),
// as the device watch does: the stream is closed and, if it was running,
// opened again without waiting for the server's confirmation.
static void move_side(rlv_app *core, rlv_audio_dev *dev, bool input, const char *wanted) {
    const rlv_audio_dir dir = input ? RLV_DIR_INPUT : RLV_DIR_OUTPUT;
    rlv_devinfo info;
    const bool missing =
        audio_match_device(dir, wanted, &info) == 0 && !audio_is_default_name(wanted);
    audio_device_retarget(dev, &info);
    const char *shown = dev->name[0] ? dev->name : "(unknown)";
    if (input)
        log_info("audio in:  %s", shown);
    else
        log_info("audio out: %s (%s, %d Hz, jitter buffer from %d ms)", shown, audio_backend_name(),
                 16000, core->cfg->jitter_ms);
    app_devices_opened(core, input, missing);
}

void app_set_input_device(rlv_app *core, const char *name) {
    if (core->receive_only) return;
    if (core->transmitting.load()) app_tx_stop(core, "input device changed");
    store_device_name(core->cfg->input_device, sizeof core->cfg->input_device, name);
    if (core->input_open && core->input_dev)
        move_side(core, core->input_dev, true, core->cfg->input_device);
    else if (core->playback_running && audio_server_present())
        audio_open_input(core);
    log_info("input device -> %s", core->cfg->input_device);
    app_changed(core);
}

void app_set_output_device(rlv_app *core, const char *name) {
    store_device_name(core->cfg->output_device, sizeof core->cfg->output_device, name);
    // Only this side moves: the microphone, and a transmission on it, stay.
    if (core->playback_running && core->output_dev) {
        move_side(core, core->output_dev, false, core->cfg->output_device);
    } else if (!core->sound_waiting && audio_server_present()) {
        if (audio_open_output(core) == 0 && !core->receive_only) audio_open_input(core);
    }
    log_info("output device -> %s", core->cfg->output_device);
    app_changed(core);
}

bool app_audio_active(const rlv_app *core) {
    if (!core->playback_running) return false;
    return core->jitter.state != RLV_JITTER_IDLE || jitter_buffered(&core->jitter) > 0;
}

void app_playback_wake(rlv_app *core) {
    if (!core->playback_running) return;
    core->playback_quiet_ms = 0;
    rlv_audio_dev *dev = core->output_dev;
    if (!dev || audio_device_running(dev)) return;
    // The device opens when audio is first due and starts when the gate
    // opens: a device started earlier would queue silence in the sound
    // server during the prefill, which the over then waits behind. The ring
    // keeps everything due, so the over plays from its first sample.
    // A device that failed to open is tried again once a second, not at
    // every packet.
    const int64_t now = rlv_now_ms();
    if (now < core->playback_retry_ms) return;
    bool ok = audio_device_present(dev) || audio_device_prepare(dev) == 0;
    if (ok && dev->gate.load(std::memory_order_acquire)) ok = audio_device_start(dev) == 0;
    core->playback_retry_ms = ok ? 0 : now + 1000;
}

void app_playback_pump(rlv_app *core) {
    if (!core->playback_running || !core->output_dev) return;
    // Beeps with no over playing are known whole: the server may take all
    // of them at once, so a pass held up by the window cannot cut one.
    const rlv_jitter &j = core->jitter;
    core->output_dev->queue_target = jitter_server_samples(&j);
    core->output_dev->queue_extra = j.state == RLV_JITTER_PLAYING && j.last_packet_ms == 0
                                        ? ring_buffered(core->playback_ring)
                                        : 0;
    audio_device_pump(core->output_dev);
}

bool app_audio_rides_datagrams(const rlv_app *core, int64_t now) {
    const rlv_jitter *j = &core->jitter;
    if (!core->playback_running || core->transmitting.load() || !audio_pushes_playback())
        return false;
    if (j->state != RLV_JITTER_PLAYING || j->last_packet_ms == 0 ||
        now - j->last_packet_ms >= RLV_RIDE_GAP_MS)
        return false;
    // Audio that waits for room in the server needs no message from it
    // either: app_playback_due() brings a pass when the room is there.
    return core->output_dev && audio_device_running(core->output_dev);
}

bool app_audio_datagrams_wait(const rlv_app *core, int64_t now) {
    return app_audio_rides_datagrams(core, now) &&
           audio_device_queued(core->output_dev) / 16 >= RLV_BATCH_FLOOR_MS + 10;
}

int64_t app_playback_due(const rlv_app *core, int64_t now) {
    const rlv_jitter *j = &core->jitter;
    if (!audio_pushes_playback() || !core->output_dev) return now + 20;
    if (j->state == RLV_JITTER_PREFILL)
        return j->last_packet_ms ? std::max(now + 1, j->last_packet_ms + RLV_SENDER_PAUSE_MS + 1)
                                 : now + 20;
    const int64_t held_ms = audio_device_queued(core->output_dev) / 16;
    // While the over goes on, or something still waits to be handed over:
    // each datagram's pass tops the server up; without one, a pass comes
    // when the server is down to its last frame (a frame due then that has
    // not come is made up), at the latest when a paused sender is given up.
    if (j->last_packet_ms != 0 || ring_buffered(core->playback_ring) > 0 ||
        jitter_packets_ms(j) > 0) {
        int64_t due = now + std::max<int64_t>(held_ms - 20, 5);
        if (j->last_packet_ms != 0)
            due = std::min(due, std::max(now + 1, j->last_packet_ms + RLV_SENDER_PAUSE_MS + 1));
        return due;
    }
    // All handed over: when the server will have played it.
    return now + std::clamp<int64_t>(held_ms + 1, 1, 1000);
}

void app_playback_rest_step(rlv_app *core, int64_t now) {
    rlv_audio_dev *dev = core->output_dev;
    if (!core->playback_running || !dev) return;
    if (app_audio_active(core)) {
        app_playback_wake(core);
    } else if (!audio_device_present(dev)) {
        core->playback_quiet_ms = 0;
    } else if (core->playback_quiet_ms == 0) {
        core->playback_quiet_ms = now;
    } else if (now - core->playback_quiet_ms >= RLV_PLAYBACK_REST_MS) {
        audio_device_rest(dev);
        core->playback_quiet_ms = 0;
        log_debug("audio: output device at rest");
    }
}

void on_audio_frame(rlv_app *core, const uint8_t *payload, int n, uint32_t seq,
                    int64_t arrival_ms) {
    // Kept for playing again (a replay running ends here: live audio wins).
    app_replay_note_packet(core, payload, n, arrival_ms);
    if (!core->playback_running) return;
    // Kept by its number; decoded when the sound server asks for it.
    jitter_insert(&core->jitter, seq, payload, n, arrival_ms);
    if (core->jitter.state != RLV_JITTER_IDLE) app_playback_wake(core);
}

void on_audio_filler(rlv_app *core, uint32_t seq) {
    if (core->playback_running) jitter_insert_filler(&core->jitter, seq);
}

void on_talker_end_audio(rlv_app *core) {
    app_replay_note_end(core, core->tg.selected);
    if (!core->playback_running) return;
    jitter_play_out(&core->jitter);
    if (core->jitter.state != RLV_JITTER_IDLE) app_playback_wake(core);
}

void jitter_step(rlv_app *core, int64_t now) {
    if (core->playback_running) jitter_step(&core->jitter, now);
}

void jitter_reset(rlv_app *core) {
    if (core->playback_running) jitter_reset(&core->jitter);
}

uint32_t jitter_trim_tail(rlv_app *core, int ms) {
    if (!core->playback_running) return 0;
    return jitter_trim_tail(&core->jitter, ms);
}

void app_beep(rlv_app *core, int count) {
    if (!core->playback_running) return;
    jitter_queue_beeps(&core->jitter, count);
    app_playback_wake(core);
}

void app_test_tone(rlv_app *core) {
    if (!core->playback_running) return;
    if (core->output_volume_pct < 50) {
        core->output_volume_pct = 50;
        core->output_muted = 0;
        core->jitter.volume = 50;
    }
    app_beep(core, 2);
    jitter_play_out(&core->jitter);
}

void app_set_volume(rlv_app *core, int percent) {
    percent = clamp_int(percent, 0, 100);
    core->output_volume_pct = percent;
    core->output_muted = 0;
    if (core->playback_running) core->jitter.volume = percent;
    app_changed(core);
}

void app_toggle_output_mute(rlv_app *core) {
    if (!core->output_muted) {
        core->saved_volume_pct = core->output_volume_pct;
        core->output_muted = 1;
        core->output_volume_pct = 0;
    } else {
        core->output_muted = 0;
        core->output_volume_pct = core->saved_volume_pct;
    }
    if (core->playback_running) core->jitter.volume = clamp_int(core->output_volume_pct, 0, 200);
    app_changed(core);
}

rlv_reception app_reception(const rlv_app *core) {
    rlv_reception r;
    if (core->link) {
        const rlv_link_stats *st = link_stats(core->link);
        r.loss_pct = st->recent_loss_pct;
        r.reordered = st->reordered;
        r.duplicated = st->duplicated;
    }
    if (core->playback_running) {
        const rlv_jitter *j = &core->jitter;
        r.late = j->late;
        r.recovered = j->recovered;
        r.concealed = j->concealed;
        r.jitter_ms = j->jitter_ms;
        r.delay_ms = jitter_delay_ms(j);
    }
    // Good: words come through whole without waiting long for them. Poor:
    // words break up (a tenth lost), or are heard a third of a second late.
    if (r.loss_pct >= 10.0 || r.jitter_ms >= 300)
        r.quality = RLV_RECEPTION_POOR;
    else if (r.loss_pct >= 2.0 || r.jitter_ms >= 100)
        r.quality = RLV_RECEPTION_FAIR;
    return r;
}

const char *app_reception_word(rlv_reception_quality q) {
    switch (q) {
    case RLV_RECEPTION_GOOD:
        return "good";
    case RLV_RECEPTION_FAIR:
        return "fair";
    default:
        return "poor";
    }
}

void app_log_audio_stats(rlv_app *core) {
    if (!core->playback_running) return;
    const rlv_jitter *j = &core->jitter;
    log_info("audio: %llu frames, %llu concealed, %llu underruns, %llu dropped, %u ms buffered",
             (unsigned long long)j->frames, (unsigned long long)j->concealed,
             (unsigned long long)j->underruns, (unsigned long long)j->dropped,
             jitter_buffered_ms(j));
    log_info("audio: %llu rebuilt from FEC, %llu late, %llu twice; delay %d ms (jitter %d ms), "
             "%llu frames shortened, %llu lengthened, %llu quiet frames left out",
             (unsigned long long)j->recovered, (unsigned long long)j->late,
             (unsigned long long)j->duplicates, jitter_delay_ms(j), j->jitter_ms,
             (unsigned long long)j->accelerated, (unsigned long long)j->expanded,
             (unsigned long long)j->pause_skipped);
}

static const char *const ns_words[] = {"off", "moderate", "strong"};

int noise_suppression_parse(const char *word) {
    for (int i = 0; i < 3; ++i)
        if (equal_nocase(word, ns_words[i])) return i;
    return -1;
}

const char *noise_suppression_word(int level) {
    return level >= 0 && level < 3 ? ns_words[level] : "?";
}

void app_set_noise_suppression(rlv_app *core, int level) {
    if (level < RLV_NS_OFF || level > RLV_NS_STRONG) return;
    if (core->ns_level != level) log_info("noise suppression: %s", noise_suppression_word(level));
    core->ns_level = level;
    if (core->tx_codec) {
        core->tx_codec->ns_level = level;
        if (core->tx_codec->chain) txchain_set_ns(core->tx_codec->chain, level);
    }
}
