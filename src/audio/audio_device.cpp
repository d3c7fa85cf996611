// The device layer over the backend in use: bringing the sound system up,
// and the device records' life (open, start, rest, retarget, free) that is
// the same whatever sound system carries it.
#include "audio/audio_device.h"

#include "audio/internal/backend.h"
#include "audio/internal/pulse_loop.h"
#include "base/log.h"
#include "base/text.h"

#include <cstdlib>
#include <new>

namespace {

// Null while the layer is down. It is set only after a successful init, and the functions here
// test it before they call the backend.
const rlv_audio_backend *g_backend = nullptr;

} // namespace

const char *audio_direction_word(rlv_audio_dir direction) {
    return direction == RLV_DIR_INPUT ? "input" : "output";
}

// Does nothing once a backend is set, whatever `wait` says, so a waiting call after an
// asynchronous one does not wait. Success does not mean that a server has answered;
// audio_server_present tells that.
static int init_backend(bool wait) {
    if (g_backend) return 0;
    if (rlv_pulse_backend.init(wait) != 0) {
        log_err("cannot initialise the audio system");
        return -1;
    }
    g_backend = &rlv_pulse_backend;
    log_debug("audio backend: %s", audio_backend_name());
    return 0;
}

int audio_init() {
    return init_backend(true);
}

int audio_init_async() {
    return init_backend(false);
}

void audio_shutdown() {
    if (!g_backend) return;
    // The backend shuts down while the pointer is still set; clearing it afterwards makes a second
    // call do nothing.
    g_backend->shutdown();
    g_backend = nullptr;
}

bool audio_initialised() {
    return g_backend != nullptr;
}

bool audio_server_present() {
    return g_backend && g_backend->connected();
}

const char *audio_backend_name() {
    return g_backend ? g_backend->name : "none";
}

// Also false while the layer is down, so the poll loop functions below then offer no descriptors
// and no timeout, and do no work.
bool audio_pushes_playback() {
    return g_backend == &rlv_pulse_backend;
}

int audio_wanted_fds(struct pollfd *out, int max, bool input) {
    return audio_pushes_playback() ? pulse_loop_fds(out, max, input) : 0;
}

int audio_timeout_ms() {
    return audio_pushes_playback() ? pulse_loop_timeout_ms() : -1;
}

void audio_dispatch(const rlv_ready *ready) {
    if (audio_pushes_playback()) pulse_loop_dispatch(ready);
}

void audio_flush() {
    if (audio_pushes_playback()) pulse_loop_run_deferred();
}

// The PulseAudio backend has no such descriptor and gives -1 even while it is up; its changes are
// collected by calling audio_take_device_events.
int audio_device_events_fd() {
    return g_backend ? g_backend->events_fd() : -1;
}

int audio_take_device_events() {
    return g_backend ? g_backend->take_events() : 0;
}

int audio_list_devices(rlv_audio_dir direction, rlv_devinfo *out, int max) {
    // Listing never brings the sound system up: that may wait for a server.
    if (!g_backend) return -1;
    return g_backend->list(direction, out, max);
}

std::vector<rlv_devinfo> audio_devices(rlv_audio_dir direction) {
    // The list may grow between the count and the copy: ask again until it
    // fits.
    std::vector<rlv_devinfo> list;
    // The first pass has no room and only learns the count, say 5. The second copies 5; if the
    // backend now reports 6, the list grows and the loop runs again, and if it reports 4, the list
    // is cut to 4.
    for (;;) {
        const int n = audio_list_devices(direction, list.data(), (int)list.size());
        if (n <= 0) return {};
        if (n <= (int)list.size()) {
            list.resize((size_t)n);
            return list;
        }
        list.resize((size_t)n);
    }
}

// Leaves an empty string when the layer is down or no device is marked as default.
static void default_device_name(rlv_audio_dir direction, char *out, size_t size) {
    out[0] = '\0';
    if (g_backend) g_backend->default_name(direction, out, size);
}

