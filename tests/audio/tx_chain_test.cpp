// The transmit chain on a noisy microphone, heard through Opus as a receiving
// station would: a speech-like signal (voiced harmonics under a syllable
// envelope) in a loud and an 18 dB quieter half with pauses, over a steady
// fan-like noise and a 50 Hz hum.
#include "audio/codec.h"
#include "audio/tx_chain.h"
#include "audio/tx_dsp.h"
#include "tests/audio/speech_like.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

constexpr int kRate = 16000, kFrame = RLV_FRAME_SAMPLES;
constexpr int kSentence = 3 * kRate, kPause = 3 * kRate / 2, kSentences = 6;

struct Fixture {
    std::vector<float> clean, mic;
    std::vector<int> speech_start; // per sentence; the first half is loud
    std::vector<int> pause_start;  // every pause, the first before any speech
};

double rms_db(const float *x, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i)
        e += (double)x[i] * x[i];
    return 10.0 * log10(e / n / (32768.0 * 32768.0) + 1e-20);
}

Fixture make_fixture() {
    Fixture f;
    std::mt19937 rng(30);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    int pos = 0;
    auto pause = [&] {
        f.pause_start.push_back(pos);
        f.clean.insert(f.clean.end(), kPause, 0.0f);
        pos += kPause;
    };
    pause();
    for (int s = 0; s < kSentences; ++s) {
        f.speech_start.push_back(pos);
        const std::vector<float> v = speech_like(kSentence, s < kSentences / 2 ? -20.0 : -38.0, s);
        f.clean.insert(f.clean.end(), v.begin(), v.end());
        pos += kSentence;
        pause();
    }
    // Fan: pink-ish noise (three one-pole low-passes summed), then the hum.
    const int n = (int)f.clean.size();
    std::vector<float> noise(n);
    float a = 0, b = 0, c = 0;
    double e = 0;
    for (int i = 0; i < n; ++i) {
        const float w = gauss(rng);
        a = 0.99f * a + 0.01f * w;
        b = 0.9f * b + 0.1f * w;
        c = 0.5f * c + 0.5f * w;
        noise[i] = 8.0f * a + 1.5f * b + c + 0.3f * w;
        e += (double)noise[i] * noise[i];
    }
    const double ns = pow(10.0, -45.0 / 20.0) * 32768.0 / sqrt(e / n);
    f.mic.resize(n);
    for (int i = 0; i < n; ++i)
        f.mic[i] =
            f.clean[i] + (float)(noise[i] * ns) + (float)(100.0 * sin(2 * M_PI * 50.0 * i / kRate));
    return f;
}

const Fixture &fixture() {
    static const Fixture f = make_fixture();
    return f;
}

// The chain and Opus, as transmitted and decoded.
std::vector<float> transmit(const std::vector<float> &mic, int ns, int target_pct,
                            int gain_db = 0) {
    rlv_codec *codec = codec_new();
    codec->agc_on = 1;
    codec->agc_target = tx_agc_target(target_pct);
    codec->ns_level = ns;
    EXPECT_EQ(codec_enable_chain(codec), 0);
    codec_reset(codec);
    std::vector<float> out;
    int16_t frame[kFrame];
    uint8_t packet[RLV_MAX_PACKET_BYTES];
    for (size_t off = 0; off + kFrame <= mic.size(); off += kFrame) {
        for (int i = 0; i < kFrame; ++i)
            frame[i] = (int16_t)lrintf(fmaxf(-32768.0f, fminf(32767.0f, mic[off + i])));
        tx_process_frame(codec, gain_db, frame, kFrame);
        const int n = codec_encode(codec, frame, packet, sizeof packet);
        EXPECT_GT(n, 0);
        EXPECT_EQ(codec_decode(codec, packet, n, frame, kFrame), kFrame);
        out.insert(out.end(), frame, frame + kFrame);
    }
    codec_free(codec);
    return out;
}

struct Figures {
    double loud, quiet, loud_peak; // speech RMS per half, loud half's mean frame peak
    std::vector<double> pauses;    // noise of each pause
    double noise;                  // mean noise of the pauses
    int clipped;
};

// Speech measured where the syllables are (the clean signal within 20 dB of
// its loudest frame), noise from 300 ms into a pause to 100 ms before its end.
Figures measure(const std::vector<float> &out) {
    const Fixture &f = fixture();
    Figures r{};
    double power[2] = {0, 0};
    int count[2] = {0, 0};
    double peaks = 0;
    int npeaks = 0;
    for (int s = 0; s < kSentences; ++s) {
        const int half = s < kSentences / 2 ? 0 : 1;
        double loudest = -200;
        for (int i = 0; i + kFrame <= kSentence; i += kFrame)
            loudest = std::max(loudest, rms_db(&f.clean[f.speech_start[s] + i], kFrame));
        for (int i = 0; i + kFrame <= kSentence; i += kFrame) {
            const int at = f.speech_start[s] + i;
            if (rms_db(&f.clean[at], kFrame) < loudest - 20) continue;
            power[half] += pow(10.0, rms_db(&out[at], kFrame) / 10.0);
            count[half]++;
            if (half == 0) {
                float p = 0;
                for (int k = 0; k < kFrame; ++k)
                    p = std::max(p, fabsf(out[at + k]));
                peaks += 20.0 * log10(p / 32768.0);
                npeaks++;
            }
        }
    }
    r.loud = 10.0 * log10(power[0] / count[0]);
    r.quiet = 10.0 * log10(power[1] / count[1]);
    r.loud_peak = peaks / npeaks;
    double np = 0;
    for (int start : f.pause_start) {
        const int from = start + kRate * 3 / 10, to = start + kPause - kRate / 10;
        r.pauses.push_back(rms_db(&out[from], to - from));
        np += pow(10.0, r.pauses.back() / 10.0);
    }
    r.noise = 10.0 * log10(np / (double)r.pauses.size());
    for (float x : out)
        r.clipped += fabsf(x) >= 32767.0f;
    return r;
}

