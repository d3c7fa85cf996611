// Talkgroup state: the priority rule, stepping, talkers and history, the
// roger beep, stale talkers and the idle fallback, with an injected clock.
#include "base/clock.h"
#include "base/config.h"
#include "talkgroups/tg_state.h"
#include "tests/support/log_lines.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Start of the fake clock, in milliseconds. It is far enough above zero that start times before
// it, such as the -900 offset in SettleTable, stay positive and no deadline is mistaken for the 0
// that means no protection.
const int64_t kT0 = 1000000;

// Collects what the talkgroup code reports through its callbacks. The fixture passes the address
// of its one Recorder as the callback context, so tests empty it by assigning a fresh value and
// the registered pointer stays valid.
struct Recorder {
    struct Select {
        uint32_t tg;
        // 1 when the selection moved to another talkgroup, 0 when the current one is merely sent
        // again, as on locking or after a login.
        int changed;
    };
    std::vector<Select> selects;
    // One complete list per report, so back() is the set monitored now and earlier entries are the
    // sets it replaced.
    std::vector<std::vector<uint32_t>> monitors;
    std::vector<int> beeps;
    std::vector<int> trims;
    int notifies = 0;
};

void rec_select(void *ctx, uint32_t tg, int changed) {
    static_cast<Recorder *>(ctx)->selects.push_back({tg, changed});
}
// Copies the list, so a test can compare it later whatever happens to the caller's buffer. A count
// of 0 is recorded as an empty vector, which is how the lock test sees that monitoring was
// switched off.
void rec_monitor(void *ctx, const uint32_t *list, int count) {
    static_cast<Recorder *>(ctx)->monitors.emplace_back(list, list + count);
}
void rec_beep(void *ctx, int count) {
    static_cast<Recorder *>(ctx)->beeps.push_back(count);
}
void rec_notify(void *ctx) {
    static_cast<Recorder *>(ctx)->notifies++;
}
// The tests look only at the requested milliseconds in trims; none of them checks the value
// returned here.
int rec_trim(void *ctx, int ms) {
    static_cast<Recorder *>(ctx)->trims.push_back(ms);
    return ms * 16;
}

void set_list(rlv_tg_list *list, const char *text) {
    list->count = config_parse_tg_list(text, list->entries);
    // A negative count means the text did not parse. ASSERT leaves only this helper, so the test
    // is marked failed but make() still runs on.
    ASSERT_GE(list->count, 0) << text;
}

// Holds configuration, state and recorder side by side, since the state works with pointers to the
// other two. Tests change cfg first, call make() to start from it, then drive st through the tg_
// functions or write its fields directly to set up a situation.
class TgState : public ::testing::Test {
  protected:
    rlv_config cfg{};
    rlv_tgstate st{};
    Recorder rec;

    // The expected numbers below rest on these values: linger gives the 30000 ms protection, idle
    // the 60000 ms fallback, and the beep minimum the 3000 ms limit. The clock is faked first
    // because make() reads the time.
    void SetUp() override {
        clock_set_fake(kT0);
        config_defaults(&cfg);
        strcpy(cfg.callsign, "SM0OWN");
        cfg.linger_seconds = 30;
        cfg.idle_seconds = 60;
        cfg.tail_trim_ms = 0;
        cfg.roger_beep = 1;
        cfg.roger_beep_min_sec = 3;
    }
    // Takes the fake time away again, so that kT0 and later advances do not carry over into
    // another test.
    void TearDown() override { clock_set_fake(0); }

