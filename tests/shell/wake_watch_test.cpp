// When a talkgroup waking up is told: the talker table fed step by step on a
// made-up clock, each case a little story of starts and ends, and the
// talkers told at each step.
#include "shell/wake_watch.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

constexpr int64_t kMin = 60 * 1000;

// One step of a story: at `atMs` the talker table is `talkers` (each "TG
// CALL" with the start time the step's own); `shown` is the window's state,
// `told` the calls the watch must answer with.
struct Step {
    int64_t atMs;
    std::vector<std::pair<uint32_t, std::string>> talkers;
    std::vector<std::string> told;
    bool shown = false;
    // Talkgroups whose talkers are marked muted in this step's table; the mark does not carry over
    // to the next step.
    std::vector<uint32_t> muted = {};
};

// A story played on a watch of its own. `quietMs` is how long a talkgroup must be silent before an
// over counts as a wake-up; with 0 nothing is told.
struct Case {
    const char *name;
    int64_t quietMs;
    std::vector<Step> steps;
};

TEST(WakeWatch, WhenAWakeUpIsTold) {
    // Times are in milliseconds and steps run in rising order. In the "just short" story the over
    // ends at 10000 and the next starts at 609999, a silence of 599999, one short of 600000; the
    // later silence from 620000 to 1220000 is exactly enough. In the "one a minute" story the
    // overs at 5000 and 56000 follow enough silence but fall within a minute of the one told at 0.
    // The over at 62000 is told, so the minute runs from the last wake-up told, not from one held
    // back.
    const Case cases[] = {
        {"a talkgroup never heard wakes at its first over",
         10 * kMin,
         {{5000, {{91, "DL2XYZ"}}, {"DL2XYZ"}}}},
        {"an answer right after the over is no wake-up",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}},
          {20000, {}, {}},
          {23000, {{91, "G4ABC"}}, {}},
          {40000, {}, {}}}},
        {"quiet just short of the time, then the whole time",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}},
          {10000, {}, {}},
          {10000 + 10 * kMin - 1, {{91, "G4ABC"}}, {}},
          {20000 + 10 * kMin, {}, {}},
          {20000 + 20 * kMin, {{91, "OE1AAA"}}, {"OE1AAA"}}}},
        {"quiet counts from the over's end, not its start",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}},
          {12 * kMin, {}, {}},
          {13 * kMin, {{91, "G4ABC"}}, {}}}},
        {"one talker after another on the same talkgroup",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}}, {15 * kMin, {{91, "G4ABC"}}, {}}}},
        {"each talkgroup sleeps and wakes on its own",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}},
          {1000, {{91, "DL2XYZ"}, {262, "G4ABC"}}, {"G4ABC"}},
          {2000, {}, {}},
          {5 * kMin, {{262, "OE1AAA"}}, {}}}},
        {"at most one a minute per talkgroup",
         2000,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}},
          {1000, {}, {}},
          {5000, {{91, "G4ABC"}}, {}},
          {6000, {}, {}},
          {6000 + kMin - 10000, {{91, "OE1AAA"}}, {}},
          {kMin - 1000, {}, {}},
          {kMin + 2000, {{91, "F5XYZ"}}, {"F5XYZ"}}}},
        {"the rate limit is per talkgroup",
         2000,
         {{0, {{91, "DL2XYZ"}}, {"DL2XYZ"}}, {1000, {}, {}}, {5000, {{262, "G4ABC"}}, {"G4ABC"}}}},
        {"one's own transmission, with or without a suffix",
         10 * kMin,
         {{0, {{91, "N0CAL"}}, {}},
          {1000, {}, {}},
          {20 * kMin, {{91, "n0cal-m"}}, {}},
          {20 * kMin + 1000, {}, {}},
          {40 * kMin, {{262, "N0CALX"}}, {"N0CALX"}}}},
        {"own transmission still wakes the talkgroup up",
         10 * kMin,
         {{0, {{91, "N0CAL"}}, {}}, {1000, {}, {}}, {2000, {{91, "DL2XYZ"}}, {}}}},
        {"window on screen: nobody told, the over still counts",
         10 * kMin,
         {{0, {{91, "DL2XYZ"}}, {}, true},
          {1000, {}, {}, true},
          {2000, {{91, "G4ABC"}}, {}, false},
          {3000, {}, {}},
          {15 * kMin, {{91, "OE1AAA"}}, {"OE1AAA"}}}},
        {"a muted talkgroup", 10 * kMin, {{0, {{91, "DL2XYZ"}}, {}, false, {91}}}},
        {"setting off",
         0,
         {{0, {{91, "DL2XYZ"}}, {}}, {1000, {}, {}}, {30 * kMin, {{91, "G4ABC"}}, {}}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The watch remembers earlier overs between updates, so each story needs a fresh one.
        WakeWatch watch;
        watch.setQuietMs(c.quietMs);
        // The previous step's table, kept only to look up start times.
        std::vector<WakeWatch::Talker> table;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // A talker already in the table keeps its start time.
            std::vector<WakeWatch::Talker> next;
            for (const auto &[tg, call] : s.talkers) {
                WakeWatch::Talker t{tg, call, s.atMs, false};
                // Talkgroup and call must both match: another station on the same talkgroup starts
                // at this step's time.
                for (const WakeWatch::Talker &old : table)
                    if (old.tg == tg && old.call == call) t.startMs = old.startMs;
                for (uint32_t m : s.muted)
                    t.muted = t.muted || m == tg;
                next.push_back(t);
            }
            // Replaced only once `next` is complete, because the loop above still reads the old
            // table.
            table = next;
            std::vector<std::string> told;
            // The watch gets the full table each time, so an over ends simply by its talker being
            // absent from a later step.
            for (const WakeWatch::Wake &w : watch.update(table, "N0CAL", s.shown, s.atMs))
                told.push_back(w.talker.call);
            // Compares the whole list, so a wake-up too many fails just as a missing one does.
            EXPECT_EQ(told, s.told);
        }
    }
}

// The empty update at 4000 ends the first over, and the silence is measured from there: 1504000 -
// 4000 = 1500000, which is 25 minutes. Measured from the over's start at 1000 it would come out
// 3000 too long.
TEST(WakeWatch, ToldHowLongTheTalkgroupSlept) {
    WakeWatch watch;
    auto first = watch.update({{91, "DL2XYZ", 1000, false}}, "N0CAL", false, 1000);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].quietMs, -1) << "never heard before";
    EXPECT_EQ(first[0].talker.startMs, 1000);
    watch.update({}, "N0CAL", false, 4000);
    auto again =
        watch.update({{91, "G4ABC", 4000 + 25 * kMin, false}}, "N0CAL", false, 4000 + 25 * kMin);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].quietMs, 25 * kMin);
    EXPECT_EQ(again[0].talker.tg, 91u);
    EXPECT_EQ(again[0].talker.call, "G4ABC");
}

} // namespace
