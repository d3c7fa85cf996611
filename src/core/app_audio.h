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
// The banner while no sound server answers (the core runs on without sound).
#define RLV_NO_SOUND_SERVER_NOTICE                                                                 \
    "No sound: no sound server (PulseAudio or PipeWire) is running. Waiting for one to start."
void audio_close_output(rlv_app *core);
int audio_open_input(rlv_app *core);
void audio_close_input(rlv_app *core);

// Device changes (the preferences dialog): close, store the new name
// ("default" for an empty choice), reopen, log, notify the window.
void app_set_input_device(rlv_app *core, const char *name);
void app_set_output_device(rlv_app *core, const char *name);

// Received audio, called by the link: one Opus payload of a UDP audio
// datagram with the number of packets lost just before it...
void on_audio_frame(rlv_app *core, const uint8_t *payload, int n, int lost_before);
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
// While the datagrams ride and the sound server holds more than
// RLV_BATCH_FLOOR_MS of the over, they need not wake the core one by one
// either: they wait in the socket and the pass that comes when the server
// is down to the floor (RLV_BATCH_MAX_MS at the latest) takes them all. The
// latency stays what the jitter buffer makes it, since what waits in the
// socket was going to wait in the server; the server never holds less than
// the floor at such a pass, and below floor + RLV_BATCH_MIN_MS every
// datagram wakes the core again (a wait shorter than the datagrams' 20 ms
// pace would only add passes), as it always does with a jitter buffer
// shorter than that. Returns the time of that pass, or 0 when
// the datagrams are watched.
int64_t app_audio_batch_deadline(const rlv_app *core, int64_t now);
#define RLV_BATCH_FLOOR_MS 40
#define RLV_BATCH_MIN_MS 25
#define RLV_BATCH_MAX_MS 40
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

// Logs the "audio: ..." statistics line while playback runs.
void app_log_audio_stats(rlv_app *core);
