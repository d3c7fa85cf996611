// An over kept in memory (audio/over_store.h) as an Ogg Opus file: the Opus
// packets as they came, in an Ogg container made by libogg, with the
// OpusHead and OpusTags headers of RFC 7845 and granule positions at 48 kHz.
// Nothing is decoded or encoded again.
#pragma once
#include "audio/over_store.h"

// The pre-skip written into OpusHead: the Opus encoder's look-ahead at
// 16 kHz (104 samples) in 48 kHz samples.
#define RLV_OVER_PRE_SKIP 312

// Writes `o` to the open descriptor `fd`; 0 on success, -1 when the over has
// no packets, a packet is not Opus, or a write failed (errno kept).
int over_write_ogg_opus(const rlv_over &o, int fd);
