// The backend on the desktop's sound server through libpulse (PulseAudio, or
// PipeWire's PulseAudio server), run by the core's own loop
// (internal/pulse_loop.h): no thread of its own.
//
// Device lists come from the server's introspection and are kept up to date
// by its subscription events; a device's id is the server's sink or source
// name, its readable name the description. Playback is handed to the server
// as it becomes due (pulse_pump) and the server's buffer plays it out; the
// server starts a stream as soon as anything is written (pre-buffering of one
// sample), so nothing is ever written ahead of an over and nothing of it is
// dropped after an underrun. A server that is not there at start-up, or goes
// away, is connected to once a second until it answers.
#include "audio/audio_device.h"
#include "audio/internal/backend.h"
#include "audio/internal/pulse_loop.h"
#include "base/log.h"
#include "base/text.h"

#include <algorithm>
#include <cstring>
#include <pulse/pulseaudio.h>
#include <vector>

namespace {

constexpr uint32_t kRate = 16000;
constexpr int kConnectWaitMs = 3000;
constexpr int kReconnectMs = 1000;
constexpr uint32_t kDefaultQueue = 4800; // samples the server may hold: 300 ms
constexpr int kLeadSamples = 160;        // 10 ms

struct Lists {
    // As many as the server lists: a desk with docks and headsets, or a
    // server full of virtual sinks, lists dozens.
    std::vector<rlv_devinfo> out, in;
    char default_sink[256] = "";
    char default_source[256] = "";
};

pa_context *g_ctx = nullptr;
bool g_up = false; // the backend was brought up (the server may have gone since)
Lists g_lists;     // what the server listed last
Lists g_fresh;     // being collected
int g_pending = 0; // introspection replies still due for g_fresh
bool g_refresh_again = false;
bool g_listed = false; // g_lists holds a complete listing
int g_changed = 0;     // RLV_DEVICES_* bits since the last look
pa_time_event *g_retry = nullptr;
bool g_first_try = false;            // the first connection, asked for without waiting
std::vector<rlv_audio_dev *> g_devs; // records with a stream

pa_stream *stream_of(const rlv_audio_dev *dev) {
    return static_cast<pa_stream *>(dev->stream);
}

bool ready() {
    return g_ctx && pa_context_get_state(g_ctx) == PA_CONTEXT_READY;
}

void wait_until(bool (*done)(), int timeout_ms) {
    const int64_t end = pulse_loop_now_us() + (int64_t)timeout_ms * 1000;
    while (!done()) {
        const int64_t left = (end - pulse_loop_now_us()) / 1000;
        if (left <= 0) return;
        pulse_loop_iterate((int)std::min<int64_t>(left, 100));
    }
}

// ---- device lists ----

void add_device(std::vector<rlv_devinfo> &list, const char *id, const char *description) {
    rlv_devinfo &d = list.emplace_back();
    copy_text(d.id, sizeof d.id, id ? id : "");
    copy_text(d.name, sizeof d.name, description && description[0] ? description : d.id);
}

void mark_default(std::vector<rlv_devinfo> &list, const char *def) {
    for (rlv_devinfo &d : list)
        d.is_default = strcmp(d.id, def) == 0 ? 1 : 0;
}

bool same(const std::vector<rlv_devinfo> &a, const std::vector<rlv_devinfo> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (strcmp(a[i].id, b[i].id) != 0 || strcmp(a[i].name, b[i].name) != 0 ||
            a[i].is_default != b[i].is_default)
            return false;
    return true;
}

void request_lists();

void one_reply_done() {
    if (--g_pending > 0) return;
    mark_default(g_fresh.out, g_fresh.default_sink);
    mark_default(g_fresh.in, g_fresh.default_source);
    if (!same(g_fresh.out, g_lists.out)) g_changed |= RLV_DEVICES_OUTPUT;
    if (!same(g_fresh.in, g_lists.in)) g_changed |= RLV_DEVICES_INPUT;
    g_lists = g_fresh;
    g_listed = true;
    if (g_refresh_again) {
        g_refresh_again = false;
        request_lists();
    }
}

void on_server(pa_context *, const pa_server_info *info, void *) {
    if (info) {
        copy_text(g_fresh.default_sink, sizeof g_fresh.default_sink,
                  info->default_sink_name ? info->default_sink_name : "");
        copy_text(g_fresh.default_source, sizeof g_fresh.default_source,
                  info->default_source_name ? info->default_source_name : "");
        if (!g_listed)
            log_debug("audio: sound server %s %s", info->server_name, info->server_version);
    }
    one_reply_done();
}

void on_sink(pa_context *, const pa_sink_info *info, int eol, void *) {
    if (eol) {
        one_reply_done();
        return;
    }
    if (info) add_device(g_fresh.out, info->name, info->description);
}

void on_source(pa_context *, const pa_source_info *info, int eol, void *) {
    if (eol) {
        one_reply_done();
        return;
    }
    // A sink's monitor is not a microphone.
    if (info && info->monitor_of_sink == PA_INVALID_INDEX)
        add_device(g_fresh.in, info->name, info->description);
}

void drop(pa_operation *op) {
    if (op) {
        pa_operation_unref(op);
    } else {
        one_reply_done();
    }
}

// Asks for the server's defaults and both device lists; the answers replace
// the lists together. A request while one is out is made after it.
void request_lists() {
    if (!ready()) return;
    if (g_pending > 0) {
        g_refresh_again = true;
        return;
    }
    g_fresh = Lists{};
    g_pending = 3;
    drop(pa_context_get_server_info(g_ctx, on_server, nullptr));
    drop(pa_context_get_sink_info_list(g_ctx, on_sink, nullptr));
    drop(pa_context_get_source_info_list(g_ctx, on_source, nullptr));
}

void on_event(pa_context *, pa_subscription_event_type_t, uint32_t, void *) {
    request_lists();
}

// ---- the connection ----

void connect_context();

void lose_streams() {
    for (rlv_audio_dev *dev : g_devs)
        dev->stream_lost = 1;
}

void on_retry(pa_mainloop_api *, pa_time_event *, const struct timeval *, void *) {
    if (!g_ctx) connect_context();
}

void schedule_retry() {
    pulse_loop_call_in(&g_retry, kReconnectMs, on_retry);
}

void on_context_state(pa_context *c, void *) {
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        if (g_up && !g_first_try) log_info("audio: connected to the sound server again");
        g_first_try = false;
        pa_context_set_subscribe_callback(c, on_event, nullptr);
        if (pa_operation *op = pa_context_subscribe(
                c,
                (pa_subscription_mask_t)(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                         PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr))
            pa_operation_unref(op);
        request_lists();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        if (c != g_ctx) break;
        if (g_listed)
            log_warn("audio: lost the sound server: %s", pa_strerror(pa_context_errno(c)));
        g_first_try = false;
        g_listed = false;
        // Every stream went with it; the device lists are empty until the
        // server is back.
        lose_streams();
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
        g_ctx = nullptr;
        g_pending = 0;
        g_refresh_again = false;
        if (!g_lists.out.empty()) g_changed |= RLV_DEVICES_OUTPUT;
        if (!g_lists.in.empty()) g_changed |= RLV_DEVICES_INPUT;
        g_fresh = Lists{};
        g_lists = Lists{};
        if (g_up) schedule_retry();
        break;
    default:
        break;
    }
}

void connect_context() {
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Relvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "relvane");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "relvane");
    g_ctx = pa_context_new_with_proplist(pulse_loop_api(), "Relvane", props);
    pa_proplist_free(props);
    if (!g_ctx) return;
    pa_context_set_state_callback(g_ctx, on_context_state, nullptr);
    // A refused connect may already have reported the failure (and dropped
    // the context) through the state callback.
    if (pa_context_connect(g_ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && g_ctx)
        on_context_state(g_ctx, nullptr);
}

