// The audio device layer: one process-wide audio context, device listing and
// matching, and devices opened in the one format the system uses (signed
// 16-bit, mono, 16000 Hz, 320-frame periods).
//
// The sound system is the desktop's sound server, spoken to with libpulse
// (PulseAudio, or PipeWire's PulseAudio server) on the core's own thread: its
// descriptors and timers join the core's poll loop (audio_wanted_fds,
// audio_timeout_ms, audio_dispatch), and received audio is handed to the
// server as it is decoded (audio_device_pump), so the server's buffer does the
// playout. Without such a server there is no sound: the layer comes up all
// the same, lists no device and connects once a second until a server
// answers (audio_server_present).
#pragma once
#include "audio/ring.h"

#include <atomic>
#include <cstdint>
#include <poll.h>
#include <vector>

struct rlv_ready; // base/ready.h

enum rlv_audio_dir { RLV_DIR_OUTPUT = 0, RLV_DIR_INPUT = 1 };

struct rlv_devinfo {
    char id[256] = "";   // what opens the device; empty = the system default
    char name[256] = ""; // the readable name
    int is_default = 0;
};

struct rlv_audio_dev {
    rlv_audio_dir direction = RLV_DIR_OUTPUT;
    int opened = 0;
    int started = 0;
    char id[256] = ""; // what opened it, to open it again after a rest
    rlv_ring *ring = nullptr;
    std::atomic<float> *level = nullptr; // peak of the last block, 0..1
    std::atomic<uint64_t> underruns{0};  // playback blocks that found too few samples
    std::atomic<uint64_t> blocks{0};     // callbacks so far: a device that stops counting stalls
    // Playback only.
    std::atomic<int> gate{0};              // 0: the callback plays silence
    std::atomic<int> flush_request{0};     // discard what was written before flush_mark
    std::atomic<uint32_t> flush_mark{0};   // the ring's write counter at the request
    std::atomic<uint32_t> skip_request{0}; // samples to discard, oldest first
    // Asked for more while the gate is open and the ring holds fewer than
    // `want` samples: decodes what is due into the ring (the receive path).
    uint32_t (*refill)(void *ctx, uint32_t want) = nullptr;
    void *refill_ctx = nullptr;
    // Capture only.
    std::atomic<int> nonzero_seen{0};
    std::atomic<uint64_t> overflow{0}; // captured samples that did not fit the ring
    // An eventfd the callback adds 1 to whenever the ring gains a whole
    // 320-sample frame; -1 for none. Owned by whoever set it.
    int wake_fd = -1;
    char name[256] = "";
    // The sound server's stream (libpulse); nullptr while closed.
    void *stream = nullptr;
    int stream_lost = 0; // the server ended the stream
    // Playback handed to the server: when what it holds will have played
    // (monotonic us), and how much it may hold (samples; 0: 300 ms).
    int64_t queued_until_us = 0;
    uint32_t queue_target = 0;
    // More it may hold for now: sound made here and known whole (a beep),
    // which no late pass should break up.
    uint32_t queue_extra = 0;
};

// Brings the sound system up (does nothing when it is up already): the sound
// server through libpulse. 0, or -1 when libpulse cannot work at all; a
// server that is not there yet is waited for.
int audio_init();
// The same without waiting for the sound server: it is asked for, and
// audio_server_present() says when it has answered.
int audio_init_async();
void audio_shutdown();
bool audio_initialised();
// True while the sound server answers and its device lists are in.
bool audio_server_present();
// The readable name of the backend in use ("PulseAudio"), "none" when the
// layer is down.
const char *audio_backend_name();

// Devices that come and go. The sound system reports devices it gains and
// loses; this eventfd is readable once it has (-1 while the system is down).
int audio_device_events_fd();
#define RLV_DEVICES_OUTPUT 1
#define RLV_DEVICES_INPUT 2
// Drains what was reported since the last call: RLV_DEVICES_OUTPUT and/or
// RLV_DEVICES_INPUT for the lists that changed, 0 when nothing did.
int audio_take_device_events();

// Copies up to `max` devices of one direction in the backend's order into
// `out`; returns how many are listed in all (possibly more than `max`) or -1.
int audio_list_devices(rlv_audio_dir direction, rlv_devinfo *out, int max);
// Every device of one direction, however many there are (empty on failure).
std::vector<rlv_devinfo> audio_devices(rlv_audio_dir direction);

