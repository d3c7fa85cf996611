// rlv_over_store: the overs heard lately, kept as they arrived.
//
// Each over is its Opus packets (as received, not decoded) with their arrival
// times relative to its first packet, the talker's call sign, the talkgroup
// and the wall-clock time it began. The store holds the overs of the last
// RLV_OVER_KEEP_MS or RLV_OVER_KEEP_BYTES, whichever is smaller: the oldest
// over goes first. Nothing is written anywhere; the clock is the caller's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#define RLV_OVER_KEEP_MS (15 * 60 * 1000)
#define RLV_OVER_KEEP_BYTES (20u * 1024u * 1024u)

struct rlv_over_packet {
    int32_t at_ms = 0;   // arrival after the over's first packet
    uint32_t offset = 0; // into rlv_over::data
    uint16_t len = 0;
};

struct rlv_over {
    uint64_t id = 0; // counts up from 1, never reused
    uint32_t tg = 0;
    char call[32] = "";   // as received
    char base[32] = "";   // upper-cased, cut before the first '-'
    int64_t wall_ms = 0;  // wall-clock start (ms since 1970)
    int64_t start_ms = 0; // the caller's clock at the first packet
    int64_t last_ms = 0;  // ... and at the newest
    bool open = false;    // still arriving
    std::vector<uint8_t> data;
    std::vector<rlv_over_packet> packets;
};

struct rlv_over_store {
    std::deque<rlv_over> overs; // oldest first
    size_t bytes = 0;           // what the overs take, bookkeeping included
    uint64_t next_id = 1;
    int64_t keep_ms = RLV_OVER_KEEP_MS;
    size_t keep_bytes = RLV_OVER_KEEP_BYTES;
    uint64_t dropped = 0; // overs dropped for age or size
};

// Starts a new over (closing one still open). `base` may be empty.
rlv_over &over_store_begin(rlv_over_store *st, uint32_t tg, const char *call, const char *base,
                           int64_t now_ms, int64_t wall_ms);
// One packet of the open over (ignored when none is open or n is out of
// 1..1276); the store is then brought within its bounds.
void over_store_add(rlv_over_store *st, const uint8_t *payload, int n, int64_t now_ms);
// The open over is complete (an over without packets is dropped).
void over_store_end(rlv_over_store *st);
// The open over, or nullptr.
rlv_over *over_store_open(rlv_over_store *st);
// Drops overs older than keep_ms (by their newest packet) and the oldest
// ones while the store is over keep_bytes. An open over outliving the bounds
// loses its oldest packets instead (5 s more than it must, so that it is not
// cut at every packet).
void over_store_prune(rlv_over_store *st, int64_t now_ms);
// The newest over with packets, of `base` when it is not empty (compared
// as upper-cased base call signs); nullptr when there is none.
const rlv_over *over_store_last(const rlv_over_store *st, const char *base);
// The over with `id`, or nullptr.
const rlv_over *over_store_find(const rlv_over_store *st, uint64_t id);
// The over's length in ms: its last packet's arrival plus one frame.
int64_t over_length_ms(const rlv_over &o);
