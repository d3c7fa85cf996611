/*
 * Pairs an Opus decoder and encoder in one heap object and wraps the libopus calls on them.
 * codec_new returns both halves ready or nothing; codec_enable_chain adds the transmit chain
 * later. The two Opus states are independent, but codec_reset clears both at once, along with the
 * gain and filter memory.
 */
#include "audio/codec.h"

#include "audio/tx_chain.h"
#include "base/log.h"

#include <new>
#include <opus.h>

rlv_codec *codec_new() {
    rlv_codec *codec = new (std::nothrow) rlv_codec;
    if (!codec) return nullptr;
    int err = OPUS_OK;
    codec->decoder = opus_decoder_create(RLV_RATE_HZ, 1, &err);
    if (!codec->decoder || err != OPUS_OK) {
        log_err("cannot create the Opus decoder: %s", opus_strerror(err));
        // The pointers start out null, so codec_free destroys just the Opus states made so far.
        codec_free(codec);
        return nullptr;
    }
    codec->encoder = opus_encoder_create(RLV_RATE_HZ, 1, OPUS_APPLICATION_AUDIO, &err);
    if (!codec->encoder || err != OPUS_OK) {
        log_err("cannot create the Opus encoder: %s", opus_strerror(err));
        codec_free(codec);
        return nullptr;
    }
    opus_encoder_ctl(codec->encoder, OPUS_SET_BITRATE(20000));
    opus_encoder_ctl(codec->encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(codec->encoder, OPUS_SET_COMPLEXITY(10));
    opus_encoder_ctl(codec->encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(codec->encoder, OPUS_SET_PACKET_LOSS_PERC(5));
    opus_encoder_ctl(codec->encoder, OPUS_SET_DTX(0));
    return codec;
}

void codec_free(rlv_codec *codec) {
    if (!codec) return;
    if (codec->decoder) opus_decoder_destroy(codec->decoder);
    if (codec->encoder) opus_encoder_destroy(codec->encoder);
    txchain_free(codec->chain);
    delete codec;
}

int codec_enable_chain(rlv_codec *codec) {
    // A second call keeps the existing chain and just applies ns_level again.
    if (!codec->chain) codec->chain = txchain_new();
    if (!codec->chain) return -1;
    txchain_set_ns(codec->chain, codec->ns_level);
    return 0;
}

// Settings survive: agc_on, agc_target, ns_level and the encoder's bitrate and FEC options stay as
// they were.
void codec_reset(rlv_codec *codec) {
    if (!codec) return;
    if (codec->decoder) opus_decoder_ctl(codec->decoder, OPUS_RESET_STATE);
    if (codec->encoder) opus_encoder_ctl(codec->encoder, OPUS_RESET_STATE);
    codec->agc_gain = 1.0f;
    codec->agc_envelope = 0.0f;
    codec->hp_x_prev = 0.0f;
    codec->hp_y_prev = 0.0f;
    if (codec->chain) txchain_reset(codec->chain);
}

int codec_decode(rlv_codec *codec, const uint8_t *packet, int bytes, int16_t *out, int max) {
    // When concealing, Opus takes max as the length of the gap: it must be a multiple of 2.5 ms,
    // 40 samples here.
    if (!packet || bytes <= 0) return opus_decode(codec->decoder, nullptr, 0, out, max, 0);
    return opus_decode(codec->decoder, packet, bytes, out, max, 0);
}

// Call this before decoding the same packet normally, because the decoder's state has to advance
// in stream order.
int codec_decode_fec(rlv_codec *codec, const uint8_t *packet, int bytes, int16_t *out,
                     int samples) {
    return opus_decode(codec->decoder, packet, bytes, out, samples, 1);
}

int codec_encode(rlv_codec *codec, const int16_t *frame, uint8_t *out, int max) {
    return opus_encode(codec->encoder, frame, RLV_FRAME_SAMPLES, out, max);
}
