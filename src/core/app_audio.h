// The core's audio: opening and closing the receive (output) and transmit
// (input) sides, device changes, the received-audio entry points the link
// calls, beeps, volume and mute, and the audio statistics line.
#pragma once
#include <cstdint>

struct rlv_app;

// Side-wide sequences. audio_open_output returns 0 when playback runs,
// audio_open_input 0 when the input is open; failures are logged and leave
// the side down (the core keeps working without sound).
int audio_open_output(rlv_app *core);
void audio_close_output(rlv_app *core);
int audio_open_input(rlv_app *core);
void audio_close_input(rlv_app *core);

// Start-up: brings the sound system up without waiting for the sound server;
// both sides open in the service pass that finds it answering (as when a
// server starts later). A server that has not answered within
// RLV_SOUND_SERVER_WAIT_MS is reported as missing.
void app_audio_start(rlv_app *core);
#define RLV_SOUND_SERVER_WAIT_MS 3000

// Device changes (the preferences dialog): store the new name ("default"
// for an empty choice) and move only that side's device to it, without
// waiting for the sound server (a resting device opens when it is next
// due); log, notify the window.
void app_set_input_device(rlv_app *core, const char *name);
void app_set_output_device(rlv_app *core, const char *name);

// Received audio, called by the link: one Opus payload of a UDP audio
// datagram with its sequence number, a datagram without audio that took a
// number in the middle of an over...
void on_audio_frame(rlv_app *core, const uint8_t *payload, int n, uint32_t seq, int64_t arrival_ms);
void on_audio_filler(rlv_app *core, uint32_t seq);
// ...and the end of an over (UDP end-of-over, TalkerStop): play out the rest.
void on_talker_end_audio(rlv_app *core);

// Receive state machine, once per service pass while playback runs.
void jitter_step(rlv_app *core, int64_t now);
// Back to idle with the ring flushed: link state changes, talkgroup changes.
void jitter_reset(rlv_app *core);
// Drops up to `ms` of buffered audio, the oldest first (the talkgroup
// state's tail trim at the end of an over); returns the samples dropped.
uint32_t jitter_trim_tail(rlv_app *core, int ms);

// The output device after a stretch of silence: at rest (closed) once
// nothing has been due to play for RLV_PLAYBACK_REST_MS; service pass step.
void app_playback_rest_step(rlv_app *core, int64_t now);
// Hands what is due to play to the sound server (a backend that pulls from
// the ring on its own thread needs nothing); service pass step.
void app_playback_pump(rlv_app *core);
// While audio plays: by when the pass must run again (every 20 ms when the
// sound system pulls from the ring). Received packets wake the core
// themselves; with the sound server holding the playout the pass must only
// come when its queue has room for what waits in the ring, when it runs dry,
// or when a paused sender is given up on.
int64_t app_playback_due(const rlv_app *core, int64_t now);
// Something is due to play: the output device runs again if it rests.
void app_playback_wake(rlv_app *core);
// While an over arrives, its datagrams wake the core every 20 ms, and the
// sound server's messages about the playing stream (its requests for more,
// the blocks it has played; about 30 a second) can wait for that wake-up
// instead of making their own: true while the over plays, its last datagram
// came less than RLV_RIDE_GAP_MS ago and the microphone is closed. The server's descriptors are
// then not watched (app_wanted_fds), each pass reads them, and a pass comes RLV_RIDE_GAP_MS after
// the last datagram at the latest.
bool app_audio_rides_datagrams(const rlv_app *core, int64_t now);
#define RLV_RIDE_GAP_MS 30
// While they ride and the sound server holds more than RLV_BATCH_FLOOR_MS +
// 10 ms of the over, the datagrams need not wake the core one by one either:
// they wait in the socket, where the kernel stamps each with its arrival
// time, and the pass that comes when the server is down to the floor reads
// them all before it decodes. The UDP socket is then not watched
// (app_wanted_fds). What waits in the socket was going to wait in the packet
// buffer, so the delay stays what the buffer makes it; and the server holds
// at least the floor at every pass, as it did when each datagram brought
// one (it has already taken part of what it holds to play).
bool app_audio_datagrams_wait(const rlv_app *core, int64_t now);
#define RLV_BATCH_FLOOR_MS 40
#define RLV_PLAYBACK_REST_MS 2000

// Beeps into the playback ring (only while playback runs).
void app_beep(rlv_app *core, int count);
// Two beeps at a hearable volume, played at once.
void app_test_tone(rlv_app *core);
// Output volume 0..100 (unmutes).
void app_set_volume(rlv_app *core, int percent);
// Noise suppression of the transmit chain: 0 off, 1 moderate, 2 strong (other
// values are ignored). Takes effect at once, also within a transmission.
void app_set_noise_suppression(rlv_app *core, int level);
int noise_suppression_parse(const char *word); // "off", "moderate", "strong"; -1
const char *noise_suppression_word(int level);
void app_toggle_output_mute(rlv_app *core);

// How well audio arrives now: loss over the last seconds, the jitter buffer's
// measure of the network and the delay it plays with, and a word for it.
enum rlv_reception_quality {
    RLV_RECEPTION_GOOD = 0,
    RLV_RECEPTION_FAIR = 1,
    RLV_RECEPTION_POOR = 2
};
struct rlv_reception {
    double loss_pct = 0; // recent
    uint64_t late = 0, reordered = 0, duplicated = 0, recovered = 0, concealed = 0;
    int jitter_ms = 0, delay_ms = 0;
    rlv_reception_quality quality = RLV_RECEPTION_GOOD;
};
rlv_reception app_reception(const rlv_app *core);
// "good", "fair" or "poor".
const char *app_reception_word(rlv_reception_quality q);

// Logs the "audio: ..." statistics line while playback runs.
void app_log_audio_stats(rlv_app *core);
