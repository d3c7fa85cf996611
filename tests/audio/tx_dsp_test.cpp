// The transmit processing chain on synthetic input.
#include "audio/tx_dsp.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <vector>

namespace {

std::vector<int16_t> sine(int n, double hz, double amplitude, int offset = 0) {
    std::vector<int16_t> v((size_t)n);
    for (int i = 0; i < n; ++i)
        v[(size_t)i] = (int16_t)lrint(offset + amplitude * sin(2 * M_PI * hz * i / 16000.0));
    return v;
}

int peak(const int16_t *s, int n) {
    int p = 0;
    for (int i = 0; i < n; ++i)
        p = std::max(p, std::abs((int)s[i]));
    return p;
}

TEST(TxDsp, HighPassRemovesDcAndKeepsVoice) {
    // 1 kHz at 8000 riding on +6000 of DC, one second in 20 ms frames.
    std::vector<int16_t> s = sine(16000, 1000, 8000, 6000);
    float xp = 0, yp = 0;
    for (int off = 0; off < 16000; off += 320)
        tx_highpass(s.data() + off, 320, &xp, &yp);
    const int16_t *last = s.data() + 16000 - 320;
    long sum = 0;
    for (int i = 0; i < 320; ++i)
        sum += last[i];
    EXPECT_LT(std::abs(sum / 320), 20) << "DC gone";
    EXPECT_NEAR(peak(last, 320), 8000, 120) << "1 kHz passes";

    // A step: the first output is the step itself, then it decays by 0.9976.
    std::vector<int16_t> step(640, 5000);
    xp = yp = 0;
    tx_highpass(step.data(), 320, &xp, &yp);
    tx_highpass(step.data() + 320, 320, &xp, &yp); // state carries over
    EXPECT_EQ(step[0], 5000);
    EXPECT_EQ(step[1], (int16_t)lrint(5000 * 0.9976));
    EXPECT_NEAR(step[639], 5000 * pow(0.9976, 639), 2.0);
}

TEST(TxDsp, HighPassClampsButKeepsTheUnclampedMemory) {
    // y1 = 0.9976 * -32768 + 65535 = 32845.6: stored as 32767, remembered as is.
    int16_t s[3] = {-32768, 32767, 32767};
    float xp = 0, yp = 0;
    tx_highpass(s, 3, &xp, &yp);
    EXPECT_EQ(s[0], -32768);
    EXPECT_EQ(s[1], 32767);
    // y2 = 0.9976 * 32845.6 = 32766.8; a clamped memory would give 32688.
    EXPECT_EQ(s[2], 32767);
    EXPECT_NEAR(yp, 0.9976 * 0.9976 * -32768 + 0.9976 * 65535, 0.5);
    EXPECT_EQ(xp, 32767.0f);
}

TEST(TxDsp, MicGain) {
    // 0 dB skips the stage: even samples past the knee stay as they are.
    int16_t flat[3] = {31000, -32768, 123};
    tx_mic_gain(flat, 3, 0);
    EXPECT_EQ(flat[0], 31000);
    EXPECT_EQ(flat[1], -32768);
    EXPECT_EQ(flat[2], 123);

    // +6 dB is a factor of about 1.995 before the soft limit.
    const int16_t in[] = {100, -1000, 5000, 20000, 32767};
    for (int16_t x : in) {
        int16_t s = x;
        tx_mic_gain(&s, 1, 6);
        const double expect = tanh(x * 1.9952623 / 29000.0) * 29000.0;
        EXPECT_NEAR(s, expect, 1.0) << x;
    }
    int16_t small = 100;
    tx_mic_gain(&small, 1, 6);
    EXPECT_EQ(small, 200); // 199.5 nearly untouched by the limiter

    // A big gain never passes the knee; a cut goes through the limiter too.
    std::vector<int16_t> loud = sine(320, 700, 32000);
    tx_mic_gain(loud.data(), 320, 40);
    EXPECT_LE(peak(loud.data(), 320), 29000);
    EXPECT_GE(peak(loud.data(), 320), 28990);
    int16_t cut = 10000;
    tx_mic_gain(&cut, 1, -20);
    EXPECT_EQ(cut, (int16_t)lrint(tanh(1000.0 / 29000.0) * 29000.0));
}

TEST(TxDsp, AgcRisesTowardsTargetByOneThousandthPerSample) {
    const float target = tx_agc_target(30);
    EXPECT_NEAR(target, 9830.1f, 0.01f);
    float gain = 1.0f, env = 0.0f;
    int16_t s = 1000;
    tx_agc(&s, 1, target, &gain, &env);
    EXPECT_FLOAT_EQ(env, 250.0f);
    EXPECT_FLOAT_EQ(gain, 1.0f) << "below the 300 floor the wanted gain is 1";

    for (int i = 1; i < 4000; ++i) {
        const float env_before = env, gain_before = gain;
        s = 1000;
        tx_agc(&s, 1, target, &gain, &env);
        const float env_expect =
            env_before + (1000 > env_before ? 0.25f : 0.0004f) * (1000 - env_before);
        ASSERT_NEAR(env, env_expect, 1e-3) << i;
        const float want = env > 300 ? std::min(target / env, 4.0f) : 1.0f;
        ASSERT_NEAR(gain - gain_before, 0.001f * (want - gain_before), 1e-6) << i;
        ASSERT_LE(std::abs((int)s), 29000);
    }
    EXPECT_NEAR(gain, 4.0 - 3.0 * pow(0.999, 3998), 0.01) << "a slow rise towards 4.0";

    // Settled: 1000 leaves at about tanh(4000 / 29000) * 29000.
    std::vector<int16_t> frame(320, 1000);
    for (int i = 0; i < 200; ++i) {
        std::fill(frame.begin(), frame.end(), 1000);
        tx_agc(frame.data(), 320, target, &gain, &env);
    }
    EXPECT_NEAR(gain, 4.0f, 0.001f);
    EXPECT_NEAR(frame[319], tanh(4000.0 / 29000.0) * 29000.0, 2.0);
}

TEST(TxDsp, AgcFallsFastAndNeverPassesTheKnee) {
    const float target = tx_agc_target(95);
    float gain = 4.0f, env = 1000.0f;
    std::vector<int16_t> s = sine(16000, 440, 32767);
    for (int off = 0; off < 16000; off += 320)
        tx_agc(s.data() + off, 320, target, &gain, &env);
    EXPECT_LE(peak(s.data(), 16000), 29000);
    EXPECT_LT(gain, 1.2f);
    // one loud sample after a quiet spell: the gain drops by 3 % of the gap
    gain = 4.0f;
    env = 20000.0f;
    int16_t x = 20000;
    tx_agc(&x, 1, target, &gain, &env);
    const float want = target / 20000.0f;
    EXPECT_NEAR(gain, 4.0f + 0.03f * (want - 4.0f), 1e-5);
}

TEST(TxDsp, TargetClampAndSilence) {
    EXPECT_NEAR(tx_agc_target(2), 0.05f * 32767, 0.01);
    EXPECT_NEAR(tx_agc_target(99), 0.95f * 32767, 0.01);
    EXPECT_FALSE(tx_mic_silent(20, false));
    EXPECT_TRUE(tx_mic_silent(21, false));
    EXPECT_FALSE(tx_mic_silent(500, true));
}

} // namespace