bool settled() {
    if (!g_ctx) return true;
    const pa_context_state_t st = pa_context_get_state(g_ctx);
    return !PA_CONTEXT_IS_GOOD(st) || (st == PA_CONTEXT_READY && g_listed);
}

int pulse_init(bool wait) {
    g_listed = false;
    g_changed = 0;
    if (!wait) {
        // Whatever the server does (answers, refuses, hangs), the caller
        // goes on; its answer arrives through the loop.
        g_up = true;
        g_first_try = true;
        connect_context();
        if (!g_ctx) schedule_retry();
        return 0;
    }
    connect_context();
    // The first answer is waited for: start-up needs the device lists.
    wait_until(settled, kConnectWaitMs);
    g_changed = 0;
    g_up = true;
    if (!ready() || !g_listed) {
        if (g_ctx) {
            pa_context_set_state_callback(g_ctx, nullptr, nullptr);
            pa_context_disconnect(g_ctx);
            pa_context_unref(g_ctx);
            g_ctx = nullptr;
        }
        g_listed = false;
        g_lists = g_fresh = Lists{};
        g_pending = 0;
        g_refresh_again = false;
        log_debug("audio: no PulseAudio-protocol sound server yet: trying once a second");
        schedule_retry();
    }
    return 0;
}

bool pulse_connected() {
    return ready() && g_listed;
}

