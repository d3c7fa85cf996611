// rlv_app: the one core object of the process.
//
// The core has no thread of its own. app_service() does the work that is due
// now and returns; the embedding event loop then asks which descriptors to
// watch (app_wanted_fds) and when to call again (app_next_deadline).
#pragma once
#include "audio/audio_device.h"
#include "audio/jitter.h"
#include "base/config.h"
#include "core/app_notice.h"
#include "core/app_qsy.h"
#include "core/ctl_fifo.h"
#include "talkgroups/tg_state.h"

#include <atomic>
#include <cstdint>
#include <poll.h>

struct rlv_app;
struct rlv_link;
struct rlv_audio_check; // core/app_check.h
struct rlv_replay;      // core/app_replay.h

typedef void (*rlv_change_fn)(void *ctx);

// What the core keeps about one side's device coming and going
// (core/app_devices.h).
struct rlv_app_device_watch {
    char lost[256] = "";  // the device that went away, until it (or the configured one) is back
    int announced = 0;    // the loss is in the notice banner (not so for one missing at start-up)
    int waiting = 0;      // no device at all to fall back to
    int back_pending = 0; // the configured device is back: switch once the side is quiet
    rlv_devinfo back;
    int expecting = 0;        // the device should be delivering since blocks_ms
    uint64_t blocks_seen = 0; // the device's callback count at blocks_ms
    int64_t blocks_ms = 0;
};

struct rlv_app {
    rlv_config *cfg = nullptr;

    // ---- reflector link ----
    // The owned link (app_link.cpp creates, services and frees it).
    rlv_link *link = nullptr;
    // ---- end of reflector link ----

    // Transmit side flag (read by the window and the status file).
    std::atomic<int> transmitting{0};

    // Lifecycle and bookkeeping.
    int quit_requested = 0;
    int64_t start_ms = 0;
    int64_t stats_ms = 0; // time of the last statistics line

    // Sleep and network changes (core/app_wake.h).
    int netlink_fd = -1;
    int loopback_index = 0;
    int64_t slept_ms = 0;       // the sleep clock at the last pass
    int64_t net_changed_ms = 0; // last network change not acted on yet
    int64_t net_kick_ms = 0;    // last reconnection for sleep or network
    char owner_kind[16] = "";
    char last_status[256] = "";
    int64_t last_status_ms = 0;

    // Output.
    int output_muted = 0;
    int output_volume_pct = 100;

    // ---- Audio devices: receive and transmit sides (app_audio.cpp) ----
    // Receive: codec, playback ring, output device, jitter state, speaker level.
    rlv_codec *rx_codec = nullptr;
    rlv_ring *playback_ring = nullptr;
    rlv_audio_dev *output_dev = nullptr;
    rlv_jitter jitter;
    std::atomic<float> output_level{0.0f};
    int playback_running = 0;
    int saved_volume_pct = 100;    // the volume before muting
    int64_t playback_quiet_ms = 0; // since when nothing has been due to play; 0 = playing
    int64_t playback_retry_ms = 0; // a failed reopen is tried again from then on
    // Transmit: codec, capture ring, input device, microphone level.
    rlv_codec *tx_codec = nullptr;
    rlv_ring *capture_ring = nullptr;
    rlv_audio_dev *input_dev = nullptr;
    std::atomic<float> input_level{0.0f};
    int input_open = 0;
    int receive_only = 0;
    int capture_wake_fd = -1; // eventfd: a whole captured frame is ready
    // Noise suppression of the transmit chain (rlv_ns_level); the desktop
    // keeps it in its own settings and sets it with app_set_noise_suppression.
    int ns_level = 1;
    // The audio check (core/app_check.h), made at its first run.
    rlv_audio_check *check = nullptr;
    // The level after the transmit chain (what the reflector gets), 0-1.
    std::atomic<float> tx_level{0.0f};
    // Devices that come and go (app_devices.cpp).
    rlv_app_device_watch output_watch, input_watch;
    uint32_t devices_generation = 0; // counts the sound system's device list changes
    // No sound server answered when the output side was opened: it opens
    // (with the input side) once one does.
    int sound_waiting = 0;
    // Start-up asked for the server without waiting (app_audio_start): no
    // word of a missing server until RLV_SOUND_SERVER_WAIT_MS have passed.
    int sound_quiet = 0;
    int64_t sound_asked_ms = 0;
    // ---- end of audio devices ----

