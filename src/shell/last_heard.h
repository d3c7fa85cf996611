// The last-heard list as operators keep it: one entry per call sign with
// its last talkgroup, how many overs it made, the last over's length and
// when that over ended, newest first. Built from the views the station
// takes one after the other: a talker who leaves the talker table ended an
// over (also when a reconnect cut it short), and an over the history
// gained without its talker ever being seen counts with an unknown length.
#pragma once
#include "shell/station_view.h"

#include <QList>

// At most this many call signs are kept.
inline constexpr int kLastHeardMax = 50;

// `list` after the step from `before` to `next`; `now` is the monotonic
// clock and `utcNow` the wall clock (milliseconds since the epoch) at the
// time `next` was read.
QList<HeardStationView> noteOvers(QList<HeardStationView> list, const StationView &before,
                                  const StationView &next, int64_t now, int64_t utcNow);
