// The system's own beeps: 125 ms of an 800 Hz sine with 10 ms ramps.
#pragma once
#include <cstdint>

#define RLV_BEEP_SAMPLES 2000
#define RLV_BEEP_GAP_SAMPLES 1000

// Fills `out` with one beep of RLV_BEEP_SAMPLES samples.
void beep_generate(int16_t *out);
