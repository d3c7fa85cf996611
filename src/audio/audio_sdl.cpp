// The device layer on SDL2's audio subsystem.
//
// Backends are SDL's audio drivers, tried in the order pulseaudio, pipewire,
// alsa, jack; SDL_AUDIODRIVER, when set, names the one driver to use. SDL
// knows a device by its readable name only, so a listed device's id and name
// are the same text, and that text is what opens it. SDL has no period count:
// the device is asked for 320-frame blocks (the rings absorb any other block
// size SDL hands the callbacks) and PulseAudio for 30 ms of buffering.
#include "audio/audio_device.h"
#include "base/log.h"
#include "base/text.h"

#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

bool g_initialised = false;
char g_backend[32] = "";
std::atomic<int> g_events_fd{-1}; // readable once SDL has reported a device added or removed
std::atomic<int> g_changed{0};    // RLV_DEVICES_* bits reported since the last look

const char *const kDriverOrder[] = {"pulseaudio", "pipewire", "alsa", "jack"};

bool driver_compiled_in(const char *name) {
    int n = SDL_GetNumAudioDrivers();
    for (int i = 0; i < n; i++) {
        const char *d = SDL_GetAudioDriver(i);
        if (d && strcmp(d, name) == 0) return true;
    }
    return false;
}

void readable_backend(const char *driver, char *out, size_t size) {
    static const struct {
        const char *driver;
        const char *name;
    } names[] = {
        {"pulseaudio", "PulseAudio"}, {"pipewire", "PipeWire"}, {"alsa", "ALSA"}, {"jack", "JACK"}};
    if (!driver || !driver[0]) {
        copy_text(out, size, "Unknown");
        return;
    }
    for (const auto &n : names)
        if (strcmp(driver, n.driver) == 0) {
            copy_text(out, size, n.name);
            return;
        }
    copy_text(out, size, driver);
}

void SDLCALL sdl_playback(void *userdata, Uint8 *stream, int len) {
    playback_callback(static_cast<rlv_audio_dev *>(userdata), reinterpret_cast<int16_t *>(stream),
                      (uint32_t)len / sizeof(int16_t));
}

void SDLCALL sdl_capture(void *userdata, Uint8 *stream, int len) {
    capture_callback(static_cast<rlv_audio_dev *>(userdata),
                     reinterpret_cast<const int16_t *>(stream), (uint32_t)len / sizeof(int16_t));
}

// The default device's readable name, or "" when the driver does not say.
void default_device_name(rlv_audio_dir direction, char *out, size_t size) {
    out[0] = '\0';
    char *name = nullptr;
    SDL_AudioSpec spec;
    if (SDL_GetDefaultAudioInfo(&name, &spec, direction == RLV_DIR_INPUT) == 0 && name) {
        copy_text(out, size, name);
        SDL_free(name);
    }
}

// Runs on whichever thread SDL reports a device from (its hot-plug thread or a
// device thread), before the event would be queued: the change is noted here
// and the event dropped, so that nothing piles up in a queue nobody reads.
// An atomic or and one eventfd write, nothing else.
int SDLCALL device_event_filter(void *, SDL_Event *event) {
    if (event->type != SDL_AUDIODEVICEADDED && event->type != SDL_AUDIODEVICEREMOVED) return 1;
    g_changed.fetch_or(event->adevice.iscapture ? RLV_DEVICES_INPUT : RLV_DEVICES_OUTPUT);
    const int fd = g_events_fd.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        ssize_t w = write(fd, &one, sizeof one);
        (void)w;
    }
    return 0;
}

} // namespace

const char *audio_direction_word(rlv_audio_dir direction) {
    return direction == RLV_DIR_INPUT ? "input" : "output";
}