    // ---- transmit path (app_tx.cpp) ----
    int64_t tx_start_ms = 0;
    uint64_t tx_frames = 0; // frames sent in this transmission
    int16_t tx_frame[320] = {};
    // ---- end of transmit path ----

    // Overs heard lately and their replay (core/app_replay.h).
    rlv_replay *replay = nullptr;

    // What the window shows in its warning banner until dismissed.
    rlv_notice notice;

    // ---- talkgroups ----
    rlv_tgstate tg;
    // Requests to move the QSO elsewhere (core/app_qsy.h).
    rlv_qsy qsy;

    // ---- control FIFO ----
    int ctl_fd = -1;          // -1: external control off
    char ctl_path[512] = "";  // empty when off
    int ctl_created = 0;      // this process made the node
    uint64_t ctl_dev = 0;     // the node opened: device and inode, to know it
    uint64_t ctl_ino = 0;     // again (and nothing else) at the path
    int ctl_replaced = 0;     // something else sits at the path now
    int64_t ctl_watch_ms = 0; // when the path was last looked at
    char ctl_buf[RLV_CTL_BUF] = "";
    int ctl_len = 0;
    int ctl_skip = 0;        // discarding the rest of an over-long line
    int ctl_more = 0;        // the last read stopped at its bound (ctl_pending)
    void *ctl_ctx = nullptr; // handler context (the core)
    rlv_ctl_mode_fn on_ptt = nullptr;
    rlv_ctl_tg_fn on_tg = nullptr;
    rlv_ctl_mode_fn on_lock = nullptr;
    rlv_ctl_mute_fn on_mute = nullptr;
    rlv_ctl_volume_fn on_volume = nullptr;
    rlv_ctl_fn on_status = nullptr;
    rlv_ctl_fn on_quit = nullptr;
    rlv_ctl_qsy_fn on_qsy = nullptr;
    rlv_ctl_fn on_audio_check = nullptr;
    rlv_ctl_text_fn on_replay = nullptr;
    rlv_ctl_text_fn on_save = nullptr;
    // ---- end control FIFO ----

    // Change hook: called after any change the window should notice.
    rlv_change_fn on_change = nullptr;
    void *on_change_ctx = nullptr;
};

// Creates the core for `cfg`; nullptr when an allocation fails.
rlv_app *app_new(rlv_config *cfg);
void app_free(rlv_app *core);

// One pass of all work due now.
void app_service(rlv_app *core);

// Descriptors the core wants watched, in the core's order; returns the count.
int app_wanted_fds(const rlv_app *core, struct pollfd *out, int max);
// Absolute time (ms) by which the core must run again, at most now + 1000.
int64_t app_next_deadline(const rlv_app *core, int64_t now);
// True while the playback side is up (output device opened and started at
// least once; it may be at rest).
bool app_playing(const rlv_app *core);
// True while something is being played or is due to be: received audio
// prefilling or playing, or beeps in the ring or in the sound server's queue.
// Passes then come when playback needs them (app_playback_due); otherwise
// once a second (and at every captured frame while transmitting).
bool app_audio_active(const rlv_app *core);

// Raises `notice` in place of the one shown (RLV_NOTICE_NONE clears it) and
// tells the window.
void app_set_notice(rlv_app *core, const rlv_notice &notice);
void app_clear_notice(rlv_app *core);
// The talkgroup state's notify callback: a selection, lock, mute, talker or
// history change is a change the window shows (app_changed).
void on_activity(void *ctx);
void app_changed(rlv_app *core);

// The link state word: "idle", "connecting", "connected", "reconnecting", "?".
const char *app_state_word(int state);
int app_link_state(const rlv_app *core);
uint32_t app_selected_tg(const rlv_app *core);
bool app_tg_locked(const rlv_app *core);

// Formats the one-line status ("owner=... reflector=...\n"), cut to 255 bytes.
void app_status_line(const rlv_app *core, char *out, int size);
// Writes the status file when its line changed or 1000 ms have passed.
void app_write_status(rlv_app *core);
