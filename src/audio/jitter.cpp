#include "audio/jitter.h"

#include "audio/time_scale.h"
#include "base/clock.h"
#include "base/log.h"

#include <algorithm>
#include <new>

namespace {

constexpr int kFrameMs = 20;
// Frames concealed in a row before the buffer counts as run dry.
constexpr int kMaxConcealRun = 3;
// A hole this many frames wide is not concealed frame by frame: playback
// goes on with the next packet there is.
constexpr int kMaxConcealGap = 8;
// The target falls by this much (ms) after every kFallEveryMs without a
// reason to keep it; it rises at once.
constexpr int kFallStepMs = 10;
constexpr int64_t kFallEveryMs = 1000;
// The server's share rises by a frame whenever it ran dry during an over,
// and falls back by 10 ms every 20 s.
constexpr int64_t kServerFallEveryMs = 20000;
// The delay is given back when the packets buffered stay this far above the
// target, and taken when they stay this far below.
constexpr float kGiveBackMs = 20.0f;
constexpr float kTakeMs = 15.0f;
// The quantile of lateness the target covers.
constexpr float kQuantile = 0.95f;
// A quiet frame (about -45 dBFS) may be left out whole.
constexpr float kPauseRms = 180.0f;

int clamp_int(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

int32_t seq_diff(uint32_t a, uint32_t b) {
    return (int32_t)(a - b);
}

void gate_set(rlv_jitter *j, int open) {
    if (j->device) j->device->gate.store(open, std::memory_order_release);
}

rlv_jitter_slot *slot_of(rlv_jitter *j, uint32_t seq) {
    return &j->store[seq % RLV_JITTER_SLOTS];
}

// The kept packet `seq`, or nullptr.
rlv_jitter_slot *kept(rlv_jitter *j, uint32_t seq) {
    rlv_jitter_slot *s = slot_of(j, seq);
    return s->len >= 0 && s->seq == seq ? s : nullptr;
}

void clear_slots(rlv_jitter *j) {
    if (!j->store) return;
    for (int i = 0; i < RLV_JITTER_SLOTS; i++)
        j->store[i].len = -1;
    j->have_next = false;
    j->played_any = false;
    j->concealed_run = 0;
    j->level_ms = 0;
}

bool any_kept(const rlv_jitter *j) {
    return j->have_next && seq_diff(j->highest_seq, j->next_seq) >= 0;
}

// What the packets remembered ask for: their lateness quantile, or the
// second-highest lateness when a spike stands out above it (a network that
// holds packets back now and then does so again: one such spike, and the
// next is waited for).
int lateness_needed(const rlv_jitter *j) {
    if (j->late_count == 0) return 0;
    uint16_t sorted[RLV_JITTER_HISTORY];
    std::copy(j->late_hist, j->late_hist + j->late_count, sorted);
    const int k = std::min(j->late_count - 1, (int)(kQuantile * (float)j->late_count));
    std::nth_element(sorted, sorted + k, sorted + j->late_count);
    int q = sorted[k];
    if (j->late_count >= 2) {
        std::nth_element(sorted, sorted + j->late_count - 2, sorted + j->late_count);
        q = std::max<int>(q, sorted[j->late_count - 2]);
    }
    return q;
}

// Every packet's arrival adds to the picture of the network's jitter.
void note_arrival(rlv_jitter *j, uint32_t seq, int64_t now) {
    if (!j->have_base) {
        j->have_base = true;
        j->base_seq = seq;
        j->base_ms = now;
        j->min_transit = 0;
        j->over_count = 0;
    }
    const int64_t transit = (now - j->base_ms) - (int64_t)seq_diff(seq, j->base_seq) * kFrameMs;
    if (transit < j->min_transit) {
        // Earlier than any of this over so far: those were that much later.
        const int64_t shift = j->min_transit - transit;
        for (int i = 1; i <= j->over_count; i++) {
            uint16_t &v = j->late_hist[(j->late_pos - i + RLV_JITTER_HISTORY) % RLV_JITTER_HISTORY];
            v = (uint16_t)std::min<int64_t>(v + shift, 5000);
        }
        j->min_transit = transit;
    }
    const int64_t lateness = std::min<int64_t>(transit - j->min_transit, 5000);
    j->late_hist[j->late_pos] = (uint16_t)lateness;
    j->late_pos = (j->late_pos + 1) % RLV_JITTER_HISTORY;
    if (j->late_count < RLV_JITTER_HISTORY) j->late_count++;
    if (j->over_count < RLV_JITTER_HISTORY) j->over_count++;
    j->jitter_ms = lateness_needed(j);
    // Rise at once; falling is left to jitter_step.
    const int want = clamp_int(j->jitter_ms, RLV_JITTER_MIN_TARGET_MS, RLV_JITTER_MAX_TARGET_MS);
    if (want > j->target_ms) {
        j->target_ms = want;
        j->target_fall_ms = now + kFallEveryMs;
    }
}

// Moves past a hole to the first packet kept.
void skip_to_first_kept(rlv_jitter *j) {
    uint32_t seq = j->next_seq;
    while (!kept(j, seq) && seq_diff(j->highest_seq, seq) > 0)
        seq++;
    j->next_seq = seq;
    j->concealed_run = 0;
}

void start_playing(rlv_jitter *j, const char *why) {
    j->state = RLV_JITTER_PLAYING;
    j->concealed_run = 0;
    j->level_ms = (float)j->target_ms;
    gate_set(j, 1);
    log_debug("jitter: %s, %u ms of packets, target %d ms", why, jitter_packets_ms(j),
              j->target_ms);
}

// Writes one decoded frame, scaled in time when the delay should move.
void emit(rlv_jitter *j, int16_t *pcm, int n, bool may_scale) {
    if (n <= 0) return;
    j->played_any = true;
    // What waits beyond the sound server's share: the packets' delay.
    const float level = (float)jitter_buffered_ms(j) - (float)j->server_ms;
    j->level_ms += (level - j->level_ms) * 0.125f;
    // Only while the over goes on (its end plays as it comes) and the sound
    // server plays it (a stream still being set up is no delay to give back).
    if (may_scale && j->last_packet_ms != 0 && n >= 2 * kTimeScaleMaxLag &&
        (!j->device || !audio_device_present(j->device) || audio_device_queued(j->device) > 0)) {
        const float over = j->level_ms - (float)j->target_ms;
        if (over > kGiveBackMs && level > (float)j->target_ms + kFrameMs) {
            if (time_scale_rms(pcm, n) < kPauseRms) {
                // A pause: leave the frame out.
                j->pause_skipped++;
                j->level_ms -= (float)n / 16.0f;
                return;
            }
            int16_t out[RLV_MAX_DECODE_SAMPLES];
            const int m = time_scale_shorten(pcm, n, out);
            if (m < n) {
                j->accelerated++;
                j->level_ms -= (float)(n - m) / 16.0f;
                apply_volume(j, out, m);
                return;
            }
        } else if (over < -kTakeMs) {
            int16_t out[RLV_MAX_DECODE_SAMPLES + kTimeScaleMaxLag];
            const int m = time_scale_lengthen(pcm, n, out);
            if (m > n) {
                j->expanded++;
                j->level_ms += (float)(m - n) / 16.0f;
                apply_volume(j, out, m);
                return;
            }
        }
    }
    apply_volume(j, pcm, n);
}

// Plays one frame's worth: the next packet, its FEC copy in the packet after
// it, or a concealed frame. Returns false when nothing was due.
bool play_one(rlv_jitter *j) {
    if (!any_kept(j)) return false;
    int16_t pcm[RLV_MAX_DECODE_SAMPLES];
    // Datagrams that carried no audio take no time.
    for (rlv_jitter_slot *s = kept(j, j->next_seq); s && s->len == 0; s = kept(j, j->next_seq)) {
        s->len = -1;
        j->next_seq++;
        if (!any_kept(j)) return false;
    }
    if (rlv_jitter_slot *s = kept(j, j->next_seq)) {
        const int got = codec_decode(j->codec, s->data, s->len, pcm, RLV_MAX_DECODE_SAMPLES);
        s->len = -1;
        j->next_seq++;
        j->concealed_run = 0;
        if (got <= 0) return true; // undecodable: dropped, not counted
        j->frames++;
        j->frame_samples = got;
        emit(j, pcm, got, true);
        return true;
    }
    // The next packet is missing. Far behind the newest, skip the hole.
    if (seq_diff(j->highest_seq, j->next_seq) > kMaxConcealGap) {
        skip_to_first_kept(j);
        return play_one(j);
    }
    rlv_jitter_slot *after = kept(j, j->next_seq + 1);
    int got = 0;
    if (after && after->len > 0) {
        got = codec_decode_fec(j->codec, after->data, after->len, pcm, j->frame_samples);
        if (got > 0) j->recovered++;
    }
    if (got <= 0) {
        got = codec_decode(j->codec, nullptr, 0, pcm, j->frame_samples);
        if (got > 0) j->concealed++;
    }
    j->next_seq++;
    j->concealed_run++;
    if (got > 0) emit(j, pcm, got, false);
    return true;
}

} // namespace

void jitter_init(rlv_jitter *j, rlv_ring *ring, rlv_codec *codec, rlv_audio_dev *device,
                 int jitter_ms, int volume_pct) {
    rlv_jitter_slot *kept_store = j->store;
    *j = rlv_jitter{};
    j->store = kept_store ? kept_store : new (std::nothrow) rlv_jitter_slot[RLV_JITTER_SLOTS];
    clear_slots(j);
    j->ring = ring;
    j->codec = codec;
    j->device = device;
    j->start_ms = clamp_int(jitter_ms / 2, RLV_JITTER_MIN_TARGET_MS, RLV_JITTER_MAX_TARGET_MS);
    j->target_ms = j->start_ms;
    j->volume = clamp_int(volume_pct, 0, 200);
    if (device) j->server_underruns_seen = device->underruns.load(std::memory_order_relaxed);
}

void jitter_free(rlv_jitter *j) {
    delete[] j->store;
    j->store = nullptr;
}

uint32_t jitter_packets_ms(const rlv_jitter *j) {
    if (!any_kept(j)) return 0;
    return (uint32_t)(seq_diff(j->highest_seq, j->next_seq) + 1) * kFrameMs;
}

int jitter_delay_ms(const rlv_jitter *j) {
    return j->target_ms + j->server_ms;
}

uint32_t jitter_server_samples(const rlv_jitter *j) {
    return (uint32_t)j->server_ms * 16;
}

uint32_t jitter_buffered(const rlv_jitter *j) {
    if (!j->ring) return 0;
    // Read the consumer's counter first: a request the callback takes after
    // this makes the figure too high for a moment, never too low.
    uint32_t r = j->ring->read_count.load(std::memory_order_acquire);
    uint32_t w = j->ring->write_count.load(std::memory_order_relaxed);
    uint32_t b = w - r;
    if (j->device) {
        if (j->device->flush_request.load(std::memory_order_acquire)) {
            uint32_t mark = j->device->flush_mark.load(std::memory_order_relaxed);
            if (mark - r <= b) b = w - mark;
        }
        uint32_t skip = j->device->skip_request.load(std::memory_order_acquire);
        b = skip >= b ? 0 : b - skip;
        // What the sound server holds still has to play.
        b += audio_device_queued(j->device);
    }
    return b + jitter_packets_ms(j) * 16;
}

uint32_t jitter_buffered_ms(const rlv_jitter *j) {
    return (uint32_t)((uint64_t)jitter_buffered(j) * 1000 / 16000);
}

void jitter_insert(rlv_jitter *j, uint32_t seq, const uint8_t *payload, int n, int64_t now) {
    if (!j->ring || !j->codec || !j->store) return;
    if (!payload || n <= 0 || n > RLV_JITTER_MAX_PAYLOAD) return;
    if (j->have_next && seq_diff(seq, j->next_seq) < 0) {
        if (j->played_any || seq_diff(j->highest_seq, seq) >= RLV_JITTER_SLOTS) {
            j->late++; // its frame was played (or concealed) already
            note_arrival(j, seq, now);
            return;
        }
        // The over's first packet was overtaken: nothing has played yet.
        j->next_seq = seq;
    }
    if (j->have_next && seq_diff(seq, j->next_seq) >= RLV_JITTER_SLOTS) {
        // Far ahead of what plays: the buffer cannot hold both. Keep the
        // news: start again from here.
        clear_slots(j);
    }
    rlv_jitter_slot *s = slot_of(j, seq);
    if (s->len >= 0 && s->seq == seq) {
        j->duplicates++;
        return;
    }
    s->seq = seq;
    s->len = (int16_t)n;
    std::copy(payload, payload + n, s->data);
    if (!j->have_next) {
        j->have_next = true;
        j->next_seq = seq;
        j->highest_seq = seq;
    } else if (seq_diff(seq, j->highest_seq) > 0) {
        j->highest_seq = seq;
    }
    note_arrival(j, seq, now);
    j->last_packet_ms = now;
    if (j->state == RLV_JITTER_IDLE) {
        j->state = RLV_JITTER_PREFILL;
        log_debug("jitter: prefilling %d ms", j->target_ms + j->server_ms);
    }
}

void jitter_insert_filler(rlv_jitter *j, uint32_t seq) {
    if (!j->store || !j->have_next || seq_diff(seq, j->next_seq) < 0 ||
        seq_diff(seq, j->next_seq) >= RLV_JITTER_SLOTS)
        return;
    rlv_jitter_slot *s = slot_of(j, seq);
    if (s->len >= 0 && s->seq == seq) return;
    s->seq = seq;
    s->len = 0;
    if (seq_diff(seq, j->highest_seq) > 0) j->highest_seq = seq;
}

uint32_t jitter_refill(rlv_jitter *j, uint32_t want) {
    if (j->state != RLV_JITTER_PLAYING || !j->ring) return 0;
    const uint32_t before = ring_buffered(j->ring);
    while (ring_buffered(j->ring) < want) {
        if (any_kept(j)) {
            // After concealing as long as it should, playback goes on with
            // the next packet there is.
            if (j->concealed_run >= kMaxConcealRun) skip_to_first_kept(j);
            if (!play_one(j)) break;
            continue;
        }
        // Nothing here yet. While the over goes on and the server is about
        // to run dry, a frame is made up to bridge a lost or late packet.
        const uint32_t held = j->device ? audio_device_queued(j->device) : 0;
        if (j->last_packet_ms == 0 || j->concealed_run >= kMaxConcealRun ||
            held + ring_buffered(j->ring) >= (uint32_t)j->frame_samples)
            break;
        int16_t pcm[RLV_MAX_DECODE_SAMPLES];
        const int got = codec_decode(j->codec, nullptr, 0, pcm, j->frame_samples);
        j->next_seq++;
        j->concealed_run++;
        if (got <= 0) break;
        j->concealed++;
        emit(j, pcm, got, false);
    }
    return ring_buffered(j->ring) - before;
}

void jitter_step(rlv_jitter *j, int64_t now) {
    if (!j->ring) return;
    const bool sender_recent =
        j->last_packet_ms != 0 && now - j->last_packet_ms <= RLV_SENDER_PAUSE_MS;
    // The server's share: a frame more each time it ran dry mid-over, and
    // back down slowly while it does not.
    const uint64_t ran_dry = j->device ? j->device->underruns.load(std::memory_order_relaxed) : 0;
    if (ran_dry != j->server_underruns_seen) {
        if (j->state == RLV_JITTER_PLAYING && sender_recent &&
            j->server_ms < RLV_SERVER_HOLD_MAX_MS) {
            j->server_ms = std::min(j->server_ms + kFrameMs, RLV_SERVER_HOLD_MAX_MS);
            log_debug("jitter: the sound server ran dry, it holds %d ms now", j->server_ms);
        }
        j->server_underruns_seen = ran_dry;
        j->server_fall_ms = now + kServerFallEveryMs;
    } else if (j->server_fall_ms == 0) {
        j->server_fall_ms = now + kServerFallEveryMs;
    } else if (j->server_ms > RLV_SERVER_HOLD_MIN_MS && now >= j->server_fall_ms) {
        j->server_ms = std::max(j->server_ms - 10, RLV_SERVER_HOLD_MIN_MS);
        j->server_fall_ms = now + kServerFallEveryMs;
    }
    // The target falls slowly towards what the network needs now.
    if (j->target_fall_ms == 0) j->target_fall_ms = now + kFallEveryMs;
    if (now >= j->target_fall_ms) {
        const int want =
            clamp_int(j->jitter_ms, RLV_JITTER_MIN_TARGET_MS, RLV_JITTER_MAX_TARGET_MS);
        if (j->target_ms > want) j->target_ms = std::max(want, j->target_ms - kFallStepMs);
        j->target_fall_ms = now + kFallEveryMs;
    }
    switch (j->state) {
    case RLV_JITTER_PREFILL:
        if (jitter_packets_ms(j) >= (uint32_t)(j->target_ms + j->server_ms)) {
            start_playing(j, "playing");
        } else if (j->last_packet_ms != 0 && !sender_recent) {
            start_playing(j, "sender paused, playing what we have");
        }
        break;
    case RLV_JITTER_PLAYING: {
        const uint32_t held = j->device ? audio_device_queued(j->device) : 0;
        if (!any_kept(j) && ring_buffered(j->ring) == 0 && held == 0) {
            gate_set(j, 0);
            if (sender_recent) {
                j->state = RLV_JITTER_PREFILL;
                j->underruns++;
                log_debug("jitter: underrun, refilling");
            } else {
                j->state = RLV_JITTER_IDLE;
                j->have_base = false; // the next over is timed on its own
                clear_slots(j);
            }
        }
        break;
    }
    default:
        break;
    }
}

void jitter_play_out(rlv_jitter *j) {
    j->last_packet_ms = 0;
    if (j->state == RLV_JITTER_PREFILL) j->state = RLV_JITTER_PLAYING;
    if (j->state == RLV_JITTER_PLAYING) gate_set(j, 1);
}

void jitter_reset(rlv_jitter *j) {
    if (j->ring) {
        uint32_t w = j->ring->write_count.load(std::memory_order_relaxed);
        if (j->device) {
            j->device->gate.store(0, std::memory_order_release);
            // Discard up to the current write position only: whatever is
            // written after the reset (a new over, a beep) must survive even
            // when the callback has not run in between.
            j->device->flush_mark.store(w, std::memory_order_relaxed);
            j->device->flush_request.store(1, std::memory_order_release);
        } else {
            ring_discard_to(j->ring, w);
        }
    }
    clear_slots(j);
    j->state = RLV_JITTER_IDLE;
    j->last_packet_ms = 0;
    j->have_base = false;
    codec_reset(j->codec);
}

uint32_t jitter_trim_tail(rlv_jitter *j, int ms) {
    if (!j->ring || ms <= 0) return 0;
    uint32_t n = (uint32_t)ms * 16;
    // The ring's audio is the oldest that can still go, then whole packets.
    uint32_t r = ring_buffered(j->ring);
    if (j->device) {
        const uint32_t skip = j->device->skip_request.load(std::memory_order_acquire);
        r = skip >= r ? 0 : r - skip;
    }
    const uint32_t from_ring = std::min(n, r);
    if (from_ring) {
        if (j->device)
            j->device->skip_request.fetch_add(from_ring, std::memory_order_acq_rel);
        else
            ring_skip(j->ring, from_ring);
    }
    uint32_t done = from_ring;
    while (done + (uint32_t)j->frame_samples <= n && any_kept(j)) {
        if (rlv_jitter_slot *s = kept(j, j->next_seq)) s->len = -1;
        j->next_seq++;
        done += (uint32_t)j->frame_samples;
    }
    j->dropped += done;
    return done;
}