void pulse_shutdown() {
    g_up = false;
    if (g_retry) {
        pulse_loop_api()->time_free(g_retry);
        g_retry = nullptr;
    }
    if (g_ctx) {
        pa_context_set_state_callback(g_ctx, nullptr, nullptr);
        pa_context_set_subscribe_callback(g_ctx, nullptr, nullptr);
        pa_context_disconnect(g_ctx);
        pa_context_unref(g_ctx);
        g_ctx = nullptr;
    }
    // Replies that were due are cancelled with the context.
    pulse_loop_dispatch();
    g_lists = g_fresh = Lists{};
    g_pending = 0;
    g_refresh_again = false;
    g_listed = false;
    g_changed = 0;
}

int pulse_list(rlv_audio_dir direction, rlv_devinfo *out, int max) {
    const std::vector<rlv_devinfo> &list = direction == RLV_DIR_INPUT ? g_lists.in : g_lists.out;
    const int n = (int)list.size();
    if (out && max > 0) std::copy(list.begin(), list.begin() + std::min(n, max), out);
    return n;
}

void pulse_default_name(rlv_audio_dir direction, char *out, size_t size) {
    const bool in = direction == RLV_DIR_INPUT;
    out[0] = '\0';
    for (const rlv_devinfo &d : in ? g_lists.in : g_lists.out)
        if (d.is_default) copy_text(out, size, d.name);
}

int pulse_events_fd() {
    return -1;
}

int pulse_take_events() {
    const int c = g_changed;
    g_changed = 0;
    return c;
}

// ---- streams ----

void pulse_pump(rlv_audio_dev *dev);

void on_stream_state(pa_stream *s, void *userdata) {
    auto *dev = static_cast<rlv_audio_dev *>(userdata);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (st == PA_STREAM_FAILED || st == PA_STREAM_TERMINATED) dev->stream_lost = 1;
}

void on_write(pa_stream *, size_t, void *userdata) {
    pulse_pump(static_cast<rlv_audio_dev *>(userdata));
}

void on_underflow(pa_stream *, void *userdata) {
    static_cast<rlv_audio_dev *>(userdata)->underruns.fetch_add(1, std::memory_order_relaxed);
}

void on_read(pa_stream *s, size_t, void *userdata) {
    auto *dev = static_cast<rlv_audio_dev *>(userdata);
    const void *data = nullptr;
    size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0) {
        if (bytes == 0) break;
        if (data) {
            capture_store(dev, static_cast<const int16_t *>(data), (uint32_t)(bytes / 2));
        } else {
            // A hole in the recording: silence of that length.
            static const int16_t zeros[320] = {};
            for (size_t left = bytes / 2; left > 0;) {
                const uint32_t n = (uint32_t)std::min<size_t>(left, 320);
                capture_store(dev, zeros, n);
                left -= n;
            }
        }
        pa_stream_drop(s);
    }
}

bool g_waiting_ok = false;
pa_stream *g_waiting = nullptr;

bool stream_settled() {
    if (!g_waiting || !ready()) return true;
    const pa_stream_state_t st = pa_stream_get_state(g_waiting);
    g_waiting_ok = st == PA_STREAM_READY;
    return st != PA_STREAM_CREATING && st != PA_STREAM_UNCONNECTED;
}