    // Lists as in the configuration file, then the state as at start-up.
    void make(const char *switchable, const char *monitored, uint32_t default_tg = 0) {
        // The lists and the default must be in cfg before tg_init, which picks the starting
        // selection from them.
        set_list(&cfg.switchable, switchable);
        set_list(&cfg.monitored, monitored);
        cfg.default_tg = default_tg;
        rec = Recorder{};
        // Tests that call make() once per row rely on this to clear the talkers, mutes, lock and
        // deadlines of the row before. The callbacks are attached afterwards, so each test begins
        // with an empty recorder.
        tg_init(&st, &cfg, &rec, rlv_now_ms());
        st.on_select = rec_select;
        st.on_monitor = rec_monitor;
        st.on_beep = rec_beep;
        st.on_notify = rec_notify;
        st.on_trim_tail = rec_trim;
    }
    // Appends a talker without logging, sorting or applying the priority rule, so a test can
    // prepare a situation that tg_talker_start would already have reacted to. The caller restores
    // talkgroup order and stays within the 32 entries the table holds.
    void put_talker(uint32_t tg, const char *base, int64_t start) {
        rlv_talker &t = st.talkers[st.talker_count++];
        t = rlv_talker{};
        t.tg = tg;
        strcpy(t.base, base);
        strcpy(t.call, base);
        t.start_ms = start;
    }
    // Lists talkgroups in table order, so one comparison checks both the content and the sorting.
    std::vector<uint32_t> talker_tgs() const {
        std::vector<uint32_t> out;
        for (int i = 0; i < st.talker_count; ++i)
            out.push_back(st.talkers[i].tg);
        return out;
    }
};

TEST_F(TgState, StartSelectionAndLock) {
    // With no default the first switchable entry is selected in the order written: 2600, although
    // 91 is lower.
    make("2600, 91", "");
    EXPECT_EQ(st.selected, 2600u);
    EXPECT_EQ(st.locked, 0);
    EXPECT_EQ(st.last_activity_ms, kT0);

    cfg.lock_on_start = 1;
    // The default wins over the first switchable entry and need not be in the list itself.
    make("2600, 91", "", 240);
    EXPECT_EQ(st.selected, 240u);
    EXPECT_EQ(st.locked, 1);

    make("", "91");
    EXPECT_EQ(st.selected, 0u);
}

