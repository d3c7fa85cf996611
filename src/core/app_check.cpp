/*
 * Runs the audio check as a state machine that the service pass moves on a step at a time:
 * recording, processing, then playing, with idle before and after. Recording fills the raw
 * samples, processing turns a copy of them into what a listener would hear and has both judged,
 * and playing works through that copy as the playback ring has room. Progress, buffers and the
 * temporary codec sit in core->check, which is allocated once and kept, so the last result
 * outlives its check.
 */
#include "core/app_check.h"

#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/jitter.h"
#include "audio/ring.h"
#include "audio/tx_chain.h"
#include "audio/tx_dsp.h"
#include "base/clock.h"
#include "base/log.h"
#include "core/app.h"
#include "core/app_audio.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unistd.h>

// Frames run through the chain and Opus per service pass: a few
// milliseconds, so that received audio keeps its pace.
#define RLV_CHECK_FRAMES_PER_PASS 10
// A microphone that has not delivered six seconds after this long is stuck.
#define RLV_CHECK_RECORD_LIMIT_MS 10000

bool app_audio_check_busy(const rlv_app *core) {
    return core->check && core->check->state != RLV_CHECK_IDLE;
}

// The one way back to idle, for a cancel, a failure and the normal end alike. The codec pointer is
// cleared so that a later call cannot free the same codec twice.
static void finish(rlv_app *core) {
    rlv_audio_check *c = core->check;
    codec_free(c->codec);
    c->codec = nullptr;
    c->state = RLV_CHECK_IDLE;
    app_changed(core);
}

int app_audio_check_start(rlv_app *core) {
    if (app_audio_check_busy(core)) {
        log_info("audio check: already running");
        return -1;
    }
    if (core->transmitting.load()) {
        log_warn("audio check refused: transmitting");
        return -1;
    }
    if (core->receive_only || !core->input_open || !core->input_dev || !core->capture_ring) {
        log_warn("audio check refused: no microphone");
        return -1;
    }
    // Allocated for the first check and reused by later ones. Only the progress counters are reset
    // below, so results keeps counting across checks.
    if (!core->check) core->check = new (std::nothrow) rlv_audio_check;
    if (!core->check) return -1;
    rlv_audio_check *c = core->check;
    // Sound captured before the check is thrown away, so the recording holds only what is said
    // from now on.
    ring_skip(core->capture_ring, ring_buffered(core->capture_ring));
    core->input_dev->nonzero_seen.store(0);
    if (audio_device_start(core->input_dev) != 0) {
        log_err("cannot start the microphone");
        return -1;
    }
    // Set only once the microphone runs: a failed start returns above with the check still idle
    // and nothing to undo.
    c->state = RLV_CHECK_RECORDING;
    c->start_ms = rlv_now_ms();
    c->recorded = c->processed = c->played = 0;
    log_info("audio check: recording %d s — speak as you would on the air", RLV_CHECK_SECONDS);
    app_changed(core);
    return 0;
}

void app_audio_check_cancel(rlv_app *core) {
    if (!app_audio_check_busy(core)) return;
    // Only the recording state needs the microphone; record has put it to rest before the other
    // states are reached.
    if (core->check->state == RLV_CHECK_RECORDING && core->input_dev && core->input_dev->opened)
        audio_device_rest(core->input_dev);
    log_info("audio check: cancelled");
    finish(core);
}

void app_ctl_audio_check(void *ctx) {
    app_audio_check_start(static_cast<rlv_app *>(ctx));
}

// Empties the capture wake-up descriptor, which would otherwise stay readable and wake the core
// again at once. It is read on every recording pass, woken or not, so it has to be non-blocking.
static void drain_wake(rlv_app *core) {
    uint64_t count = 0;
    if (core->capture_wake_fd >= 0) {
        ssize_t r = read(core->capture_wake_fd, &count, sizeof count);
        (void)r;
    }
}

