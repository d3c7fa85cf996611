// Measures what the encoder's expected-loss hint buys a listener (not a test:
// prints figures). Speech (raw s16le 16 kHz mono, e.g. synthesised sentences)
// is encoded with the transmit settings and each hint, random packets are
// lost, and the receive side rebuilds a lost packet from the next packet's
// FEC when that came, else conceals it. The figure is the log-spectral
// distance (dB, lower is better) between what was sent and what is heard,
// over the 20 ms frames that hold speech, averaged over five loss patterns.
// The hint costs the clean stream bits: compare its row at 0 % loss.
//
// Usage: measure_fec_hint SPEECH.raw
#include "audio/codec.h"
#include "tests/audio/audio_test_util.h"

#include <cmath>
#include <cstdio>
#include <opus.h>
#include <random>
#include <vector>

namespace {

// The decoder's output runs this many samples behind its input at 16 kHz.
constexpr int kCodecDelay = 104;

double log_spectral_distance(const int16_t *a, const int16_t *b, int n) {
    double sum = 0;
    int bins = 0;
    for (int k = 2; k < n / 2; k += 4) {
        double ra = 0, ia = 0, rb = 0, ib = 0;
        for (int i = 0; i < n; i++) {
            const double w = 2 * M_PI * k * i / n;
            ra += a[i] * cos(w);
            ia += a[i] * sin(w);
            rb += b[i] * cos(w);
            ib += b[i] * sin(w);
        }
        const double pa = 10 * log10(ra * ra + ia * ia + 1e3);
        const double pb = 10 * log10(rb * rb + ib * ib + 1e3);
        sum += (pa - pb) * (pa - pb);
        bins++;
    }
    return sqrt(sum / bins);
}

double heard_distance(const std::vector<int16_t> &speech, int hint, double loss, unsigned seed) {
    const int frames = (int)speech.size() / RLV_FRAME_SAMPLES;
    rlv_codec *tx = codec_new(), *rx = codec_new();
    opus_encoder_ctl(tx->encoder, OPUS_SET_INBAND_FEC(hint > 0));
    opus_encoder_ctl(tx->encoder, OPUS_SET_PACKET_LOSS_PERC(hint));
    std::vector<std::vector<uint8_t>> packets;
    for (int f = 0; f < frames; f++) {
        uint8_t out[RLV_MAX_PACKET_BYTES];
        const int n = codec_encode(tx, &speech[(size_t)f * RLV_FRAME_SAMPLES], out, sizeof out);
        packets.emplace_back(out, out + (n > 0 ? n : 0));
    }
    std::mt19937 rng(seed);
    std::vector<bool> lost(frames);
    for (int f = 0; f < frames; f++)
        lost[f] = std::uniform_real_distribution<>(0, 1)(rng) < loss;
    std::vector<int16_t> heard((size_t)frames * RLV_FRAME_SAMPLES + kCodecDelay);
    for (int f = 0; f < frames; f++) {
        int16_t *out = &heard[(size_t)f * RLV_FRAME_SAMPLES];
        if (!lost[f])
            codec_decode(rx, packets[f].data(), (int)packets[f].size(), out, RLV_FRAME_SAMPLES);
        else if (f + 1 < frames && !lost[f + 1])
            codec_decode_fec(rx, packets[f + 1].data(), (int)packets[f + 1].size(), out,
                             RLV_FRAME_SAMPLES);
        else
            codec_decode(rx, nullptr, 0, out, RLV_FRAME_SAMPLES);
    }
    codec_free(tx);
    codec_free(rx);
    double sum = 0;
    int counted = 0;
    for (int f = 1; f + 1 < frames; f++) {
        const size_t at = (size_t)f * RLV_FRAME_SAMPLES;
        if (rms(speech, at, at + RLV_FRAME_SAMPLES) < 300) continue; // a pause
        sum += log_spectral_distance(&speech[at], &heard[at + kCodecDelay], RLV_FRAME_SAMPLES);
        counted++;
    }
    return counted ? sum / counted : 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SPEECH.raw (s16le, 16 kHz, mono)\n", argv[0]);
        return 2;
    }
    const std::vector<int16_t> speech = read_raw_s16(argv[1]);
    if (speech.size() < 50 * RLV_FRAME_SAMPLES) {
        std::fprintf(stderr, "%s: less than a second of speech\n", argv[1]);
        return 1;
    }
    std::printf("hint | heard at 0 %% loss | 10 %% | 20 %% (log-spectral distance, dB)\n");
    for (int hint : {0, 3, 5, 7, 10, 20}) {
        std::printf("%4d", hint);
        for (double loss : {0.0, 0.1, 0.2}) {
            double sum = 0;
            for (unsigned seed = 1; seed <= 5; seed++)
                sum += heard_distance(speech, hint, loss, seed);
            std::printf(" | %5.2f", sum / 5);
        }
        std::printf("\n");
    }
    return 0;
}