int audio_init() {
    if (g_initialised) return 0;
    SDL_SetHint(SDL_HINT_APP_NAME, "Relvane");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Relvane");
    // SDL asks PulseAudio for one block (20 ms) of buffering, which runs dry
    // on a busy machine; 60 ms added 30 ms to every over's start. Measured on
    // a loaded machine (scripts/measure-core.sh), 30 ms played two-minute
    // overs with no more gaps than 60 ms did. A latency the user chose wins.
    setenv("PULSE_LATENCY_MSEC", "30", 0);
    bool ok = false;
    const char *forced = getenv("SDL_AUDIODRIVER");
    if (forced && forced[0]) {
        ok = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    } else {
        for (const char *driver : kDriverOrder) {
            if (!driver_compiled_in(driver)) continue;
            SDL_SetHint(SDL_HINT_AUDIODRIVER, driver);
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
                ok = true;
                break;
            }
            log_debug("audio: %s unavailable: %s", driver, SDL_GetError());
        }
        SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    }
    if (!ok) {
        log_err("cannot initialise the audio system");
        return -1;
    }
    g_initialised = true;
    g_events_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Also takes the devices SDL found while starting out of its queue.
    SDL_SetEventFilter(device_event_filter, nullptr);
    readable_backend(SDL_GetCurrentAudioDriver(), g_backend, sizeof g_backend);
    log_debug("audio backend: %s", g_backend);
    return 0;
}

void audio_shutdown() {
    if (!g_initialised) return;
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const int fd = g_events_fd.exchange(-1);
    if (fd >= 0) close(fd);
    g_changed.store(0);
    g_initialised = false;
    g_backend[0] = '\0';
}

int audio_device_events_fd() {
    return g_initialised ? g_events_fd.load() : -1;
}

int audio_take_device_events() {
    if (!g_initialised) return 0;
    uint64_t count = 0;
    const int fd = g_events_fd.load();
    if (fd >= 0) {
        ssize_t r = read(fd, &count, sizeof count);
        (void)r;
    }
    return g_changed.exchange(0);
}

bool audio_initialised() {
    return g_initialised;
}

const char *audio_backend_name() {
    if (!g_initialised) return "none";
    return g_backend[0] ? g_backend : "Unknown";
}

int audio_list_devices(rlv_audio_dir direction, rlv_devinfo *out, int max) {
    if (audio_init() != 0) return -1;
    const int capture = direction == RLV_DIR_INPUT;
    int n = SDL_GetNumAudioDevices(capture);
    if (n < 0) {
        log_err("cannot enumerate audio devices");
        return -1;
    }
    char def[256];
    default_device_name(direction, def, sizeof def);
    int count = 0;
    for (int i = 0; i < n && count < max; i++) {
        const char *name = SDL_GetAudioDeviceName(i, capture);
        if (!name) continue;
        rlv_devinfo &d = out[count++];
        copy_text(d.id, sizeof d.id, name);
        copy_text(d.name, sizeof d.name, name);
        d.is_default = def[0] && strcmp(def, name) == 0 ? 1 : 0;
    }
    return count;
}

// Opens the sound system's device for `dev` (stored id, direction). The
// handle, or 0 with SDL's reason logged at debug level.
static SDL_AudioDeviceID sdl_open(rlv_audio_dev *dev) {
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = 16000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 320;
    want.callback = dev->direction == RLV_DIR_INPUT ? sdl_capture : sdl_playback;
    want.userdata = dev;
    SDL_AudioSpec have;
    SDL_zero(have);
    // No changes allowed: SDL converts rate, format and channels for us.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(dev->id[0] ? dev->id : nullptr,
                                               dev->direction == RLV_DIR_INPUT, &want, &have, 0);
    if (id == 0) log_debug("audio: %s", SDL_GetError());
    return id;
}

// Stops and closes the sound system's device. Pausing first matters: SDL
// closes a running playback device only after PulseAudio has drained it,
// which takes more than a second.
static void sdl_close(rlv_audio_dev *dev) {
    if (!dev->handle) return;
    SDL_PauseAudioDevice(dev->handle, 1);
    SDL_CloseAudioDevice(dev->handle);
    dev->handle = 0;
}

