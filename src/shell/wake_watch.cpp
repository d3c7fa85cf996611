/*
 * Compares the talker table just fed with the one before to find who left and who started. What
 * must outlast a table, the last activity and the last wake-up told, is kept per talkgroup in
 * groups_. Departures are handled before starts, and the new table is stored last, since both
 * steps need the old one.
 */
#include "shell/wake_watch.h"

#include "talkgroups/tg_state.h"

#include <algorithm>
#include <cstring>

namespace {

bool sameTalker(const WakeWatch::Talker &a, const WakeWatch::Talker &b) {
    return a.tg == b.tg && a.startMs == b.startMs && a.call == b.call;
}

// An empty own call sign matches nobody, so without one no talker is taken for the operator.
bool sameStation(const std::string &a, const std::string &b) {
    char ba[32], bb[32];
    tg_base_callsign(ba, sizeof ba, a.c_str());
    tg_base_callsign(bb, sizeof bb, b.c_str());
    return ba[0] && strcmp(ba, bb) == 0;
}

} // namespace

std::vector<WakeWatch::Wake> WakeWatch::update(const std::vector<Talker> &talkers,
                                               const std::string &ownCall, bool windowShown,
                                               int64_t now) {
    // Talkgroups whose talker left: quiet from now on.
    for (const Talker &old : talkers_) {
        // Only the talkgroup counts here: when one talker replaces another between two tables, it
        // stays talking and the newcomer finds a quiet time of 0.
        const bool stays = std::any_of(talkers.begin(), talkers.end(),
                                       [&](const Talker &t) { return t.tg == old.tg; });
        if (stays) continue;
        Group &g = groups_[old.tg];
        g.talking = false;
        g.lastActiveMs = now;
    }
    std::vector<Wake> woke;
    for (const Talker &t : talkers) {
        const bool known = std::any_of(talkers_.begin(), talkers_.end(),
                                       [&](const Talker &old) { return sameTalker(old, t); });
        Group &g = groups_[t.tg];
        if (known) continue;
        const int64_t quiet = g.talking            ? 0
                              : g.lastActiveMs < 0 ? -1
                                                   : std::max<int64_t>(now - g.lastActiveMs, 0);
        const bool asleep = quiet < 0 || quiet >= quietMs_;
        // The gap matters when the quiet time is shorter than it: with 10 s of quiet time, starts
        // at 100 s and 130 s both find the talkgroup asleep, but the second is only 30 s after the
        // first was told and stays silent.
        const bool tell = quietMs_ > 0 && asleep && !windowShown && !t.muted &&
                          !sameStation(t.call, ownCall) &&
                          (g.toldMs < 0 || now - g.toldMs >= kGapMs);
        if (tell) {
            g.toldMs = now;
            woke.push_back({t, quiet});
        }
        g.talking = true;
        g.lastActiveMs = now;
    }
    talkers_ = talkers;
    return woke;
}
