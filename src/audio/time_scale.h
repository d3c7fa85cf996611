// Time-scaling of speech by whole pitch periods, to give delay back or take
// it without cutting words: a frame made one period shorter (the two periods
// that stand there cross-faded into one) or one period longer (a period
// repeated, cross-faded in). Voiced speech and steady sounds repeat
// themselves period by period, so a listener hears the same words a little
// faster or slower. Pure functions over one frame, allocating nothing.
#pragma once
#include <cstdint>

// The pitch periods looked for: 2.5 ms (400 Hz) to 10 ms (100 Hz) at 16 kHz.
constexpr int kTimeScaleMinLag = 40;
constexpr int kTimeScaleMaxLag = 160;
// Below this normalised correlation a frame is not periodic enough to be
// scaled without being heard, unless it is quiet.
constexpr float kTimeScaleMinCorrelation = 0.5f;

// The period `in` repeats with best (kTimeScaleMinLag..min(max, n / 2)) and
// its normalised correlation in *corr; 0 when the frame is too short.
int time_scale_period(const int16_t *in, int n, float *corr);

// Writes `in` less one period to `out` (room for n samples); returns the new
// length, or n (a plain copy) when the frame should not be shortened.
int time_scale_shorten(const int16_t *in, int n, int16_t *out);
// Writes `in` with one period more to `out` (room for n + kTimeScaleMaxLag
// samples); returns the new length, or n (a plain copy) when it should not
// be lengthened.
int time_scale_lengthen(const int16_t *in, int n, int16_t *out);

// The frame's RMS level in sample units.
float time_scale_rms(const int16_t *in, int n);