TEST_F(TgState, BaseCallsign) {
    // The base is the part before the first hyphen in upper case, so a-b-c gives A. An input that
    // begins with a hyphen has an empty base.
    const struct {
        const char *in;
        const char *out;
    } cases[] = {{"dl1abc-7", "DL1ABC"},
                 {"SM0XYZ", "SM0XYZ"},
                 {"-P", ""},
                 {"", ""},
                 {"a-b-c", "A"},
                 {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"}};
    for (const auto &c : cases) {
        // The size is part of the last case: 36 characters go in, and 31 plus the terminating zero
        // come out.
        char out[32];
        tg_base_callsign(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

// The priority rule, one row per situation. The selection is 9 unless a
// row says otherwise; talkers are placed directly so that settle alone
// decides.
TEST_F(TgState, SettleTable) {
    struct Talker {
        uint32_t tg;
        const char *base;
        // Milliseconds relative to kT0; a negative value means the talker began earlier.
        int64_t start_offset;
    };
    struct Row {
        const char *name;
        // Each plus sign after a number raises its priority by one: 91 has priority 0 and 91++ has
        // priority 2.
        const char *switchable;
        const char *monitored;
        uint32_t selected;
        // True puts the end of protection one millisecond after the time settle is given, false
        // leaves the selection free.
        bool protected_;
        // 0 means that nothing is muted in this row.
        uint32_t muted;
        std::vector<Talker> talkers;
        uint32_t expect;
        const char *log_line; // nullptr: no move
    };
    const std::vector<Row> rows = {
        {"free: an equal-priority talker pulls",
         "9",
         "91",
         9,
         false,
         0,
         {{91, "DL1ABC", 0}},
         91,
         "TG 91 <- moved from TG 9 (DL1ABC is talking, priority 0)"},
        {"free: a lower-priority talker pulls too",
         "9++",
         "91",
         9,
         false,
         0,
         {{91, "DL1ABC", 0}},
         91,
         "TG 91 <- moved from TG 9 (DL1ABC is talking, priority 0)"},
        {"linger protects against equal priority",
         "9",
         "91",
         9,
         true,
         0,
         {{91, "DL1ABC", 0}},
         9,
         nullptr},
        {"linger yields to higher priority",
         "9",
         "91+",
         9,
         true,
         0,
         {{91, "DL1ABC", 0}},
         91,
         "TG 91 <- moved from TG 9 (DL1ABC is talking, priority 1)"},
        {"a talker on the selection keeps it busy",
         "9",
         "91",
         9,
         false,
         0,
         {{9, "SM1AAA", 0}, {91, "DL1ABC", 0}},
         9,
         nullptr},
        {"busy selection yields to higher priority",
         "9",
         "91++",
         9,
         false,
         0,
         {{9, "SM1AAA", 0}, {91, "DL1ABC", 0}},
         91,
         "TG 91 <- moved from TG 9 (DL1ABC is talking, priority 2)"},
        {"equal priority: earliest start wins",
         "9",
         "91+, 2+",
         9,
         false,
         0,
         {{2, "SM2BBB", -500}, {91, "DL1ABC", -900}},
         91,
         "TG 91 <- moved from TG 9 (DL1ABC is talking, priority 1)"},
        {"equal priority and start: lowest number wins",
         "9",
         "91+, 2+",
         9,
         false,
         0,
         {{2, "SM2BBB", -500}, {91, "DL1ABC", -500}},
         2,
         "TG 2 <- moved from TG 9 (SM2BBB is talking, priority 1)"},
        {"higher priority beats an earlier start",
         "9",
         "91+, 2++",
         9,
         false,
         0,
         {{2, "SM2BBB", -10}, {91, "DL1ABC", -900}},
         2,
         "TG 2 <- moved from TG 9 (SM2BBB is talking, priority 2)"},
        {"a muted talkgroup never pulls",
         "9",
         "91+++",
         9,
         false,
         91,
         {{91, "DL1ABC", 0}},
         9,
         nullptr},
        {"an unlisted talkgroup never pulls",
         "9",
         "91",
         9,
         false,
         0,
         {{4000, "DL1ABC", 0}},
         9,
         nullptr},
        {"monitored priority is looked up first",
         "9, 91+++",
         "91",
         9,
         true,
         0,
         {{91, "DL1ABC", 0}},
         9,
         nullptr},
        {"monitoring only: anything listed pulls",
         "9",
         "91",
         0,
         false,
         0,
         {{91, "DL1ABC", 0}},
         91,
         "TG 91 <- moved from TG 0 (DL1ABC is talking, priority 0)"},
        {"best is the selection: nothing",
         "9",
         "91",
         91,
         false,
         0,
         {{91, "DL1ABC", 0}, {9, "SM1AAA", -100}},
         91,
         nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        make(row.switchable, row.monitored, 9);
        // Written directly rather than through tg_select, which would report the change, start
        // protection and spoil the check that a row without a move reports nothing.
        st.selected = row.selected;
        st.protect_until_ms = row.protected_ ? kT0 + 1 : 0;
        // Also written directly, because tg_toggle_mute would send a monitor list and a
        // notification of its own.
        if (row.muted) st.muted[st.muted_count++] = row.muted;
        for (const Talker &t : row.talkers)
            put_talker(t.tg, t.base, kT0 + t.start_offset);
        // keep the table in talkgroup order as the real inserts do
        std::sort(st.talkers, st.talkers + st.talker_count,
                  [](const rlv_talker &a, const rlv_talker &b) { return a.tg < b.tg; });
        // Capture begins after the set-up, so the log holds nothing but what settle writes.
        LogCapture log;
        // Candidates are ranked by priority, then earliest start, then lowest number. With 2+
        // started at -500 and 91+ at -900 both have priority 1, so the earlier 91 wins; with equal
        // starts 2 wins.
        tg_settle(&st, kT0);
        EXPECT_EQ(st.selected, row.expect);
        if (row.log_line) {
            EXPECT_TRUE(has_line(log, LOG_INFO, row.log_line));
            // An automatic move remembers where it came from for five seconds. Unlike a choice by
            // the user it leaves no protection behind, so a later talker of equal priority can
            // pull again once the talkgroup is quiet.
            EXPECT_EQ(st.moved_from, row.selected);
            EXPECT_EQ(st.moved_until_ms, kT0 + 5000);
            EXPECT_EQ(st.protect_until_ms, 0);
            ASSERT_EQ(rec.selects.size(), 1u);
            EXPECT_EQ(rec.selects[0].tg, row.expect);
            EXPECT_EQ(rec.selects[0].changed, 1);
            ASSERT_FALSE(rec.monitors.empty());
        } else {
            EXPECT_TRUE(rec.selects.empty());
            EXPECT_TRUE(log.lines().empty());
        }
        rec = Recorder{};
    }
}

TEST_F(TgState, LockFreezesSelectionAndEmptiesMonitor) {
    make("9, 2600", "91++, 240", 9);
    tg_update_monitor(&st);
    // The monitor list joins both configured lists in ascending order and leaves out the
    // selection, here 9.
    ASSERT_EQ(rec.monitors.back(), (std::vector<uint32_t>{91, 240, 2600}));

    LogCapture log;
    tg_set_lock(&st, 1);
    EXPECT_TRUE(has_line(log, LOG_INFO, "talkgroup LOCKED"));
    ASSERT_EQ(rec.selects.size(), 1u);
    EXPECT_EQ(rec.selects[0].tg, 9u);
    // Locking sends the selection again without changing it, followed by an empty monitor list so
    // that only the locked talkgroup is heard.
    EXPECT_EQ(rec.selects[0].changed, 0);
    EXPECT_TRUE(rec.monitors.back().empty());

    // An hour is far beyond the 60 second idle limit, so the lock alone can be what keeps the
    // selection.
    clock_advance(3600 * 1000);
    tg_timers(&st, rlv_now_ms());
    EXPECT_EQ(st.selected, 9u) << "no idle fallback while locked";
    // The talker is still entered in the table while locked; only its pull is held back. Unlocking
    // below depends on finding it there.
    tg_talker_start(&st, 91, "DL1ABC");
    EXPECT_EQ(st.selected, 9u);

    // Setting the same value again does nothing at all.
    rec = Recorder{};
    tg_set_lock(&st, 1);
    EXPECT_TRUE(rec.selects.empty());

    // Unlocking settles at once: the talker on 91 (priority 2) pulls.
    tg_set_lock(&st, 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "talkgroup unlocked"));
    EXPECT_EQ(st.selected, 91u);
    // The set is rebuilt around the new selection: 91 drops out and 9, no longer selected, comes
    // in.
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{9, 240, 2600}));
}

TEST_F(TgState, SelectAndDeselect) {
    make("9, 91", "", 9);
    LogCapture log;
    clock_advance(250);
    tg_select(&st, 91);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TG 91"));
    // Protection counts from the moment of the choice, not from start-up: 1000000 + 250 + 30000 =
    // 1030250.
    EXPECT_EQ(st.protect_until_ms, kT0 + 250 + 30000);
    ASSERT_EQ(rec.selects.size(), 1u);
    EXPECT_EQ(rec.selects[0].changed, 1);
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{9}));

    tg_select(&st, 91); // same: nothing
    EXPECT_EQ(rec.selects.size(), 1u);

    tg_select(&st, 0);
    EXPECT_TRUE(has_line(log, LOG_INFO, "deselected TG 91 — monitoring only"));
    EXPECT_EQ(st.selected, 0u);
    // Monitoring only has no selection to protect, so the deadline must go; otherwise it would
    // hold off the next talker.
    EXPECT_EQ(st.protect_until_ms, 0);
    EXPECT_EQ(rec.selects.back().tg, 0u);
    // With nothing selected no talkgroup is left out, so both configured ones are monitored.
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{9, 91}));
}

