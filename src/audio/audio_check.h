// The audio check's judgement: what a listener would notice in a short
// recording of the microphone after the transmit chain and Opus. Pure
// functions over the recording; no state.
#pragma once
#include <cstddef>
#include <cstdint>

#define RLV_CHECK_SECONDS 6
#define RLV_CHECK_FRAMES (RLV_CHECK_SECONDS * 50) // 20 ms frames
// Speech within this far below the target is still good; further is too
// quiet. Above the target by RLV_CHECK_LOUD_DB is too loud.
#define RLV_CHECK_QUIET_DB 6.0f
#define RLV_CHECK_LOUD_DB 4.0f
// Less speech than this in the recording: nothing was said, or nothing loud
// enough to be told from the room.
#define RLV_CHECK_MIN_SPEECH_S 0.4f
// Speech fewer dB than this above the noise between words sounds noisy.
#define RLV_CHECK_NOISY_DB 20.0f

enum rlv_check_level {
    RLV_CHECK_NO_SPEECH = 0,
    RLV_CHECK_TOO_QUIET = 1,
    RLV_CHECK_GOOD = 2,
    RLV_CHECK_TOO_LOUD = 3,
};

struct rlv_check_result {
    int level = RLV_CHECK_NO_SPEECH; // rlv_check_level
    float speech_db = -100.0f;       // speech peak level heard, dBFS (-100: none)
    float target_db = 0.0f;          // the gain control's target, dBFS
    float noise_db = -100.0f;        // between words, dBFS RMS (-100: no pause)
    float speech_s = 0.0f;           // seconds of speech
    int clipped = 0;                 // microphone samples at full scale
    int noisy = 0;                   // speech stands less than RLV_CHECK_NOISY_DB above the noise
    int frames = 0;                  // frames below that are filled
    float frame_db[RLV_CHECK_FRAMES] = {}; // peak level of each 20 ms as heard, dBFS
    uint8_t speech[RLV_CHECK_FRAMES] = {}; // the chain heard a voice in the frame
};

// Judges `frames` 20 ms frames: `mic` as recorded, `heard` after the chain
// and Opus, `speech` the chain's voice decision per frame; `target` in
// sample units (tx_agc_target).
void audio_check_judge(const int16_t *mic, const int16_t *heard, const uint8_t *speech, int frames,
                       float target, rlv_check_result *out);

// "good", "too quiet", "too loud", "too quiet (no speech heard)".
const char *audio_check_word(int level);

// One line for the log: the verdict and its figures.
void audio_check_summary(const rlv_check_result *r, char *out, size_t size);