rlv_audio_dev *audio_device_open(rlv_audio_dir direction, const rlv_devinfo *info, rlv_ring *ring,
                                 std::atomic<float> *level) {
    if (audio_init() != 0) return nullptr;
    rlv_audio_dev *dev = new (std::nothrow) rlv_audio_dev;
    if (!dev) return nullptr;
    dev->direction = direction;
    dev->ring = ring;
    dev->level = level;

    const bool named = info && info->id[0];
    if (named) copy_text(dev->id, sizeof dev->id, info->id);
    SDL_AudioDeviceID id = sdl_open(dev);
    if (id == 0) {
        log_err("cannot open the %s device%s%s", audio_direction_word(direction), named ? " " : "",
                named ? info->id : "");
        delete dev;
        return nullptr;
    }
    dev->handle = id;
    dev->opened = 1;
    if (info && info->name[0])
        copy_text(dev->name, sizeof dev->name, info->name);
    else
        default_device_name(direction, dev->name, sizeof dev->name);
    log_debug("%s device: %s", audio_direction_word(direction), dev->name);
    return dev;
}

int audio_device_prepare(rlv_audio_dev *dev) {
    if (!dev || !dev->opened) return -1;
    if (!dev->handle) dev->handle = sdl_open(dev);
    if (!dev->handle) {
        log_err("cannot start the %s device", audio_direction_word(dev->direction));
        return -1;
    }
    return 0;
}

int audio_device_start(rlv_audio_dev *dev) {
    if (!dev || !dev->opened) return -1;
    if (dev->started && dev->handle) return 0;
    if (!dev->handle) dev->handle = sdl_open(dev);
    if (dev->handle) SDL_PauseAudioDevice(dev->handle, 0);
    if (!dev->handle || SDL_GetAudioDeviceStatus(dev->handle) != SDL_AUDIO_PLAYING) {
        log_err("cannot start the %s device", audio_direction_word(dev->direction));
        return -1;
    }
    dev->started = 1;
    return 0;
}

void audio_device_stop(rlv_audio_dev *dev) {
    if (!dev || !dev->opened || !dev->started) return;
    if (dev->handle) SDL_PauseAudioDevice(dev->handle, 1);
    dev->started = 0;
}

void audio_device_rest(rlv_audio_dev *dev) {
    if (!dev || !dev->opened) return;
    sdl_close(dev);
    dev->started = 0;
    if (dev->level) dev->level->store(0.0f, std::memory_order_relaxed);
}

bool audio_device_running(const rlv_audio_dev *dev) {
    return dev && dev->opened && dev->started && dev->handle;
}

bool audio_device_present(const rlv_audio_dev *dev) {
    return dev && dev->opened && dev->handle;
}

bool audio_device_lost(const rlv_audio_dev *dev) {
    // SDL reports a device it has given up as stopped; an opened one is
    // otherwise paused or playing.
    return audio_device_present(dev) && SDL_GetAudioDeviceStatus(dev->handle) == SDL_AUDIO_STOPPED;
}

int audio_device_retarget(rlv_audio_dev *dev, const rlv_devinfo *info) {
    if (!dev || !dev->opened) return -1;
    const bool was_running = dev->started != 0;
    sdl_close(dev);
    dev->started = 0;
    copy_text(dev->id, sizeof dev->id, info ? info->id : "");
    if (info && info->name[0])
        copy_text(dev->name, sizeof dev->name, info->name);
    else
        default_device_name(dev->direction, dev->name, sizeof dev->name);
    log_debug("%s device: %s", audio_direction_word(dev->direction), dev->name);
    return was_running ? audio_device_start(dev) : 0;
}

void audio_device_free(rlv_audio_dev *dev) {
    if (!dev) return;
    if (dev->opened) {
        sdl_close(dev);
        dev->started = 0;
        dev->opened = 0;
    }
    delete dev;
}
