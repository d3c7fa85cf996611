// Opus audio for the simulator: sources for simulated stations (a sine tone or
// a raw s16le 16 kHz mono file), the encoder, and the analysis of what a
// client transmitted in one over.
#pragma once
#include "reflector-sim/bytes.h"

#include <cstdint>
#include <opus/opus.h>
#include <string>
#include <vector>

namespace sim {

constexpr int kRate = 16000;
constexpr int kFrameSamples = 320; // 20 ms

struct AudioSource {
    double tone_hz = 1000;
    double amplitude = 8000;
    double phase = 0;
    std::vector<int16_t> file; // when not empty, played in a loop instead of the tone
    size_t pos = 0;

    void next_frame(int16_t out[kFrameSamples]);
};

// Reads raw signed 16-bit little-endian mono samples.
bool load_raw_s16le(const std::string &path, std::vector<int16_t> &out);

class OpusEnc {
  public:
    OpusEnc();
    ~OpusEnc();
    OpusEnc(const OpusEnc &) = delete;
    OpusEnc &operator=(const OpusEnc &) = delete;
    bool ok() const { return enc_ != nullptr; }
    // One 20 ms frame in, one Opus packet out (empty on failure).
    Bytes encode(const int16_t pcm[kFrameSamples]);

  private:
    OpusEncoder *enc_ = nullptr;
};

struct OverSummary {
    int packets = 0;
    int bad_packets = 0;
    int64_t duration_ms = 0; // decoded audio
    double rms = 0;          // linear, full scale 32767
    double rms_dbfs = -200;
    double freq_hz = 0; // from zero crossings; meaningful for tones
    int peak = 0;
};

// Decodes one over packet by packet and summarises it at the end.
class OverAnalysis {
  public:
    OverAnalysis();
    ~OverAnalysis();
    OverAnalysis(const OverAnalysis &) = delete;
    OverAnalysis &operator=(const OverAnalysis &) = delete;
    void add_packet(const uint8_t *p, size_t n);
    OverSummary finish() const;
    const std::vector<int16_t> &pcm() const { return pcm_; }

  private:
    OpusDecoder *dec_ = nullptr;
    std::vector<int16_t> pcm_;
    int packets_ = 0;
    int bad_ = 0;
};

// Statistics of a block of samples (used by finish() and by the tests).
OverSummary analyse_pcm(const std::vector<int16_t> &pcm);

} // namespace sim
