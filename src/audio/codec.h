// rlv_codec: one Opus decoder and one Opus encoder at 16000 Hz mono, plus the
// state of the transmit processing chain. The receive side uses the decoder
// half, the transmit side the encoder half and the processing state.
#pragma once
#include <cstdint>

struct OpusDecoder;
struct OpusEncoder;
struct rlv_txchain;

#define RLV_RATE_HZ 16000
#define RLV_FRAME_SAMPLES 320       // 20 ms
#define RLV_MAX_DECODE_SAMPLES 1280 // the longest packet accepted, 80 ms
#define RLV_MAX_PACKET_BYTES 400

struct rlv_codec {
    OpusDecoder *decoder = nullptr;
    OpusEncoder *encoder = nullptr;
    int agc_on = 0;
    float agc_target = 9830.1f; // 0.3 x 32767
    float agc_gain = 1.0f;
    float agc_envelope = 0.0f;
    float hp_x_prev = 0.0f; // high-pass filter memory: previous input
    float hp_y_prev = 0.0f; // and previous (unclamped) output
    // The transmit chain (tx_chain.h); only a transmitting codec has one.
    rlv_txchain *chain = nullptr;
    int ns_level = 1; // rlv_ns_level
};

// Creates decoder and encoder (20 kbit/s voice, complexity 10, in-band FEC,
// 5 % expected loss, no DTX). nullptr after logging the reason.
rlv_codec *codec_new();
void codec_free(rlv_codec *codec);
// Gives the codec the transmit chain (noise suppression, speech-gated gain,
// limiter). 0, or -1 after logging the reason.
int codec_enable_chain(rlv_codec *codec);

// Resets both Opus states and the processing state (AGC gain 1.0, envelope
// and high-pass memory cleared).
void codec_reset(rlv_codec *codec);

// Decodes one packet into at most `max` samples; a null or empty packet asks
// the decoder to conceal `max` samples. Returns the sample count, or a
// negative Opus error.
int codec_decode(rlv_codec *codec, const uint8_t *packet, int bytes, int16_t *out, int max);

// Rebuilds the packet before `packet` from the copy of it that Opus's in-band
// FEC carries in `packet` (`samples` long; concealed when there is none).
// Returns the sample count, or a negative Opus error.
int codec_decode_fec(rlv_codec *codec, const uint8_t *packet, int bytes, int16_t *out, int samples);

// Encodes one 320-sample frame into at most `max` bytes. Returns the packet
// length, or a negative Opus error.
int codec_encode(rlv_codec *codec, const int16_t *frame, uint8_t *out, int max);