TEST_F(TgState, StepWrapsAround) {
    // Steps run in a ring over the switchable list. From 3 upwards comes 1, from 1 downwards comes
    // 3. A selection outside the list, such as 99 or 0, enters at the first entry going up and at
    // the last going down.
    const struct {
        uint32_t from;
        int dir;
        uint32_t expect;
    } cases[] = {{3, +1, 1},  {1, -1, 3},  {2, +1, 3}, {2, -1, 1},
                 {99, +1, 1}, {99, -1, 3}, {0, +1, 1}, {0, -1, 3}};
    for (const auto &c : cases) {
        make("1, 2, 3", "");
        st.selected = c.from;
        tg_step(&st, c.dir);
        EXPECT_EQ(st.selected, c.expect) << c.from << " step " << c.dir;
        // A step counts as a choice by the user and is protected for the linger time like
        // tg_select.
        EXPECT_EQ(st.protect_until_ms, kT0 + 30000);
    }
    make("", "91");
    tg_step(&st, +1);
    EXPECT_EQ(st.selected, 0u);
    EXPECT_TRUE(rec.selects.empty());
}

TEST_F(TgState, MuteAndMonitorSet) {
    make("9, 91, 2600", "91+, 240, 9", 9);
    LogCapture log;
    tg_toggle_mute(&st, 240);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TG 240 muted"));
    // 240 is missing because it is muted, 9 because it is selected.
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{91, 2600}));
    // Muting a talkgroup other than the selection sends a new monitor list and one notification,
    // but must not send the selection again.
    EXPECT_TRUE(rec.selects.empty());
    EXPECT_EQ(rec.notifies, 1);

    tg_toggle_mute(&st, 240);
    EXPECT_TRUE(has_line(log, LOG_INFO, "TG 240 unmuted"));
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{91, 240, 2600}));

    // Muting the selection drops to monitoring only, without protection.
    st.protect_until_ms = kT0 + 10000;
    tg_toggle_mute(&st, 9);
    EXPECT_EQ(st.selected, 0u);
    EXPECT_EQ(st.protect_until_ms, 0);
    ASSERT_EQ(rec.selects.size(), 1u);
    EXPECT_EQ(rec.selects[0].tg, 0u);
    // 9 is no longer selected, yet it stays out because it is now muted.
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{91, 240, 2600}));

    // A full list ignores further talkgroups without a word.
    make("9", "");
    // 1000 to 1063 are 64 different numbers, which fills the mute list exactly.
    for (uint32_t tg = 1000; tg < 1064; ++tg)
        tg_toggle_mute(&st, tg);
    // The 64 accepted mutes logged and reported too. Both records are emptied so that the checks
    // see only the refused one.
    log.clear();
    rec = Recorder{};
    tg_toggle_mute(&st, 5);
    EXPECT_EQ(st.muted_count, 64);
    EXPECT_FALSE(tg_is_muted(&st, 5));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(rec.monitors.empty());
}