static void record(rlv_app *core, int64_t now) {
    rlv_audio_check *c = core->check;
    drain_wake(core);
    // Whole frames only: a shorter remainder stays in the ring for the next pass.
    while (c->recorded < RLV_CHECK_FRAMES &&
           ring_buffered(core->capture_ring) >= RLV_FRAME_SAMPLES) {
        ring_read(core->capture_ring, c->mic + c->recorded * RLV_FRAME_SAMPLES, RLV_FRAME_SAMPLES);
        c->recorded++;
    }
    const bool full = c->recorded == RLV_CHECK_FRAMES;
    // Recording ends when all frames are in or the time limit has passed. A partial recording is
    // still used from 50 frames up: at 20 ms each, 50 frames make 1.0 s and go on, while 49 end
    // the check.
    if (!full && now - c->start_ms < RLV_CHECK_RECORD_LIMIT_MS) return;
    if (core->input_dev && core->input_dev->opened) audio_device_rest(core->input_dev);
    if (c->recorded < 50) {
        log_err("audio check: the microphone delivered %.1f s in %d s — nothing to judge",
                c->recorded * 0.02, RLV_CHECK_RECORD_LIMIT_MS / 1000);
        finish(core);
        return;
    }
    // The chain and the encoder as a transmission has them, from a fresh
    // start.
    c->codec = codec_new();
    if (!c->codec) {
        finish(core);
        return;
    }
    // Gain control and noise suppression are fixed here for the whole check, whereas process reads
    // mic_gain anew for each frame.
    c->codec->agc_on = core->cfg->mic_agc ? 1 : 0;
    c->codec->agc_target = tx_agc_target(core->cfg->mic_agc_target_pct);
    c->codec->ns_level = core->ns_level;
    if (codec_enable_chain(c->codec) != 0) {
        finish(core);
        return;
    }
    codec_reset(c->codec);
    // Done after the reset, so that the reset cannot undo it. Without a transmit chain the check
    // starts with nothing learned.
    if (core->tx_codec && core->tx_codec->chain)
        txchain_learn_from(c->codec->chain, core->tx_codec->chain);
    c->state = RLV_CHECK_PROCESSING;
}

static void process(rlv_app *core) {
    rlv_audio_check *c = core->check;
    uint8_t packet[RLV_MAX_PACKET_BYTES];
    for (int k = 0; k < RLV_CHECK_FRAMES_PER_PASS && c->processed < c->recorded; ++k) {
        const int f = c->processed++;
        int16_t *frame = c->heard + f * RLV_FRAME_SAMPLES;
        // mic stays raw because the judge needs it beside heard; the gain, the chain and the
        // decoder all write to this copy.
        memcpy(frame, c->mic + f * RLV_FRAME_SAMPLES, RLV_FRAME_SAMPLES * sizeof *frame);
        tx_process_frame(c->codec, core->cfg->mic_gain, frame, RLV_FRAME_SAMPLES);
        c->speech[f] = txchain_speech(c->codec->chain) ? 1 : 0;
        const int n = codec_encode(c->codec, frame, packet, sizeof packet);
        // A frame that failed to encode is passed on as null with length 0, which is how Opus is
        // told of a lost packet.
        const int d = codec_decode(c->codec, n > 0 ? packet : nullptr, n > 0 ? n : 0, frame,
                                   RLV_FRAME_SAMPLES);
        // A short or failed decode becomes silence, so the encoder's input is not left standing as
        // decoded sound.
        if (d != RLV_FRAME_SAMPLES) memset(frame, 0, RLV_FRAME_SAMPLES * sizeof *frame);
    }
    if (c->processed < c->recorded) return;
    // Reads the gain target from the codec, so the codec is freed only afterwards.
    audio_check_judge(c->mic, c->heard, c->speech, c->recorded, c->codec->agc_target, &c->result);
    char line[320];
    audio_check_summary(&c->result, line, sizeof line);
    log_info("%s", line);
    c->results++;
    codec_free(c->codec);
    c->codec = nullptr;
    c->state = RLV_CHECK_PLAYING;
    app_changed(core);
}

// Hands the processed recording to the speaker as room allows; a station
// that starts talking has the speaker, and the playback ends.
static void play(rlv_app *core) {
    rlv_audio_check *c = core->check;
    rlv_jitter &j = core->jitter;
    const int total = c->recorded * RLV_FRAME_SAMPLES;
    // PLAYING cannot count as a station talking, because the check sets that state itself below; a
    // received packet or a prefill does.
    if (!core->playback_running || !core->playback_ring || j.last_packet_ms != 0 ||
        j.state == RLV_JITTER_PREFILL) {
        if (c->played < total) log_info("audio check: playback cut short");
        finish(core);
        return;
    }
    rlv_ring *ring = core->playback_ring;
    const uint32_t space = ring->capacity - ring_buffered(ring);
    int16_t chunk[1024];
    uint32_t room = space > 1024 ? space - 1024 : 0; // leave room for beeps
    while (room >= 320 && c->played < total) {
        const int n = std::min({(int)room, total - c->played, 1024});
        memcpy(chunk, c->heard + c->played, (size_t)n * sizeof *chunk);
        apply_volume(&j, chunk, n);
        c->played += n;
        room -= (uint32_t)n;
    }
    if (j.state == RLV_JITTER_IDLE) {
        j.state = RLV_JITTER_PLAYING;
        if (j.device) j.device->gate.store(1, std::memory_order_release);
    }
    app_playback_wake(core);
    if (c->played >= total) finish(core);
}

void app_audio_check_step(rlv_app *core, int64_t now) {
    if (!app_audio_check_busy(core)) return;
    // One state per pass: a change made in here is acted on in the next pass.
    switch (core->check->state) {
    case RLV_CHECK_RECORDING:
        record(core, now);
        break;
    case RLV_CHECK_PROCESSING:
        process(core);
        break;
    case RLV_CHECK_PLAYING:
        play(core);
        break;
    default:
        break;
    }
}