TEST(TxChain, NoisyMicrophoneThroughOpus) {
    const Figures mic = measure(fixture().mic);
    ASSERT_NEAR(mic.loud, -20.0, 1.0);
    ASSERT_NEAR(mic.loud - mic.quiet, 18.0, 1.0);
    const double mic_snr = mic.loud - mic.noise;

    struct Case {
        int ns, target_pct;
        double min_gain_db; // speech-to-noise better than the microphone's by
    } cases[] = {{RLV_NS_MODERATE, 30, 15},
                 {RLV_NS_STRONG, 30, 15},
                 {RLV_NS_MODERATE, 40, 15},
                 {RLV_NS_OFF, 30, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "ns " << c.ns << ", target " << c.target_pct << " %");
        const Figures r = measure(transmit(fixture().mic, c.ns, c.target_pct));
        EXPECT_GE(r.loud - r.noise, mic_snr + c.min_gain_db);
        EXPECT_LE(fabs(r.loud - r.quiet), 4.0);
        EXPECT_EQ(r.clipped, 0);
        EXPECT_NEAR(r.loud_peak, 20.0 * log10(c.target_pct / 100.0), 2.0);
        // The noise between words never rises after quiet speech: each pause
        // of the quiet half is no louder than the last pause of the loud one.
        const size_t last_loud = kSentences / 2;
        for (size_t p = last_loud + 1; p < r.pauses.size(); ++p)
            EXPECT_LE(r.pauses[p], r.pauses[last_loud] + 1.0) << "pause " << p;
    }
}

TEST(TxChain, TheNextOverStartsAtTheLearnedGain) {
    // A quiet speaker (-38 dBFS RMS): after one over the chain has raised
    // its gain; the next over's first second is at the target at once.
    rlv_codec *codec = codec_new();
    codec->agc_on = 1;
    codec->agc_target = tx_agc_target(30);
    ASSERT_EQ(codec_enable_chain(codec), 0);
    const std::vector<float> quiet = speech_like(5 * kRate, -38.0, 3);
    auto over = [&](int seconds) {
        codec_reset(codec);
        std::vector<float> out;
        int16_t frame[kFrame];
        for (int off = 0; off + kFrame <= seconds * kRate; off += kFrame) {
            for (int i = 0; i < kFrame; ++i)
                frame[i] = (int16_t)lrintf(quiet[off + i]);
            tx_process_frame(codec, 0, frame, kFrame);
            out.insert(out.end(), frame, frame + kFrame);
        }
        return out;
    };
    // The mean of the 20 ms frames' peaks where the voice stands (within
    // 20 dB of the loudest), over the first second, as the check judges it.
    auto first_second_peak = [&](const std::vector<float> &out) {
        std::vector<double> db;
        for (int f = 0; f < kRate / kFrame; ++f) {
            float peak = 0;
            for (int i = 0; i < kFrame; ++i)
                peak = std::max(peak, fabsf(out[f * kFrame + i]));
            db.push_back(20.0 * log10(peak / 32768.0 + 1e-9));
        }
        const double loudest = *std::max_element(db.begin(), db.end());
        double sum = 0;
        int n = 0;
        for (double d : db)
            if (d >= loudest - 20.0) {
                sum += d;
                n++;
            }
        return sum / n;
    };
    const double fresh = first_second_peak(over(5));
    const double learned = first_second_peak(over(1));
    EXPECT_GT(learned, fresh + 6.0);
    EXPECT_NEAR(learned, 20.0 * log10(0.3), 4.0);
    codec_free(codec);
}

TEST(TxChain, ClippingMicrophoneStaysBelowFullScale) {
    // A microphone driven into its stops, with 20 dB of gain on top.
    std::vector<float> mic = fixture().mic;
    for (float &x : mic)
        x *= 8.0f;
    const std::vector<float> out = transmit(mic, RLV_NS_MODERATE, 95, 20);
    int clipped = 0;
    for (float x : out)
        clipped += fabsf(x) >= 32767.0f;
    EXPECT_EQ(clipped, 0);
}

TEST(TxChain, NoiseSuppressionSwitchesLive) {
    // Off and on again within one transmission: the pauses follow.
    rlv_codec *codec = codec_new();
    codec->agc_on = 0;
    ASSERT_EQ(codec_enable_chain(codec), 0);
    codec_reset(codec);
    const std::vector<float> &mic = fixture().mic;
    const int pause = fixture().pause_start[1];
    auto pause_noise = [&] {
        int16_t frame[kFrame];
        std::vector<float> out;
        for (int off = pause; off + kFrame <= pause + kPause; off += kFrame) {
            for (int i = 0; i < kFrame; ++i)
                frame[i] = (int16_t)lrintf(mic[off + i]);
            tx_process_frame(codec, 0, frame, kFrame);
            out.insert(out.end(), frame, frame + kFrame);
        }
        return rms_db(out.data() + kRate / 2, (int)out.size() - kRate / 2);
    };
    txchain_set_ns(codec->chain, RLV_NS_OFF);
    const double off = pause_noise();
    txchain_set_ns(codec->chain, RLV_NS_STRONG);
    const double strong = pause_noise();
    EXPECT_LT(strong, off - 10.0);
    codec_free(codec);
}

} // namespace
