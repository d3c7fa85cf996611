// rlv_jitter: the receive side between the network and the sound server.
//
// Received Opus packets are kept by their sequence number, so a datagram that
// overtook another, or came twice, costs nothing. They are decoded only when
// the sound server needs more (the device's refill hook): a packet that is
// missing then is rebuilt from the in-band FEC of the one after it when that
// one is already here, and concealed otherwise.
//
// How long a packet waits is the playout delay: a target taken from the
// measured arrival jitter (a high quantile of recent packets' lateness),
// rising at once when packets come later and falling slowly when they stop
// doing so. The delay moves towards its target during an over by time-scaling
// the speech (one pitch period taken out of a frame, or repeated) and by
// shortening pauses, never by cutting words; an over that starts ends as late
// as it started.
//
// The decoded audio passes the output volume into the playback ring, which
// the sound server is fed from; beeps are written there directly.
#pragma once
#include "audio/audio_device.h"
#include "audio/codec.h"
#include "audio/ring.h"

#include <cstdint>

enum rlv_jitter_state { RLV_JITTER_IDLE = 0, RLV_JITTER_PREFILL = 1, RLV_JITTER_PLAYING = 2 };

#define RLV_SENDER_PAUSE_MS 400
// Packets kept at most: 2.56 s of 20 ms frames, and as far as a datagram may
// be overtaken and still be played.
#define RLV_JITTER_SLOTS 128
#define RLV_JITTER_MAX_PAYLOAD 1276 // the longest Opus packet
// The delay target's bounds (ms, what waits as packets; the sound server holds
// its own share on top).
#define RLV_JITTER_MIN_TARGET_MS 0
#define RLV_JITTER_MAX_TARGET_MS 1000
// Lateness samples the target is taken from: the last 10 s of packets.
#define RLV_JITTER_HISTORY 500
// What the sound server holds of an over beyond the packets (ms): enough for
// the passes that feed it to come a little late, and for them to come every
// other frame (they come when it is down to 40 ms). It starts at the middle
// figure, is raised by a frame whenever the server ran dry, and lowered
// slowly to the first while it does not.
#define RLV_SERVER_HOLD_MIN_MS 60
#define RLV_SERVER_HOLD_MS 80
#define RLV_SERVER_HOLD_MAX_MS 120

struct rlv_jitter_slot {
    uint32_t seq = 0;
    int16_t len = -1; // -1 empty, 0 a datagram without audio (skipped), > 0 Opus bytes
    uint8_t data[RLV_JITTER_MAX_PAYLOAD];
};

struct rlv_jitter {
    rlv_ring *ring = nullptr;
    rlv_codec *codec = nullptr;
    rlv_audio_dev *device = nullptr;
    rlv_jitter_state state = RLV_JITTER_IDLE;
    int volume = 100; // percent, 0..200

    // The packets: slot seq % RLV_JITTER_SLOTS.
    rlv_jitter_slot *store = nullptr;
    bool have_next = false;
    uint32_t next_seq = 0;    // the next packet to play
    uint32_t highest_seq = 0; // the newest packet kept
    int frame_samples = 320;  // the length of the last decoded packet
    int concealed_run = 0;    // frames concealed in a row
    bool played_any = false;  // something of this over went to the ring

    // The playout delay (ms).
    int start_ms = 80;  // the target before anything was measured
    int target_ms = 80; // what the packets wait now
    int server_ms = RLV_SERVER_HOLD_MS;
    float level_ms = 0; // packets buffered, smoothed over a few frames
    int64_t target_fall_ms = 0;
    int64_t server_fall_ms = 0;
    uint64_t server_underruns_seen = 0;
    // Arrival lateness: transit = arrival - seq x 20 ms, relative to the
    // over's earliest transit.
    bool have_base = false;
    uint32_t base_seq = 0;
    int64_t base_ms = 0;
    int64_t min_transit = 0;
    uint16_t late_hist[RLV_JITTER_HISTORY] = {};
    int late_count = 0, late_pos = 0;
    int over_count = 0; // of them from this over
    int jitter_ms = 0;  // what they ask for

    uint64_t frames = 0;        // packets decoded
    uint64_t concealed = 0;     // frames concealed
    uint64_t recovered = 0;     // frames rebuilt from the next packet's FEC
    uint64_t late = 0;          // packets that came after their time
    uint64_t duplicates = 0;    // packets that came twice
    uint64_t underruns = 0;     // refills after running dry mid-over
    uint64_t dropped = 0;       // samples discarded (ring full, trimmed)
    uint64_t accelerated = 0;   // frames shortened by a pitch period
    uint64_t expanded = 0;      // frames lengthened by a pitch period
    uint64_t pause_skipped = 0; // quiet frames left out to give delay back
    int64_t last_packet_ms = 0; // 0: the sender is known to have stopped
};

// Sets up the jitter state: counters 0, idle, the packets' delay target
// starting at half of jitter_ms (up to 1000 ms: what they wait before
// anything was measured; with the sound server's share the first over plays
// about jitter_ms late, as the fixed buffer did), volume clamped to 0..200. Allocates the packet
// slots; jitter_free releases them.
void jitter_init(rlv_jitter *j, rlv_ring *ring, rlv_codec *codec, rlv_audio_dev *device,
                 int jitter_ms, int volume_pct);
void jitter_free(rlv_jitter *j);

// One received packet with its sequence number, arrived at `now` (ms).
void jitter_insert(rlv_jitter *j, uint32_t seq, const uint8_t *payload, int n, int64_t now);
// A datagram without audio took `seq`: the frame is not missing.
void jitter_insert_filler(rlv_jitter *j, uint32_t seq);

// Decodes due packets into the ring until it holds at least `want` samples
// or nothing more is due; returns the samples added. The device's refill
// hook calls it when the sound server asks for more.
uint32_t jitter_refill(rlv_jitter *j, uint32_t want);

// Scales `samples` in place by the volume, then writes them into the ring;
// what does not fit is counted as dropped.
void apply_volume(rlv_jitter *j, int16_t *samples, int n);
// The scaling alone: 100 untouched, <= 0 silence, below 100 linear, above 100
// a tanh soft clip that never exceeds +-30000.
void volume_scale(int16_t *samples, int n, int volume);

// One step of the state machine at time `now` (ms).
void jitter_step(rlv_jitter *j, int64_t now);

// The sender stopped: play whatever is buffered now.
void jitter_play_out(rlv_jitter *j);

// Back to idle: gate closed, everything written so far discarded, packets
// dropped, decoder state reset. The measured delay stays (same network).
void jitter_reset(rlv_jitter *j);

// Drops the oldest min(buffered, ms x 16) samples; returns how many.
uint32_t jitter_trim_tail(rlv_jitter *j, int ms);

// Writes `count` beeps into the ring (no volume). When the receive side is
// idle the gate opens at once so they are heard now.
void jitter_queue_beeps(rlv_jitter *j, int count);

// Samples still to play: packets kept, the ring and what the sound server
// holds.
uint32_t jitter_buffered(const rlv_jitter *j);
uint32_t jitter_buffered_ms(const rlv_jitter *j);
// Packets kept from the next to play to the newest, in ms.
uint32_t jitter_packets_ms(const rlv_jitter *j);
// The playout delay aimed at now: the packets' target and the server's share.
int jitter_delay_ms(const rlv_jitter *j);
// How much the sound server is given to hold (samples).
uint32_t jitter_server_samples(const rlv_jitter *j);