rlv_audio_dev *audio_device_open(rlv_audio_dir direction, const rlv_devinfo *info, rlv_ring *ring,
                                 std::atomic<float> *level) {
    if (audio_init() != 0) return nullptr;
    rlv_audio_dev *dev = new (std::nothrow) rlv_audio_dev;
    if (!dev) return nullptr;
    dev->direction = direction;
    dev->ring = ring;
    dev->level = level;

    // An empty id leaves dev->id empty, which makes the backend open the system default.
    const bool named = info && info->id[0];
    if (named) copy_text(dev->id, sizeof dev->id, info->id);
    // The first open asks the backend to confirm, so it waits for the server to accept or refuse
    // the stream. Later opens pass false and do not wait; a refusal then shows through
    // audio_device_lost.
    if (g_backend->open(dev, true) != 0) {
        log_err("cannot open the %s device%s%s", audio_direction_word(direction), named ? " " : "",
                named ? info->id : "");
        delete dev;
        return nullptr;
    }
    // Stays 1 while the device rests. It says that the record may be used, not that a stream
    // exists; audio_device_present tells that.
    dev->opened = 1;
    if (info && info->name[0])
        copy_text(dev->name, sizeof dev->name, info->name);
    else
        default_device_name(direction, dev->name, sizeof dev->name);
    log_debug("%s device: %s", audio_direction_word(direction), dev->name);
    return dev;
}

bool audio_device_present(const rlv_audio_dev *dev) {
    return dev && dev->opened && g_backend && g_backend->present(dev);
}

bool audio_device_running(const rlv_audio_dev *dev) {
    return audio_device_present(dev) && dev->started;
}

bool audio_device_lost(const rlv_audio_dev *dev) {
    return audio_device_present(dev) && g_backend->lost(dev);
}

int audio_device_prepare(rlv_audio_dev *dev) {
    if (!dev || !dev->opened || !g_backend) return -1;
    // A lost stream still counts as present until it is closed, so a lost device must be rested or
    // retargeted before it can be opened again here.
    if (!g_backend->present(dev) && g_backend->open(dev, false) != 0) {
        log_err("cannot start the %s device", audio_direction_word(dev->direction));
        return -1;
    }
    return 0;
}

int audio_device_start(rlv_audio_dev *dev) {
    if (!dev || !dev->opened || !g_backend) return -1;
    if (dev->started && g_backend->present(dev)) return 0;
    // Opens first if the device is at rest, and starts only if that worked.
    const bool ok =
        (g_backend->present(dev) || g_backend->open(dev, false) == 0) && g_backend->start(dev) == 0;
    if (!ok) {
        log_err("cannot start the %s device", audio_direction_word(dev->direction));
        return -1;
    }
    // Playback is handed over only while this is set, so a failed start leaves the pump sending
    // nothing.
    dev->started = 1;
    return 0;
}

void audio_device_stop(rlv_audio_dev *dev) {
    if (!dev || !dev->opened || !dev->started) return;
    // The stream stays open. The PulseAudio backend pauses only recordings here; playback stops
    // because the pump checks `started`.
    if (g_backend && g_backend->present(dev)) g_backend->pause(dev);
    dev->started = 0;
}

static void close_device(rlv_audio_dev *dev) {
    if (g_backend) g_backend->close(dev);
    dev->started = 0;
}

void audio_device_rest(rlv_audio_dev *dev) {
    if (!dev || !dev->opened) return;
    close_device(dev);
    // Nothing updates the level of a closed device, so the last peak would otherwise stay on show.
    if (dev->level) dev->level->store(0.0f, std::memory_order_relaxed);
}

int audio_device_retarget(rlv_audio_dev *dev, const rlv_devinfo *info) {
    if (!dev || !dev->opened) return -1;
    // Must be read before close_device, which clears `started`.
    const bool was_running = dev->started != 0;
    close_device(dev);
    // The new id has to be in the record before the restart below, since the backend's open reads
    // it from there.
    copy_text(dev->id, sizeof dev->id, info ? info->id : "");
    if (info && info->name[0])
        copy_text(dev->name, sizeof dev->name, info->name);
    else
        default_device_name(dev->direction, dev->name, sizeof dev->name);
    log_debug("%s device: %s", audio_direction_word(dev->direction), dev->name);
    // A stopped or resting device is only closed and renamed here; the next start or prepare opens
    // it on the new target.
    return was_running ? audio_device_start(dev) : 0;
}

void audio_device_free(rlv_audio_dev *dev) {
    if (!dev) return;
    if (dev->opened) {
        // Closing comes before the delete because the stream's callbacks and the backend's list
        // hold pointers to this record. The ring and level are not freed with it.
        close_device(dev);
        dev->opened = 0;
    }
    delete dev;
}

// Worth calling for a stopped or resting playback device too: the backend then sends no sound but
// still applies pending flush and skip requests.
void audio_device_pump(rlv_audio_dev *dev) {
    if (dev && g_backend) g_backend->pump(dev);
}