TEST_F(TgState, TalkerTableKeepsOrderAndLimit) {
    make("9", "", 9);
    tg_set_lock(&st, 1); // keep the selection out of the way
    tg_talker_start(&st, 300, "A1");
    clock_advance(10);
    tg_talker_start(&st, 91, "B1");
    clock_advance(10);
    tg_talker_start(&st, 2000, "C1");
    clock_advance(10);
    // This start comes at kT0 + 30 but keeps the entry's start of kT0 + 10. The table holds one
    // entry per talkgroup, so a second caller replaces the first instead of adding a row.
    tg_talker_start(&st, 91, "d1-9"); // same talkgroup: new caller, old start
    EXPECT_EQ(talker_tgs(), (std::vector<uint32_t>{91, 300, 2000}));
    const rlv_talker *t = tg_find_talker(&st, 91);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->base, "D1");
    EXPECT_STREQ(t->call, "d1-9");
    EXPECT_EQ(t->start_ms, kT0 + 10);

    // Three entries exist, so 29 more, 5000 to 5028, reach the limit of 32.
    for (uint32_t tg = 5000; st.talker_count < 32; ++tg)
        tg_talker_start(&st, tg, "X1");
    // Talkgroup 1 would sort to the front, yet it is refused: a full table keeps what it has
    // rather than pushing an entry out.
    tg_talker_start(&st, 1, "LATE");
    EXPECT_EQ(st.talker_count, 32);
    EXPECT_EQ(tg_find_talker(&st, 1), nullptr);
}

