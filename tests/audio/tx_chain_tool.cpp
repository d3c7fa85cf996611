// rlv-tx-chain: the transmit chain offline. Reads a raw microphone recording
// (s16le mono 16 kHz), runs each 20 ms frame through the same processing and
// Opus encoder the client transmits with, decodes what a receiving station
// would hear and writes that out. Prints the cost per frame on stderr.
//
// Usage: rlv-tx-chain [--gain DB] [--agc 0|1] [--target PCT] [--ns 0|1|2] [--legacy]
//                     [--no-codec] IN.raw OUT.raw
// --ns: noise suppression off, moderate (default), strong; --legacy: the
// chain without noise suppression and with the envelope AGC.
#include "audio/codec.h"
#include "audio/tx_chain.h"
#include "audio/tx_dsp.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static int usage() {
    fprintf(stderr, "usage: rlv-tx-chain [--gain DB] [--agc 0|1] [--target PCT] [--ns 0|1|2] "
                    "[--legacy] [--no-codec] IN.raw OUT.raw\n");
    return 2;
}

int main(int argc, char **argv) {
    int gain_db = 0, agc = 1, target = 30;
    bool use_codec = true;
    bool legacy = false;
    int ns = RLV_NS_MODERATE;
    const char *in_path = nullptr, *out_path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        const bool more = i + 1 < argc;
        if (!strcmp(a, "--gain") && more)
            gain_db = atoi(argv[++i]);
        else if (!strcmp(a, "--agc") && more)
            agc = atoi(argv[++i]);
        else if (!strcmp(a, "--target") && more)
            target = atoi(argv[++i]);
        else if (!strcmp(a, "--no-codec"))
            use_codec = false;
        else if (!strcmp(a, "--legacy"))
            legacy = true;
        else if (!strcmp(a, "--ns") && more)
            ns = atoi(argv[++i]);
        else if (a[0] == '-')
            return usage();
        else if (!in_path)
            in_path = a;
        else if (!out_path)
            out_path = a;
        else
            return usage();
    }
    if (!in_path || !out_path) return usage();

    FILE *in = fopen(in_path, "rb");
    if (!in) {
        perror(in_path);
        return 1;
    }
    std::vector<int16_t> mic;
    int16_t buf[4096];
    size_t got;
    while ((got = fread(buf, sizeof buf[0], 4096, in)) > 0)
        mic.insert(mic.end(), buf, buf + got);
    fclose(in);
    const size_t frames = mic.size() / RLV_FRAME_SAMPLES;

    rlv_codec *codec = codec_new();
    if (!codec) return 1;
    codec->agc_on = agc;
    codec->agc_target = tx_agc_target(target);
    codec->ns_level = ns;
    if (!legacy && codec_enable_chain(codec) != 0) return 1;
    codec_reset(codec);

    std::vector<int16_t> out(frames * RLV_FRAME_SAMPLES);
    using clock = std::chrono::steady_clock;
    clock::duration t_chain{}, t_codec{};
    uint8_t packet[RLV_MAX_PACKET_BYTES];
    for (size_t f = 0; f < frames; ++f) {
        int16_t *frame = &out[f * RLV_FRAME_SAMPLES];
        memcpy(frame, &mic[f * RLV_FRAME_SAMPLES], RLV_FRAME_SAMPLES * sizeof *frame);
        const auto t0 = clock::now();
        tx_process_frame(codec, gain_db, frame, RLV_FRAME_SAMPLES);
        const auto t1 = clock::now();
        t_chain += t1 - t0;
        if (!use_codec) continue;
        const int n = codec_encode(codec, frame, packet, sizeof packet);
        t_codec += clock::now() - t1;
        const int d = n > 0 ? codec_decode(codec, packet, n, frame, RLV_FRAME_SAMPLES)
                            : codec_decode(codec, nullptr, 0, frame, RLV_FRAME_SAMPLES);
        if (d != RLV_FRAME_SAMPLES) memset(frame, 0, RLV_FRAME_SAMPLES * sizeof *frame);
    }
    codec_free(codec);

    FILE *o = fopen(out_path, "wb");
    if (!o || fwrite(out.data(), sizeof out[0], out.size(), o) != out.size()) {
        perror(out_path);
        return 1;
    }
    fclose(o);
    auto us = [&](clock::duration d) {
        return frames ? std::chrono::duration<double, std::micro>(d).count() / (double)frames : 0;
    };
    fprintf(stderr, "frames %zu  chain %.1f us/frame  encode %.1f us/frame\n", frames, us(t_chain),
            us(t_codec));
    return 0;
}