void pulse_close(rlv_audio_dev *dev) {
    pa_stream *s = stream_of(dev);
    if (!s) return;
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_stream_set_write_callback(s, nullptr, nullptr);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_underflow_callback(s, nullptr, nullptr);
    if (ready() && PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
    pa_stream_unref(s);
    dev->stream = nullptr;
    dev->stream_lost = 0;
    dev->queued_until_us = 0;
    g_devs.erase(std::remove(g_devs.begin(), g_devs.end(), dev), g_devs.end());
}

int pulse_open(rlv_audio_dev *dev, bool confirm) {
    if (!ready()) return -1;
    const bool input = dev->direction == RLV_DIR_INPUT;
    const pa_sample_spec spec = {PA_SAMPLE_S16LE, kRate, 1};
    pa_proplist *props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    pa_stream *s =
        pa_stream_new_with_proplist(g_ctx, input ? "Transmit" : "Receive", &spec, nullptr, props);
    pa_proplist_free(props);
    if (!s) return -1;
    dev->stream = s;
    dev->stream_lost = 0;
    dev->queued_until_us = 0;
    g_devs.push_back(dev);
    pa_stream_set_state_callback(s, on_stream_state, dev);
    const uint32_t ms = kRate * 2 / 1000; // bytes per millisecond
    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    const char *device = dev->id[0] ? dev->id : nullptr;
    int rc;
    if (input) {
        // A block per frame: the core is woken once per 20 ms while recording.
        attr.tlength = attr.prebuf = attr.minreq = (uint32_t)-1;
        attr.fragsize = 20 * ms;
        pa_stream_set_read_callback(s, on_read, dev);
        rc = pa_stream_connect_record(s, device, &attr, PA_STREAM_ADJUST_LATENCY);
    } else {
        // The server asks for more whenever `minreq` more would fit its
        // target length: with 40 ms of room beyond what the core hands over
        // (its share of the playout delay; the packets wait in the jitter
        // buffer) and the same for `minreq`, a steady over never makes it
        // ask, and a late packet does. Part of the latency goes to the sink.
        // Playback starts with the first sample.
        attr.tlength = (dev->queue_target ? dev->queue_target * 2 : 80 * ms) + 40 * ms;
        attr.minreq = 40 * ms;
        attr.prebuf = 2;
        attr.fragsize = (uint32_t)-1;
        pa_stream_set_write_callback(s, on_write, dev);
        pa_stream_set_underflow_callback(s, on_underflow, dev);
        rc = pa_stream_connect_playback(s, device, &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                                        nullptr);
    }
    if (rc < 0) {
        log_debug("audio: %s", pa_strerror(pa_context_errno(g_ctx)));
        pulse_close(dev);
        return -1;
    }
    if (!confirm) return 0;
    g_waiting = s;
    g_waiting_ok = false;
    wait_until(stream_settled, kConnectWaitMs);
    g_waiting = nullptr;
    if (!g_waiting_ok) {
        log_debug("audio: the sound server refused the %s stream",
                  audio_direction_word(dev->direction));
        pulse_close(dev);
        return -1;
    }
    return 0;
}

int pulse_start(rlv_audio_dev *dev) {
    pa_stream *s = stream_of(dev);
    if (!s || dev->stream_lost) return -1;
    // A recording paused by pulse_pause records again.
    if (dev->direction == RLV_DIR_INPUT && pa_stream_get_state(s) == PA_STREAM_READY &&
        pa_stream_is_corked(s) == 1) {
        if (pa_operation *op = pa_stream_cork(s, 0, nullptr, nullptr)) pa_operation_unref(op);
    }
    return 0;
}

void pulse_pause(rlv_audio_dev *dev) {
    pa_stream *s = stream_of(dev);
    if (s && dev->direction == RLV_DIR_INPUT && pa_stream_get_state(s) == PA_STREAM_READY) {
        if (pa_operation *op = pa_stream_cork(s, 1, nullptr, nullptr)) pa_operation_unref(op);
    }
}

bool pulse_present(const rlv_audio_dev *dev) {
    return dev->stream != nullptr;
}

bool pulse_lost(const rlv_audio_dev *dev) {
    return dev->stream_lost != 0;
}

void pulse_pump(rlv_audio_dev *dev) {
    pa_stream *s = stream_of(dev);
    const bool live =
        s && !dev->stream_lost && dev->started && pa_stream_get_state(s) == PA_STREAM_READY;
    if (dev->flush_request.load(std::memory_order_acquire) && live && dev->queued_until_us) {
        // Everything handed over before the request goes too.
        if (pa_operation *op = pa_stream_flush(s, nullptr, nullptr)) pa_operation_unref(op);
        dev->queued_until_us = 0;
    }
    if (!live) {
        playback_take(dev, nullptr, 0); // the requests apply while nothing plays
        return;
    }
    dev->blocks.fetch_add(1, std::memory_order_relaxed);
    const uint32_t target =
        (dev->queue_target ? dev->queue_target : kDefaultQueue) + dev->queue_extra;
    int16_t buf[1600];
    for (;;) {
        const uint32_t held = audio_device_queued(dev);
        if (held >= target) break;
        const uint32_t got =
            playback_take(dev, buf, std::min<uint32_t>(target - held, sizeof buf / 2));
        if (got == 0) break;
        const int64_t now = pulse_loop_now_us();
        if (dev->queued_until_us < now) {
            // The stream ran dry: the server rewinds the sink to place what
            // comes now as early as it can, and whatever of the rewound part
            // has already gone to the sink's monitor (and so to anything
            // recording the speaker) is lost. A short lead of silence takes
            // that loss instead of the over's first syllable.
            static const int16_t lead[kLeadSamples] = {};
            pa_stream_write(s, lead, sizeof lead, nullptr, 0, PA_SEEK_RELATIVE);
            dev->queued_until_us = now + (int64_t)kLeadSamples * 1000000 / kRate;
        }
        if (pa_stream_write(s, buf, got * 2, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
        dev->queued_until_us += (int64_t)got * 1000000 / kRate;
    }
    if (dev->level && audio_device_queued(dev) == 0)
        dev->level->store(0.0f, std::memory_order_relaxed);
}

} // namespace

const rlv_audio_backend rlv_pulse_backend = {
    "PulseAudio",       pulse_init, pulse_shutdown, pulse_connected, pulse_list,
    pulse_default_name, pulse_open, pulse_close,    pulse_start,     pulse_pause,
    pulse_present,      pulse_lost, pulse_pump,     pulse_events_fd, pulse_take_events};