TEST_F(TgState, TalkerStopMatchesBaseAcrossTalkgroups) {
    // Starting on 91 makes the over below one on the selection, which is what earns protection
    // when it ends.
    make("9", "91", 91);
    LogCapture log;
    tg_talker_start(&st, 91, "dl1abc-7");
    EXPECT_TRUE(has_line(log, LOG_INFO, "TALKER START  TG 91     dl1abc-7"));
    clock_advance(4500);
    // The stop names another talkgroup and leaves out the suffix. It still ends the over on 91,
    // because talkers are matched by base call sign: dl1abc-7 and DL1ABC share one.
    tg_talker_stop(&st, 5, "DL1ABC");
    EXPECT_TRUE(has_line(log, LOG_INFO, "TALKER STOP   TG 5      DL1ABC"));
    EXPECT_EQ(st.talker_count, 0);
    ASSERT_EQ(st.history_count, 1);
    // History takes the talkgroup and call from the talker's entry, while the log line above shows
    // the 5 that came with the stop.
    EXPECT_EQ(st.history[0].tg, 91u);
    // Whole seconds, rounded down: 4500 ms gives 4.
    EXPECT_EQ(st.history[0].duration_s, 4);
    EXPECT_EQ(st.history[0].end_ms, kT0 + 4500);
    EXPECT_STREQ(st.history[0].base, "DL1ABC");
    EXPECT_STREQ(st.history[0].call, "dl1abc-7");
    // the over ended on the selection: protected for the linger time
    EXPECT_EQ(st.protect_until_ms, kT0 + 4500 + 30000);
    EXPECT_EQ(st.last_activity_ms, kT0 + 4500);
    EXPECT_EQ(st.last_heard_ms[tg_heard_slot(&cfg, 91)], kT0 + 4500);

    // A stop nobody matches changes nothing.
    tg_talker_start(&st, 91, "SM5XYZ");
    // The talkgroup is right but SM5XY is only the beginning of SM5XYZ. Bases must be equal in
    // full, and the talkgroup alone ends nothing.
    tg_talker_stop(&st, 91, "SM5XY");
    EXPECT_EQ(st.talker_count, 1);
    EXPECT_EQ(st.history_count, 1);
}

TEST_F(TgState, HistoryKeepsSixteenNewestFirst) {
    make("9", "", 9);
    tg_set_lock(&st, 1);
    // Twenty overs, C0 to C19, pass through a history of sixteen.
    for (int i = 0; i < 20; ++i) {
        char call[16];
        snprintf(call, sizeof call, "C%d", i);
        tg_talker_start(&st, 100 + (uint32_t)i, call);
        clock_advance(1000);
        tg_talker_stop(&st, 100 + (uint32_t)i, call);
    }
    ASSERT_EQ(st.history_count, 16);
    EXPECT_STREQ(st.history[0].base, "C19");
    // Index 15 is the oldest kept, 19 - 15 = 4; C0 to C3 have been dropped.
    EXPECT_STREQ(st.history[15].base, "C4");
    EXPECT_EQ(st.history[0].tg, 119u);
}

