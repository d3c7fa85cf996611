/*
 * Makes the sound of simulated stations in 20 ms frames and packs it as Opus; in the other
 * direction it decodes a client's packets into one growing buffer and measures that at the end.
 * Source, encoder and decoder carry state from call to call, so frames and packets must come in
 * order. A codec that could not be created leaves a null pointer, which shows up as empty packets
 * or bad ones.
 */
#include "reflector-sim/audio.h"

#include <cmath>
#include <cstdio>

namespace sim {

void AudioSource::next_frame(int16_t out[kFrameSamples]) {
    if (!file.empty()) {
        for (int i = 0; i < kFrameSamples; ++i) {
            out[i] = file[pos];
            pos = (pos + 1) % file.size();
        }
        return;
    }
    // 1000 Hz gives 2π/16 per sample, 16 samples a cycle. The phase is kept between calls so that
    // frames join without a click, and wrapped so that it stays small.
    const double step = 2 * M_PI * tone_hz / kRate;
    for (int i = 0; i < kFrameSamples; ++i) {
        out[i] = int16_t(lround(amplitude * sin(phase)));
        phase += step;
        if (phase > 2 * M_PI) phase -= 2 * M_PI;
    }
}

bool load_raw_s16le(const std::string &path, std::vector<int16_t> &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    unsigned char buf[4096];
    size_t n = 0;
    // The even buffer size keeps sample pairs whole across full reads; a single odd byte at the
    // end of the file is dropped.
    while ((n = fread(buf, 1, sizeof buf, f)) >= 2) {
        for (size_t i = 0; i + 1 < n; i += 2)
            out.push_back(int16_t(buf[i] | (buf[i + 1] << 8)));
    }
    fclose(f);
    return !out.empty();
}

OpusEnc::OpusEnc() {
    int err = 0;
    enc_ = opus_encoder_create(kRate, 1, OPUS_APPLICATION_VOIP, &err);
    if (err != OPUS_OK) {
        enc_ = nullptr;
        return;
    }
    opus_encoder_ctl(enc_, OPUS_SET_BITRATE(20000));
    opus_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(5));
}

OpusEnc::~OpusEnc() {
    if (enc_) opus_encoder_destroy(enc_);
}

Bytes OpusEnc::encode(const int16_t pcm[kFrameSamples]) {
    Bytes out(1275);
    if (!enc_) return {};
    int n = opus_encode(enc_, pcm, kFrameSamples, out.data(), int(out.size()));
    if (n <= 0) return {};
    out.resize(size_t(n));
    return out;
}

OverAnalysis::OverAnalysis() {
    int err = 0;
    dec_ = opus_decoder_create(kRate, 1, &err);
    if (err != OPUS_OK) dec_ = nullptr;
}

OverAnalysis::~OverAnalysis() {
    if (dec_) opus_decoder_destroy(dec_);
}

void OverAnalysis::add_packet(const uint8_t *p, size_t n) {
    ++packets_;
    // 120 ms is the longest Opus packet.
    int16_t buf[1920];
    // 1920 samples are 120 ms at 16 kHz. A packet that fails counts as bad and adds no samples, so
    // it shortens the measured duration.
    int got = dec_ ? opus_decode(dec_, p, opus_int32(n), buf, 1920, 0) : -1;
    if (got < 0) {
        ++bad_;
        return;
    }
    // Ten minutes at most are kept per over.
    if (pcm_.size() < size_t(kRate) * 600) pcm_.insert(pcm_.end(), buf, buf + got);
}

OverSummary analyse_pcm(const std::vector<int16_t> &pcm) {
    OverSummary s;
    s.duration_ms = int64_t(pcm.size()) * 1000 / kRate;
    if (pcm.empty()) return s;
    double sum = 0;
    for (int16_t v : pcm) {
        sum += double(v) * v;
        s.peak = std::max(s.peak, std::abs(int(v)));
    }
    s.rms = std::sqrt(sum / double(pcm.size()));
    // Silence keeps -200, as log10(0) has no finite value. A sine of amplitude 8000 has an rms of
    // about 5657, or -15.3 dBFS.
    s.rms_dbfs = s.rms > 0 ? 20 * std::log10(s.rms / 32767.0) : -200;
    // Rising zero crossings with a small hysteresis, skipping the codec's
    // first 60 ms while it settles.
    size_t start = std::min(pcm.size(), size_t(kRate * 60 / 1000));
    const double hyst = std::max(50.0, s.rms * 0.1);
    int crossings = 0;
    bool low = true;
    size_t first = 0, last = 0;
    for (size_t i = start; i < pcm.size(); ++i) {
        if (low && pcm[i] > hyst) {
            low = false;
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        } else if (!low && pcm[i] < -hyst) {
            low = true;
        }
    }
    // N crossings enclose N - 1 cycles: 11 crossings spread over 160 samples give 10 * 16000 / 160
    // = 1000 Hz.
    if (crossings >= 2 && last > first)
        s.freq_hz = double(crossings - 1) * kRate / double(last - first);
    return s;
}

OverSummary OverAnalysis::finish() const {
    OverSummary s = analyse_pcm(pcm_);
    s.packets = packets_;
    s.bad_packets = bad_;
    return s;
}

} // namespace sim