// Resolves a configured device name (bringing the sound system up if it is
// not). 1: `out` names the matched device; 0: the
// system default is used (out->id empty, out->name the default's name).
int audio_match_device(rlv_audio_dir direction, const char *wanted, rlv_devinfo *out);
// The same rules over a given list: empty or "default" (any case) takes the
// default; then the first exact id, the first name equal ignoring case, the
// first name containing `wanted` ignoring case; otherwise a warning and the
// default. The default is the first device flagged is_default, else the first.
int audio_match_in_list(rlv_audio_dir direction, const rlv_devinfo *list, int n, const char *wanted,
                        rlv_devinfo *out);

// True for a configured name that asks for the system default: empty,
// missing, or "default" in any case.
bool audio_is_default_name(const char *name);
// The index in `list` of the device `wanted` names by the rules above (id,
// name, part of a name), or -1 when none does. No warning, no default.
int audio_find_in_list(const rlv_devinfo *list, int n, const char *wanted);

// Opens a device (not started); nullptr after logging the reason.
rlv_audio_dev *audio_device_open(rlv_audio_dir direction, const rlv_devinfo *info, rlv_ring *ring,
                                 std::atomic<float> *level);
// Starts the device, opening it again first when it is at rest.
int audio_device_start(rlv_audio_dev *dev);
// Opens a device at rest again without starting it (it stays stopped and
// queues nothing). 0 or -1.
int audio_device_prepare(rlv_audio_dev *dev);
void audio_device_stop(rlv_audio_dev *dev);
// Puts an opened device at rest: stopped and closed in the sound system (no
// thread, no stream, no recording shown), while the record keeps its ring,
// requests and name; the next audio_device_start opens it again.
void audio_device_rest(rlv_audio_dev *dev);
// True while the sound system's device exists and runs.
bool audio_device_running(const rlv_audio_dev *dev);
// True while the sound system's device exists (running or not).
bool audio_device_present(const rlv_audio_dev *dev);
void audio_device_free(rlv_audio_dev *dev);
// True when the sound system has given up the device it opened (unplugged,
// its stream ended by the server). The record stays; retarget or rest it.
bool audio_device_lost(const rlv_audio_dev *dev);
// Points the record at another device (`info->id` empty: the system
// default). The sound system's device is closed, and opened again on the new
// one right away when it was running; ring, requests and counters stay.
// 0, or -1 when a running device could not be started on the new one.
int audio_device_retarget(rlv_audio_dev *dev, const rlv_devinfo *info);

// The sound server's part of the core's poll loop: descriptors with read and
// write interest (returns the count; with `input` false only those waiting
// to write, for a caller that reads the others in each of its passes),
// milliseconds until it needs a pass (-1: none), and the work due in a pass
// (`ready`: what the pass's own poll found for these descriptors, or null).
// audio_flush() sends what the pass queued for the server.
int audio_wanted_fds(struct pollfd *out, int max, bool input = true);
int audio_timeout_ms();
void audio_dispatch(const rlv_ready *ready = nullptr);
void audio_flush();

// True when playback is handed to the sound server as it becomes due
// (audio_device_pump), false when the sound system pulls it from the ring.
bool audio_pushes_playback();
// Hands what the ring holds, while the gate is open, to the sound server, up
// to the device's queue target; applies flush and skip requests either way.
void audio_device_pump(rlv_audio_dev *dev);
// Samples handed to the sound server that it has not played yet.
uint32_t audio_device_queued(const rlv_audio_dev *dev);

// The data callbacks, also callable directly (tests, benchmarks).
void playback_callback(rlv_audio_dev *dev, int16_t *out, uint32_t frames);
void capture_callback(rlv_audio_dev *dev, const int16_t *in, uint32_t frames);
// The parts of the callbacks: playback_take applies the flush and skip
// requests and, while the gate is open, reads up to `max` samples from the
// ring (returns the count, sets the level); capture_store writes into the
// ring and returns true when a whole frame became ready.
uint32_t playback_take(rlv_audio_dev *dev, int16_t *out, uint32_t max);
bool capture_store(rlv_audio_dev *dev, const int16_t *in, uint32_t frames);

// "output" or "input".
const char *audio_direction_word(rlv_audio_dir direction);
