// The audio check's judgement on made-up recordings: frames of a known peak
// level marked as speech or not, and microphones with samples at full scale.
#include "audio/audio_check.h"
#include "audio/codec.h"
#include "audio/tx_dsp.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

struct Recording {
    std::vector<int16_t> mic, heard;
    std::vector<uint8_t> speech;
};

// `speech_frames` of speech at a peak of `speech_dbfs` (a square-ish burst),
// the rest of the 300 frames a steady hiss at `noise_dbfs` peak; `clipped`
// microphone samples at full scale.
Recording make(int speech_frames, double speech_dbfs, double noise_dbfs, int clipped) {
    Recording r;
    const int frames = RLV_CHECK_FRAMES, n = frames * RLV_FRAME_SAMPLES;
    r.mic.assign(n, 0);
    r.heard.assign(n, 0);
    r.speech.assign(frames, 0);
    const double sp = 32768.0 * pow(10.0, speech_dbfs / 20.0);
    const double np = 32768.0 * pow(10.0, noise_dbfs / 20.0);
    for (int f = 0; f < frames; ++f) {
        // Speech in the first half, in bursts of 25 frames with 25 between.
        const bool voiced = (f / 25) % 2 == 0 && (f / 50) * 25 + f % 25 < speech_frames;
        r.speech[f] = voiced;
        for (int i = 0; i < RLV_FRAME_SAMPLES; ++i) {
            const double s = voiced ? sp * sin(2 * M_PI * 300 * i / 16000.0)
                                    : np * ((i * 7919) % 200 - 100) / 100.0;
            r.heard[f * RLV_FRAME_SAMPLES + i] = (int16_t)lrint(s);
            r.mic[f * RLV_FRAME_SAMPLES + i] = (int16_t)lrint(s);
        }
    }
    for (int i = 0; i < clipped; ++i)
        r.mic[1000 + i * 3] = 32767;
    return r;
}

TEST(AudioJudge, Verdicts) {
    const float target = tx_agc_target(30); // -10.5 dBFS
    struct Case {
        const char *name;
        int speech_frames;
        double speech_db, noise_db;
        int clipped;
        int level;
        bool noisy, was_clipped;
    } cases[] = {
        {"good", 100, -10.5, -60, 0, RLV_CHECK_GOOD, false, false},
        {"just good, 5.5 dB under", 100, -16.0, -60, 0, RLV_CHECK_GOOD, false, false},
        {"too quiet, 7 dB under", 100, -17.5, -70, 0, RLV_CHECK_TOO_QUIET, false, false},
        {"too loud, 5 dB over", 100, -5.5, -60, 0, RLV_CHECK_TOO_LOUD, false, false},
        {"no speech", 0, -10.5, -60, 0, RLV_CHECK_NO_SPEECH, false, false},
        {"a moment of speech only", 15, -10.5, -60, 0, RLV_CHECK_NO_SPEECH, false, false},
        {"noisy", 100, -10.5, -25, 0, RLV_CHECK_GOOD, true, false},
        {"clipped", 100, -10.5, -60, 50, RLV_CHECK_GOOD, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Recording r = make(c.speech_frames, c.speech_db, c.noise_db, c.clipped);
        rlv_check_result res;
        audio_check_judge(r.mic.data(), r.heard.data(), r.speech.data(), RLV_CHECK_FRAMES, target,
                          &res);
        EXPECT_EQ(res.level, c.level) << res.speech_db;
        EXPECT_EQ(res.noisy != 0, c.noisy) << res.noise_db;
        EXPECT_EQ(res.clipped, c.clipped);
        EXPECT_NEAR(res.target_db, -10.5, 0.1);
        if (c.level != RLV_CHECK_NO_SPEECH) {
            EXPECT_NEAR(res.speech_db, c.speech_db, 0.3);
        }
        char line[320];
        audio_check_summary(&res, line, sizeof line);
        EXPECT_NE(std::string(line).find(audio_check_word(c.level)), std::string::npos) << line;
        EXPECT_EQ(std::string(line).find("CLIPPED") != std::string::npos, c.was_clipped) << line;
    }
}

} // namespace