TEST_F(TgState, RogerBeepAndTailTrim) {
    struct Row {
        const char *name;
        const char *call;
        int64_t duration_ms;
        // Where the over takes place; make() below selects 91, so 240 stands for traffic that is
        // only monitored.
        uint32_t on_tg;
        int roger;
        int tail_trim;
        int beeps;
        int trims;
    };
    // The minimum is inclusive: 3000 ms beeps and 2999 does not. One's own call is recognised by
    // its base, so the suffix -2 makes no difference. Tail trimming has no minimum length, as the
    // 1000 ms row shows, but it too needs the over to be on the selection.
    const Row rows[] = {
        {"long over on the selection", "DL1ABC", 3000, 91, 1, 0, 1, 0},
        {"shorter than the minimum", "DL1ABC", 2999, 91, 1, 0, 0, 0},
        {"own call sign, other suffix", "sm0own-2", 8000, 91, 1, 0, 0, 0},
        {"roger beep off", "DL1ABC", 8000, 91, 0, 0, 0, 0},
        {"not the selection", "DL1ABC", 8000, 240, 1, 120, 0, 0},
        {"tail trim on the selection", "DL1ABC", 1000, 91, 1, 120, 0, 1},
        {"trim and beep", "DL1ABC", 5000, 91, 1, 1, 1, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cfg.roger_beep = row.roger;
        cfg.tail_trim_ms = row.tail_trim;
        make("91", "240", 91);
        // Without the lock the talker on 240 would pull the selection to itself, and its over
        // would then count as one on the selection.
        tg_set_lock(&st, 1);
        rec = Recorder{};
        tg_talker_start(&st, row.on_tg, row.call);
        clock_advance(row.duration_ms);
        tg_talker_stop(&st, row.on_tg, row.call);
        EXPECT_EQ((int)rec.beeps.size(), row.beeps);
        if (row.beeps) {
            EXPECT_EQ(rec.beeps[0], 1);
        }
        ASSERT_EQ((int)rec.trims.size(), row.trims);
        if (row.trims) {
            // The configured length is handed on unchanged.
            EXPECT_EQ(rec.trims[0], row.tail_trim);
        }
    }
}

TEST_F(TgState, StaleTalkersArePrunedAfterFiveMinutes) {
    make("9", "91", 9);
    tg_set_lock(&st, 1);
    tg_talker_start(&st, 91, "DL1ABC");
    // Starts 100 ms after the first, so at the second timer call it is only 299901 ms old and has
    // to survive.
    clock_advance(100);
    tg_talker_start(&st, 240, "SM1AAA");
    LogCapture log;
    // An age of exactly 300000 ms is still accepted; a talker goes only when it is older. The time
    // is given to tg_timers directly, so the fake clock need not move.
    tg_timers(&st, kT0 + 300000);
    EXPECT_EQ(st.talker_count, 2);
    tg_timers(&st, kT0 + 300001);
    EXPECT_EQ(talker_tgs(), (std::vector<uint32_t>{240}));
    EXPECT_TRUE(has_line(log, LOG_DEBUG, "pruning stale talker DL1ABC on TG 91"));
    // A pruned talker was never heard to stop, so there is no end time and it does not enter the
    // history.
    EXPECT_EQ(st.history_count, 0);
}

TEST_F(TgState, ProtectionExpiryLetsTheRuleRun) {
    make("9", "91", 9);
    tg_select(&st, 9); // no-op: already selected
    // The call above sets no protection because nothing changed, hence the deadline is written by
    // hand.
    st.protect_until_ms = kT0 + 30000;
    tg_talker_start(&st, 91, "DL1ABC");
    EXPECT_EQ(st.selected, 9u);
    tg_timers(&st, kT0 + 29999);
    EXPECT_EQ(st.selected, 9u);
    // Protection ends at the deadline itself, not after it: 29999 still holds and 30000 lets the
    // waiting talker on 91 pull.
    tg_timers(&st, kT0 + 30000);
    EXPECT_EQ(st.selected, 91u);
    EXPECT_EQ(st.protect_until_ms, 0);
}

// A QSY talkgroup need not be listed: it is selected like a choice of the
// user's (protected for the linger time), marked while selected, and the
// priority rule takes the selection off it once the protection ends.
TEST_F(TgState, QsyTalkgroupIsProtectedThenLeftByTheRule) {
    make("9", "91", 9);
    rec = Recorder{};
    tg_qsy(&st, 0);
    tg_qsy(&st, 9);
    EXPECT_TRUE(rec.selects.empty()) << "0 and the selected talkgroup change nothing";

    // Moves the clock off kT0, so the deadline and the activity time show that they are taken from
    // the moment of the QSY.
    clock_set_fake(kT0 + 5000);
    tg_qsy(&st, 12399);
    EXPECT_EQ(st.selected, 12399u);
    EXPECT_EQ(st.qsy_tg, 12399u);
    EXPECT_EQ(st.protect_until_ms, kT0 + 5000 + 30000);
    EXPECT_EQ(st.last_activity_ms, kT0 + 5000);
    ASSERT_EQ(rec.selects.size(), 1u);
    EXPECT_EQ(rec.selects[0].tg, 12399u);
    EXPECT_EQ(rec.selects[0].changed, 1);
    // What is configured stays monitored.
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{9, 91}));

    tg_talker_start(&st, 91, "DL1ABC");
    EXPECT_EQ(st.selected, 12399u) << "protected";
    // The talker on 91 is still in the table when protection runs out. No new start is needed; the
    // timer alone applies the rule.
    tg_timers(&st, kT0 + 5000 + 30000);
    EXPECT_EQ(st.selected, 91u);
    EXPECT_EQ(st.qsy_tg, 0u) << "left, so no longer marked";
}

