// The fallback backend on SDL2's audio subsystem, for a system without a
// PulseAudio-protocol sound server (and for SDL's disk and dummy drivers).
//
// SDL's drivers are tried in the order pipewire, alsa, jack; SDL_AUDIODRIVER,
// when set, names the one driver to use. SDL knows a device by its readable
// name only, so a listed device's id and name are the same text, and that
// text is what opens it. SDL has no period count: the device is asked for
// 320-frame blocks (the rings absorb any other block size SDL hands the
// callbacks). The data callbacks run on SDL's threads.
#include "audio/audio_device.h"
#include "audio/internal/backend.h"
#include "base/log.h"
#include "base/text.h"

#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

char g_backend[32] = "";
std::atomic<int> g_events_fd{-1}; // readable once SDL has reported a device added or removed
std::atomic<int> g_changed{0};    // RLV_DEVICES_* bits reported since the last look

const char *const kDriverOrder[] = {"pipewire", "alsa", "jack"};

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
    } names[] = {{"pulseaudio", "SDL PulseAudio"},
                 {"pipewire", "PipeWire"},
                 {"alsa", "ALSA"},
                 {"jack", "JACK"}};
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

int sdl_init() {
    SDL_SetHint(SDL_HINT_APP_NAME, "Relvane");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "Relvane");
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
    if (!ok) return -1;
    g_events_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Also takes the devices SDL found while starting out of its queue.
    SDL_SetEventFilter(device_event_filter, nullptr);
    readable_backend(SDL_GetCurrentAudioDriver(), g_backend, sizeof g_backend);
    return 0;
}

void sdl_shutdown() {
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    const int fd = g_events_fd.exchange(-1);
    if (fd >= 0) close(fd);
    g_changed.store(0);
    g_backend[0] = '\0';
}

int sdl_events_fd() {
    return g_events_fd.load();
}

int sdl_take_events() {
    uint64_t count = 0;
    const int fd = g_events_fd.load();
    if (fd >= 0) {
        ssize_t r = read(fd, &count, sizeof count);
        (void)r;
    }
    return g_changed.exchange(0);
}

int sdl_list(rlv_audio_dir direction, rlv_devinfo *out, int max) {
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

// Opens SDL's device for `dev` (stored id, direction); -1 with SDL's reason
// logged at debug level.
int sdl_open(rlv_audio_dev *dev, bool) {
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
    dev->handle = SDL_OpenAudioDevice(dev->id[0] ? dev->id : nullptr,
                                      dev->direction == RLV_DIR_INPUT, &want, &have, 0);
    if (dev->handle == 0) log_debug("audio: %s", SDL_GetError());
    return dev->handle ? 0 : -1;
}

// Stops and closes SDL's device. Pausing first matters: SDL closes a running
// playback device only after PulseAudio has drained it, which takes more
// than a second.
void sdl_close(rlv_audio_dev *dev) {
    if (!dev->handle) return;
    SDL_PauseAudioDevice(dev->handle, 1);
    SDL_CloseAudioDevice(dev->handle);
    dev->handle = 0;
}

int sdl_start(rlv_audio_dev *dev) {
    SDL_PauseAudioDevice(dev->handle, 0);
    return SDL_GetAudioDeviceStatus(dev->handle) == SDL_AUDIO_PLAYING ? 0 : -1;
}

void sdl_pause(rlv_audio_dev *dev) {
    SDL_PauseAudioDevice(dev->handle, 1);
}

bool sdl_present(const rlv_audio_dev *dev) {
    return dev->handle != 0;
}

bool sdl_lost(const rlv_audio_dev *dev) {
    // SDL reports a device it has given up as stopped; an opened one is
    // otherwise paused or playing.
    return SDL_GetAudioDeviceStatus(dev->handle) == SDL_AUDIO_STOPPED;
}

} // namespace

const rlv_audio_backend rlv_sdl_backend = {
    g_backend, sdl_init,  sdl_shutdown,  sdl_list,       default_device_name,
    sdl_open,  sdl_close, sdl_start,     sdl_pause,      sdl_present,
    sdl_lost,  nullptr,   sdl_events_fd, sdl_take_events};