TEST_F(TgState, IdleFallback) {
    struct Row {
        const char *name;
        int idle_seconds;
        bool locked;
        bool talker;
        int64_t elapsed_ms;
        uint32_t expect;
    };
    // The limit is inclusive, counted from the activity time make() sets. The 60000 ms of the
    // talker row also lies below the five minute pruning age, so that talker is still there to
    // prevent the fallback.
    const Row rows[] = {
        {"idle time reached", 60, false, false, 60000, 0},
        {"one millisecond short", 60, false, false, 59999, 9},
        {"idle_seconds 0 never falls back", 0, false, false, 3600000, 9},
        {"locked never falls back", 60, true, false, 3600000, 9},
        {"a talker somewhere keeps it", 60, false, true, 60000, 9},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        cfg.idle_seconds = row.idle_seconds;
        make("9", "", 9);
        // Set directly because tg_set_lock would report the selection, and the rows that expect no
        // report would fail.
        st.locked = row.locked ? 1 : 0;
        // 4000 is in neither list, so it cannot pull the selection; it matters only as a sign that
        // someone is talking.
        if (row.talker) put_talker(4000, "DL1ABC", kT0);
        LogCapture log;
        tg_timers(&st, kT0 + row.elapsed_ms);
        EXPECT_EQ(st.selected, row.expect);
        if (row.expect == 0) {
            EXPECT_TRUE(has_line(log, LOG_INFO, "idle for 60s — monitoring only"));
            ASSERT_EQ(rec.selects.size(), 1u);
            EXPECT_EQ(rec.selects[0].tg, 0u);
            EXPECT_EQ(rec.selects[0].changed, 1);
        } else {
            EXPECT_TRUE(rec.selects.empty());
        }
    }
}

TEST_F(TgState, RefreshAfterLoginResendsSelection) {
    make("9", "91", 9);
    // These fields are given values that differ from their cleared state, so the checks below can
    // tell that the refresh reset them.
    st.protect_until_ms = kT0 + 5;
    st.moved_from = 91;
    put_talker(91, "DL1ABC", kT0);
    tg_refresh_after_login(&st, kT0 + 77);
    EXPECT_EQ(st.talker_count, 0);
    EXPECT_EQ(st.protect_until_ms, 0);
    EXPECT_EQ(st.moved_from, 0u);
    EXPECT_EQ(st.last_activity_ms, kT0 + 77);
    ASSERT_EQ(rec.selects.size(), 1u);
    EXPECT_EQ(rec.selects[0].tg, 9u);
    // The selection outlives the login and is sent again, marked as unchanged. Talkers, protection
    // and the move marker are dropped.
    EXPECT_EQ(rec.selects[0].changed, 0);
    EXPECT_EQ(rec.monitors.back(), (std::vector<uint32_t>{91}));
}

TEST_F(TgState, LastHeardSlots) {
    // 62 monitored talkgroups, 1000 to 1061, leave just two of the 64 last-heard slots for the
    // switchable list.
    std::string many;
    for (int i = 0; i < 62; ++i)
        many += std::to_string(1000 + i) + ",";
    make("9, 91, 77", many.c_str());
    // Slots are numbered through the monitored list first and the switchable list after it: 1000
    // is 0, 1061 is 61, 9 is 62 and 91 is 63.
    EXPECT_EQ(tg_heard_slot(&cfg, 1000), 0);
    EXPECT_EQ(tg_heard_slot(&cfg, 9), 62);
    EXPECT_EQ(tg_heard_slot(&cfg, 91), 63);
    // 77 is configured but would need slot 64. It gets -1 just like the unlisted 5, so callers
    // must check before using the result as an index.
    EXPECT_EQ(tg_heard_slot(&cfg, 77), -1);
    EXPECT_EQ(tg_heard_slot(&cfg, 5), -1);
    tg_set_lock(&st, 1);
    tg_talker_start(&st, 91, "DL1ABC");
    // The start of an over already counts as heard, before any stop arrives.
    EXPECT_EQ(st.last_heard_ms[63], kT0);
}

} // namespace
