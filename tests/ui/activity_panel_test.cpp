// The activity panel driven by station views: talkers listed with a running
// duration, moved to Recent when they stop, rebuilt only on change, and
// clicks turned into talkgroup requests.
#include "shell/last_heard.h"
#include "tests/ui/ui_test_support.h"
#include "ui/activity_panel.h"
#include "ui/clickable_row.h"
#include "ui/time_text.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Drives one panel the way a station would: a test edits `view` with talk() and stop() or
// directly, moves `now` by hand, and nothing reaches the panel until refresh() or tick(). Since
// time passes only when a test adds to `now`, the durations and ages can be compared as exact
// texts. Rows may be replaced by a refresh(), so tests read activeRows() and recentRows() again
// after each one.
class ActivityPanelTest : public ViewFixture {
  protected:
    void SetUp() override {
        panel = std::make_unique<ActivityPanel>();
        // At this width the panel uses its narrow layout, with the facts in one line under the
        // call sign. The table test widens it to 1600 to get columns.
        panel->resize(500, 400);
        panel->show();
    }
    // As the station does: the last-heard list follows the talkers and the
    // history from one view to the next.
    void refresh() {
        // The new list grows out of the one last shown, by comparing `shown` with `view`, so it
        // has to be filled in before the view goes to the panel. This also overwrites whatever a
        // test put in view.lastHeard; a test with a list of its own calls showView() directly.
        // `kUtc + now` is the wall clock of the moment, kUtc alone being just the offset.
        view.lastHeard = noteOvers(shown.lastHeard, shown, view, now, kUtc + now);
        panel->showView(view, nextParts(), now);
    }
    // The wall clock at kT0: 2025-12-17 22:20:00 UTC.
    static constexpr int64_t kUtc = 1766000000000;
    // Moves the time texts on without handing over a view, so the rows must survive it.
    void tick() { panel->showTimes(now); }
    // Appends, so talkers stand in the order of the calls, not by talkgroup. A test that needs the
    // lower talkgroup first prepends its entry itself.
    void talk(uint32_t tg, const char *call) { view.talkers.append({call, tg, now}); }
    // The talker on `tg` stops: the over goes to the top of the history.
    void stop(uint32_t tg) {
        // Takes the first talker on `tg`; with none there, nothing changes and no history entry
        // appears.
        for (int i = 0; i < view.talkers.size(); ++i)
            if (view.talkers[i].tg == tg) {
                // The entry is stamped with the current `now`, which becomes the end of the over.
                // It must copy the call sign before removeAt() drops the talker, and the loop has
                // to end there because the indexes have shifted.
                view.history.prepend({view.talkers[i].call, tg, now});
                view.talkers.removeAt(i);
                return;
            }
    }
    // Finds the first label with this role, and with this text unless `text` is empty. Hidden
    // labels are found as well, so a test has to check isHidden() separately. Returns null if
    // nothing matches.
    QLabel *labelWithRole(const char *role, const QString &text = {}) {
        for (QLabel *l : panel->findChildren<QLabel *>())
            if (l->property("role").toString() == role && (text.isEmpty() || l->text() == text))
                return l;
        return nullptr;
    }
    static QLabel *labelWithRoleIn(QWidget *row, const char *role) {
        for (QLabel *l : row->findChildren<QLabel *>())
            if (l->property("role").toString() == role) return l;
        return nullptr;
    }
    // Call sign, chip and time of a row, as shown.
    static QString rowText(const ActivityPanel::RowEntry &row) {
        // Hidden labels count too; what drops out is a label without text and the detail line. A
        // live row gives, for example, "DL1ABC-5 TG 262 0s".
        QStringList parts;
        for (QLabel *l : row.widget->findChildren<QLabel *>())
            if (!l->text().isEmpty() && l->objectName() != "heardDetail") parts << l->text();
        return parts.join(' ');
    }
    std::unique_ptr<ActivityPanel> panel;
};

} // namespace

TEST(TimeText, Durations) {
    // Values on both sides of each change of format: 59 is the last with an "s", 60 the first as
    // m:ss, 3600 the first with hours. 3725 is 3600 + 2 * 60 + 5, so "1:02:05", with minutes
    // padded to two digits once hours are shown.
    struct Case {
        int64_t s;
        const char *text;
    } cases[] = {{0, "0s"},       {59, "59s"},       {60, "1:00"},      {61, "1:01"},
                 {3599, "59:59"}, {3600, "1:00:00"}, {3725, "1:02:05"}, {36000, "10:00:00"}};
    for (const Case &c : cases)
        EXPECT_EQ(formatDuration(c.s), c.text) << c.s;
}

TEST(TimeText, RecentAges) {
    const int64_t end = 5000000;
    // Ages in milliseconds. Anything below 5000 is "just now", including an end that lies in the
    // future (-50). Above that the age is cut, not rounded, to its largest unit: 59999 is still
    // "59s ago" and 86399999 still "23h ago".
    struct Case {
        int64_t age;
        const char *text;
    } cases[] = {{-50, "just now"},   {0, "just now"},       {4999, "just now"},
                 {5000, "5s ago"},    {59999, "59s ago"},    {60000, "1m ago"},
                 {3600000, "1h ago"}, {86399999, "23h ago"}, {86400000, "1d ago"}};
    for (const Case &c : cases)
        EXPECT_EQ(formatRecentAge(end, end + c.age), c.text) << c.age;
    // An end of 0 means there is no time to show, so the text is empty rather than a huge age.
    EXPECT_EQ(formatRecentAge(0, end), "");
}

TEST_F(ActivityPanelTest, EmptySectionsSayWhy) {
    // Looked up by the text it has before the first view arrives. The pointer is kept because the
    // same label later changes its text, after which this lookup would no longer find it.
    QLabel *empty = labelWithRole("empty", "Not connected");
    ASSERT_NE(empty, nullptr);
    QLabel *badge = labelWithRole("badge");
    ASSERT_NE(badge, nullptr);
    refresh();
    EXPECT_FALSE(empty->isHidden());
    EXPECT_TRUE(badge->isHidden());
    EXPECT_FALSE(labelWithRole("empty", "Nothing heard yet")->isHidden());

    // Connected but without talkers: the reason changes, while the badge stays hidden rather than
    // showing a zero.
    view.link = LinkState::Connected;
    refresh();
    EXPECT_EQ(empty->text(), "No active traffic");
    EXPECT_TRUE(badge->isHidden());
}

TEST_F(ActivityPanelTest, TalkerRunsThenMovesToRecent) {
    view.link = LinkState::Connected;
    talk(262, "DL1ABC-5");
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    // A copy of the entry, kept on purpose: its widget pointer is compared after each tick, and
    // its timeLabel must go on showing the running time.
    const ActivityPanel::RowEntry row = panel->activeRows().first();
    EXPECT_TRUE(row.live);
    EXPECT_EQ(rowText(row), "DL1ABC-5 TG 262 0s");
    QLabel *badge = labelWithRole("badge");
    EXPECT_FALSE(badge->isHidden());
    EXPECT_EQ(badge->text(), "1");
    EXPECT_TRUE(labelWithRole("empty", "No active traffic")->isHidden());
    // The call sign of a live row is drawn bold, its dot green.
    EXPECT_TRUE(labelWithRole("call", "DL1ABC-5")->property("live").toBool());
    EXPECT_EQ(labelWithRole("dot")->property("tone").toString(), "ok");

    // The steps add up: 59 s, then 61 s, then 3725 s since the over began, which gives "59s",
    // "1:01" and "1:02:05".
    struct Tick {
        int64_t advance;
        const char *time;
    } ticks[] = {{59000, "59s"}, {2000, "1:01"}, {3664000, "1:02:05"}};
    for (const Tick &t : ticks) {
        now += t.advance;
        tick();
        ASSERT_EQ(panel->activeRows().size(), 1);
        EXPECT_EQ(panel->activeRows().first().widget, row.widget) << "steady list rebuilt";
        EXPECT_EQ(row.timeLabel->text(), t.time);
    }

    // A second talker joins; rows follow the talker table (by talkgroup).
    view.talkers.prepend({"OH2XYZ", 91, now});
    // The second talker was put in front of the first, so a row has to be inserted above an
    // existing one. The first talker's duration must carry on from its own start.
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 2);
    EXPECT_EQ(rowText(panel->activeRows()[0]), "OH2XYZ TG 91 0s");
    EXPECT_EQ(rowText(panel->activeRows()[1]), "DL1ABC-5 TG 262 1:02:05");
    EXPECT_EQ(badge->text(), "2");

    // Turns null when the widget is destroyed, which lets the test see the deletion without
    // touching a dead pointer. The check comes after flushDeletes(), as the old row need not be
    // gone when refresh() returns.
    QPointer<ClickableRow> old = row.widget;
    stop(262);
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    EXPECT_EQ(rowText(panel->activeRows()[0]), "OH2XYZ TG 91 0s");
    ASSERT_EQ(panel->recentRows().size(), 1);
    const ActivityPanel::RowEntry over = panel->recentRows().first();
    EXPECT_FALSE(over.live);
    EXPECT_EQ(rowText(over), "DL1ABC-5 TG 262 just now");
    EXPECT_TRUE(labelWithRole("empty", "Nothing heard yet")->isHidden());
    flushDeletes();
    EXPECT_TRUE(old.isNull()) << "the stopped talker's row was not removed";

    // The over ends here, but the panel hears of it 4999 ms later. Its age must count from the
    // history entry's time: 4999 is "just now", and one more millisecond makes "5s ago". Counted
    // from the refresh, it would still be "just now".
    stop(91);
    now += 4999;
    refresh();
    EXPECT_TRUE(panel->activeRows().isEmpty());
    EXPECT_TRUE(badge->isHidden());
    EXPECT_FALSE(labelWithRole("empty", "No active traffic")->isHidden());
    ASSERT_EQ(panel->recentRows().size(), 2);
    EXPECT_EQ(rowText(panel->recentRows()[0]), "OH2XYZ TG 91 just now");
    EXPECT_EQ(rowText(panel->recentRows()[1]), "DL1ABC-5 TG 262 just now");
    EXPECT_EQ(rowText(panel->recentRows()[1]), "DL1ABC-5 TG 262 just now");
    now += 1;
    tick();
    EXPECT_EQ(rowText(panel->recentRows()[0]), "OH2XYZ TG 91 5s ago");
    // Both overs ended at the same `now`, so the age is 4999 + 1 + 120000 = 125000 ms, cut to "2m
    // ago".
    now += 120000;
    tick();
    EXPECT_EQ(rowText(panel->recentRows()[1]), "DL1ABC-5 TG 262 2m ago");
}

TEST_F(ActivityPanelTest, ClicksAskForTheTalkgroup) {
    talk(2600, "SM0XYZ");
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    ClickableRow *row = panel->activeRows().first().widget;
    QSignalSpy spy(panel.get(), &ActivityPanel::talkgroupChosen);
    const QPoint inside = row->rect().center();
    // 20 pixels beyond the bottom right corner, so the release is clearly off the row although the
    // press was on it.
    const QPoint outside = row->rect().bottomRight() + QPoint(20, 20);

    struct Case {
        const char *what;
        Qt::MouseButton button;
        QPoint release;
        bool chosen;
    } cases[] = {
        {"left click", Qt::LeftButton, inside, true},
        {"dragged away before release", Qt::LeftButton, outside, false},
        {"right click", Qt::RightButton, inside, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        spy.clear();
        QTest::mousePress(row, c.button, {}, inside);
        QTest::mouseRelease(row, c.button, {}, c.release);
        // Checked with ASSERT because the next line reads the spy's first entry, which does not
        // exist when nothing was emitted.
        ASSERT_EQ(spy.count(), c.chosen ? 1 : 0);
        if (c.chosen) {
            EXPECT_EQ(spy.first().first().toUInt(), 2600u);
        }
    }

    // Assistive technology can press the row too.
    spy.clear();
    // Pressing through the accessible interface must emit the same signal as a click. The name
    // spells out the state and talkgroup, and the time is the description; it reads "0s" as `now`
    // has not moved since talk().
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(row);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::Button);
    EXPECT_EQ(a->text(QAccessible::Name), "SM0XYZ talking on TG 2600");
    EXPECT_EQ(a->text(QAccessible::Description), "0s");
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(ActivityPanelTest, RowOnTalkgroupZeroAsksForNothing) {
    QSignalSpy spy(panel.get(), &ActivityPanel::talkgroupChosen);
    // Built directly, without a view, so it is in neither list of the panel; that is why the test
    // deletes the widget at the end.
    ActivityPanel::RowEntry row = panel->makeRow("DL1ABC", 0, false, 0);
    // The row gets its size by hand, so that the click at (10, 10) surely falls inside it.
    row.widget->resize(300, 30);
    QTest::mouseClick(row.widget, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(spy.count(), 0);
    delete row.widget;
}

TEST_F(ActivityPanelTest, SameStationOnAnotherTalkgroupRebuildsTheRow) {
    talk(2600, "DL1ABC");
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    // Within one pass the station stops on 2600 and starts on 91.
    now += 50;
    // Both changes reach the panel in one refresh, so it never sees an empty list between them.
    // The row count and the call sign are the same before and after; a comparison by these alone
    // would leave the old talkgroup and start time in place.
    stop(2600);
    talk(91, "DL1ABC");
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    EXPECT_EQ(rowText(panel->activeRows().first()), "DL1ABC TG 91 0s");
    EXPECT_EQ(panel->activeRows().first().widget->tg, 91u);
}

TEST_F(ActivityPanelTest, ShowsOnlyThePartsThatChanged) {
    view.link = LinkState::Connected;
    talk(262, "DL1ABC");
    refresh();
    QPointer<ClickableRow> row = panel->activeRows().first().widget;
    // A change elsewhere (rates, selection) leaves the rows alone.
    view.rates.rx = 50;
    view.selected = 262;
    refresh();
    ASSERT_EQ(panel->activeRows().size(), 1);
    EXPECT_EQ(panel->activeRows().first().widget, row.data());
    // Without a core (window-only mode) the panel stays as built.
    ActivityPanel idle;
    // This panel is never shown, so isVisible() would be false for its labels whatever their
    // state. The count below therefore uses isHidden(), which tells whether a label itself was
    // hidden.
    idle.showView(StationView{}, kAllViewParts, now);
    int notConnected = 0;
    for (QLabel *l : idle.findChildren<QLabel *>())
        notConnected += l->text() == "Not connected" && !l->isHidden();
    EXPECT_EQ(notConnected, 1);
}

TEST_F(ActivityPanelTest, LastHeardKeepsOneRowPerCallSign) {
    view.link = LinkState::Connected;
    // Each `act` ends with a change not yet shown; the loop's refresh() delivers it. The steps
    // build on one another, as the list and the clock carry over.
    struct Step {
        const char *what;
        std::function<void()> act;
        // Call sign, talkgroup and detail of each row, newest first.
        QStringList rows;
    } steps[] = {
        {"an over of 42 s",
         [&] {
             talk(91, "DL1SIM");
             // This refresh puts the talker into the shown view before the over ends. The length
             // comes from having seen the talker, so without it there would be no "42s", as in the
             // last step.
             refresh();
             now += 42000;
             stop(91);
         },
         {"DL1SIM TG 91 1 over · 42s · 22:20 UTC"}},
        {"another station",
         [&] {
             talk(262, "OH2XYZ");
             refresh();
             now += 5000;
             stop(262);
         },
         {"OH2XYZ TG 262 1 over · 5s · 22:20 UTC", "DL1SIM TG 91 1 over · 42s · 22:20 UTC"}},
        {"the first one again, elsewhere, a minute later",
         [&] {
             // The count for DL1SIM rises to 2, the row moves to the top and takes the new
             // talkgroup. The length is that of the latest over, 10 s, not the sum of 52 s.
             now += 60000;
             talk(235, "DL1SIM");
             refresh();
             now += 10000;
             stop(235);
         },
         {"DL1SIM TG 235 2 overs · 10s · 22:21 UTC", "OH2XYZ TG 262 1 over · 5s · 22:20 UTC"}},
        {"an over cut short by a reconnect (no history entry)",
         [&] {
             // Here the talker vanishes without a history entry, so the end is taken from the
             // moment of the refresh. The steps so far add up to 120 s, which puts the end at
             // 22:22:00 and the start at 22:21:57: the clock shown is the end of the over.
             talk(91, "G4SIM");
             refresh();
             now += 3000;
             view.talkers.clear();
         },
         {"G4SIM TG 91 1 over · 3s · 22:22 UTC", "DL1SIM TG 235 2 overs · 10s · 22:21 UTC",
          "OH2XYZ TG 262 1 over · 5s · 22:20 UTC"}},
        {"an over whose start was never seen",
         [&] {
             // A history entry for a station that was not among the talkers: it still counts as an
             // over and moves the row up, but the length is left out instead of showing the
             // earlier 5 s.
             view.history.prepend({"OH2XYZ", 262, now});
         },
         {"OH2XYZ TG 262 2 overs · 22:22 UTC", "G4SIM TG 91 1 over · 3s · 22:22 UTC",
          "DL1SIM TG 235 2 overs · 10s · 22:21 UTC"}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        refresh();
        QStringList rows;
        for (const ActivityPanel::RowEntry &r : panel->recentRows()) {
            QStringList parts;
            for (const char *name : {"call", "chip"})
                parts << labelWithRoleIn(r.widget, name)->text();
            parts << r.widget->findChild<QLabel *>("heardDetail")->text();
            rows << parts.join(' ');
        }
        EXPECT_EQ(rows, s.rows);
    }
    // Local time: the same rows without "UTC".
    panel->setUtc(false);
    // No refresh() since the switch, so setUtc() must have updated the rows itself. The hour is
    // not compared because it depends on the time zone of the machine.
    for (const ActivityPanel::RowEntry &r : panel->recentRows())
        EXPECT_FALSE(r.widget->findChild<QLabel *>("heardDetail")->text().contains("UTC"));
    EXPECT_EQ(panel->recentRows().size(), 3);
}

TEST_F(ActivityPanelTest, ARebuiltRowKeepsTheKeyboardFocus) {
    panel->activateWindow();
    // Keyboard focus exists only in an active window; without this wait, focusWidget() could be
    // null and the checks below would fail for the wrong reason.
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
    view.link = LinkState::Connected;
    // Leaves the order DL1SIM, OH2XYZ, G4SIM. OH2XYZ, which gets the focus, has a neighbour on
    // either side that could wrongly receive it.
    for (const char *call : {"G4SIM", "OH2XYZ", "DL1SIM"}) {
        talk(91, call);
        refresh();
        now += 2000;
        stop(91);
        refresh();
    }
    // Every change of the focus, in order.
    QList<QWidget *> moves;
    // Being declared later, it is destroyed first, and that cuts the connection. Otherwise a focus
    // change while the test winds up could append to a list that is gone.
    QObject listening; // goes before `moves`
    QObject::connect(qApp, &QApplication::focusChanged, &listening,
                     [&moves](QWidget *, QWidget *now) { moves << now; });
    // Looks the row up anew on each call, as a refresh may have replaced the widget. The casts
    // give both returns one type, which the lambda's deduced return type needs.
    const auto rowOf = [this](const QList<ActivityPanel::RowEntry> &rows, const QString &call) {
        for (const ActivityPanel::RowEntry &r : rows)
            if (r.call == call) return static_cast<QWidget *>(r.widget);
        return static_cast<QWidget *>(nullptr);
    };
    struct Step {
        const char *what;
        std::function<void()> act;
        bool live;        // the focused row is in Active
        const char *call; // its call sign
    } steps[] = {
        {"another station is heard: the rows move down",
         [&] {
             talk(262, "SM5NOW");
             refresh();
             now += 1000;
             stop(262);
         },
         false, "OH2XYZ"},
        {"the focused station talks: the focus stays in Last heard", [&] { talk(235, "OH2XYZ"); },
         false, "OH2XYZ"},
        {"another talker starts under the focused talker's row",
         [&] {
             // The talker's row from the step before is new and has to be shown before it can take
             // the focus. The move made here by the test itself is then cleared, so that only
             // moves caused by the refresh are counted.
             QCoreApplication::processEvents();
             rowOf(panel->activeRows(), "OH2XYZ")->setFocus(Qt::TabFocusReason);
             moves.clear();
             talk(91, "G4SIM");
         },
         true, "OH2XYZ"},
        {"its over ends: the focus follows it to Last heard", [&] { stop(235); }, false, "OH2XYZ"},
        {"local time", [&] { panel->setUtc(false); }, false, "OH2XYZ"},
    };
    QCoreApplication::processEvents(); // new rows show on the next turn
    rowOf(panel->recentRows(), "OH2XYZ")->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), rowOf(panel->recentRows(), "OH2XYZ"));
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // Must come before `act`, since setUtc() can already rebuild the rows and move the focus
        // there.
        moves.clear();
        s.act();
        refresh();
        QWidget *expected = rowOf(s.live ? panel->activeRows() : panel->recentRows(), s.call);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), expected);
        // Straight there: no other control takes the focus on the way.
        EXPECT_LE(moves.size(), 1);
        for (QWidget *w : moves)
            EXPECT_EQ(w, expected);
        // Destroying a widget that still had the focus would move it elsewhere, so the check is
        // repeated once the replaced rows are gone.
        flushDeletes();
        EXPECT_EQ(QApplication::focusWidget(), expected) << "after the old rows went";
    }

    // A station that leaves the list altogether hands the focus to the row
    // now in its place.
    StationView fewer = view;
    // OH2XYZ had the top row after its last over, so the one remaining row is now in its place.
    // G4SIM is also still talking in Active, but the focus must stay within Last heard.
    fewer.lastHeard = {{"G4SIM", 91, 1, 2000, now, kUtc + now}};
    panel->showView(fewer, ViewPart::History, now);
    ASSERT_EQ(panel->recentRows().size(), 1);
    EXPECT_EQ(QApplication::focusWidget(), panel->recentRows().first().widget);
}

TEST_F(ActivityPanelTest, LastHeardIsATableOnAWidePanel) {
    view.link = LinkState::Connected;
    view.talkers = {{"SM5NOW", 235, now - 4000}};
    // Call sign, talkgroup, number of overs, length of the last one in ms, its end on the clock of
    // `now`, and the same end in wall time. With the wall clock at 22:20:00, an end 4000 s ago is
    // 21:13:20, shown as "21:13 UTC" and "1h ago". A length of 0 leaves its cell empty.
    view.lastHeard = {
        {"DL1SIM", 91, 3, 42000, now - 30000, kUtc + now - 30000},
        {"OH2XYZ", 26200, 1, 0, now - 200000, kUtc + now - 200000}, // its start was not seen
        // 184.6 s: 3:05 to the nearest second
        {"G4LONGCALL-11", 7, 12, 184600, now - 4000000, kUtc + now - 4000000},
    };
    // Not refresh(), which would replace this hand-made list with one worked out from the talkers
    // and history.
    panel->showView(view, nextParts(), now);
    panel->resize(1600, 600);
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->wide());
    auto *header = panel->findChild<QWidget *>("lastHeardHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_TRUE(header->isVisible());
    const QList<QLabel *> heads = header->findChildren<QLabel *>();
    ASSERT_EQ(heads.size(), 6);
    // Cells and column names have different parents, so their own x() values cannot be compared;
    // this puts them all into the panel's coordinates.
    const auto xIn = [&](QWidget *w) { return w->mapTo(panel.get(), QPoint(0, 0)).x(); };

    struct Expect {
        const char *call, *tg, *overs, *length, *clock, *age;
    } rows[] = {
        {"DL1SIM", "TG 91", "3", "42s", "22:19 UTC", "30s ago"},
        {"OH2XYZ", "TG 26200", "1", "", "22:16 UTC", "3m ago"},
        {"G4LONGCALL-11", "TG 7", "12", "3:05", "21:13 UTC", "1h ago"},
    };
    ASSERT_EQ(panel->recentRows().size(), 3);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].call);
        const ActivityPanel::RowEntry &r = panel->recentRows()[i];
        const QList<QLabel *> cells = r.widget->findChildren<QLabel *>("heardColumn");
        ASSERT_EQ(cells.size(), 3);
        EXPECT_EQ(r.callLabel->text(), rows[i].call);
        EXPECT_EQ(r.chipLabel->text(), rows[i].tg);
        EXPECT_EQ(cells[0]->text(), rows[i].overs);
        EXPECT_EQ(cells[1]->text(), rows[i].length);
        EXPECT_EQ(cells[2]->text(), rows[i].clock);
        EXPECT_EQ(r.timeLabel->text(), rows[i].age);
        EXPECT_FALSE(r.widget->findChild<QLabel *>("heardDetail")->isVisible());
        // Each cell starts under its column's name.
        const QWidget *lined[] = {r.callLabel, r.chipLabel, cells[0],
                                  cells[1],    cells[2],    r.timeLabel};
        // `lined` has to be in the order of the header's labels, since they are paired by index.
        // Two pixels of difference are allowed.
        for (int c = 0; c < 6; ++c)
            EXPECT_NEAR(xIn(const_cast<QWidget *>(lined[c])), xIn(heads[c]), 2)
                << heads[c]->text().toStdString();
        // A call sign and its age stay within reach of the eye.
        EXPECT_LT(xIn(r.timeLabel) - xIn(r.callLabel), 800);
        // The play and save controls follow the age on the same line.
        for (const char *name : {"replayButton", "saveButton"}) {
            auto *button = r.widget->findChild<QToolButton *>(name);
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(button->isVisible()) << name;
            EXPECT_GE(xIn(button), xIn(r.timeLabel) + r.timeLabel->width()) << name;
            // y() is relative to the parent, so this comparison, like the one for the narrow
            // layout below, has meaning only while the button and the call sign share a parent.
            EXPECT_LT(button->y(), r.callLabel->y() + r.callLabel->height()) << name;
        }
    }
    // The talker's row keeps the columns of the call sign, the talkgroup and the age.
    const ActivityPanel::RowEntry &live = panel->activeRows().first();
    EXPECT_NEAR(xIn(live.callLabel), xIn(heads[0]), 2);
    EXPECT_NEAR(xIn(live.timeLabel), xIn(heads[5]), 2);

    // Narrow again: the facts go back under the call sign, the table away.
    panel->resize(500, 600);
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->wide());
    EXPECT_FALSE(header->isVisible());
    for (const ActivityPanel::RowEntry &r : panel->recentRows()) {
        auto *detail = r.widget->findChild<QLabel *>("heardDetail");
        EXPECT_TRUE(detail->isVisible());
        // The controls back on the line of the facts, under the call sign.
        auto *play = r.widget->findChild<QToolButton *>("replayButton");
        EXPECT_TRUE(play->isVisible());
        EXPECT_GE(play->y(), r.callLabel->y() + r.callLabel->height());
        EXPECT_GE(xIn(play), xIn(detail) + detail->width());
        // The cells lose their column widths: the chip follows the call sign
        // and the whole row fits.
        EXPECT_LT(xIn(r.chipLabel) - xIn(r.callLabel), r.callLabel->sizeHint().width() + 20);
        EXPECT_LE(xIn(r.timeLabel) + r.timeLabel->width(), panel->width());
        // The age at the row's right edge, not in the middle.
        EXPECT_NEAR(
            xIn(r.timeLabel) + r.timeLabel->width(),
            xIn(r.widget) + r.widget->width() - r.widget->layout()->contentsMargins().right(), 2);
        for (QLabel *cell : r.widget->findChildren<QLabel *>("heardColumn"))
            EXPECT_FALSE(cell->isVisible());
    }
    // rowText() also reads hidden labels, so this shows that the column cells are empty again, not
    // just out of sight.
    EXPECT_EQ(rowText(panel->recentRows()[0]), "DL1SIM TG 91 30s ago");
    // Rebuilt while wide: the new rows are cells at once.
    panel->resize(1600, 600);
    view.lastHeard.prepend({"DK0NEW", 91, 1, 5000, now, kUtc + now});
    // The panel is already wide when this view comes and is not resized afterwards, so the new row
    // cannot rely on a resize to be laid out as cells.
    panel->showView(view, nextParts(), now);
    QCoreApplication::processEvents();
    const ActivityPanel::RowEntry &first = panel->recentRows()[0];
    EXPECT_EQ(first.widget->findChildren<QLabel *>("heardColumn")[2]->text(), "22:20 UTC");
    EXPECT_FALSE(first.widget->findChild<QLabel *>("heardDetail")->isVisible());
}

// Each last-heard row has a play control and a save control that ask for
// that station's last over (and not for its talkgroup); the panel says which
// over plays again.
TEST_F(ActivityPanelTest, PlayControlsAndTheReplayLine) {
    talk(91, "DL2XYZ");
    talk(262, "OE1AAA");
    refresh();
    for (const auto &row : panel->activeRows()) {
        EXPECT_EQ(row.widget->findChild<QToolButton *>("replayButton"), nullptr);
        EXPECT_EQ(row.widget->findChild<QToolButton *>("saveButton"), nullptr);
    }
    // Ended in this order, OE1AAA is the newer entry and has the top row, which is why its signal
    // is expected first below.
    stop(91);
    stop(262);
    refresh();
    ASSERT_EQ(panel->recentRows().size(), 2);
    QSignalSpy chosen(panel.get(), &ActivityPanel::talkgroupChosen);
    // The controls differ in name, signal and tooltip; both signals carry just the call sign, so
    // one loop can test them through a member pointer.
    struct Control {
        const char *name;
        void (ActivityPanel::*signal)(const QString &);
        const char *tip;
    } controls[] = {{"replayButton", &ActivityPanel::replayRequested, "Play the last over of "},
                    {"saveButton", &ActivityPanel::saveRequested, "Save the last over of "}};
    for (const Control &c : controls) {
        SCOPED_TRACE(c.name);
        QSignalSpy asked(panel.get(), c.signal);
        for (const auto &row : panel->recentRows()) {
            auto *button = row.widget->findChild<QToolButton *>(c.name);
            ASSERT_NE(button, nullptr);
            EXPECT_FALSE(button->isHidden());
            EXPECT_TRUE(button->toolTip().contains(c.tip)) << button->toolTip().toStdString();
            QTest::mouseClick(button, Qt::LeftButton);
        }
        ASSERT_EQ(asked.count(), 2);
        EXPECT_EQ(asked[0].first().toString(), "OE1AAA");
        EXPECT_EQ(asked[1].first().toString(), "DL2XYZ");
    }
    // This spy has watched the clicks on both controls: a button sits inside a clickable row, and
    // its click must not reach the row as well.
    EXPECT_EQ(chosen.count(), 0);

    QLabel *line = panel->replayLabel();
    EXPECT_TRUE(line->isHidden());
    // Nothing but the replay fields changes here, so the panel must notice them on their own. The
    // seconds of the over's time are dropped: 14:02:03 is shown as "14:02 UTC".
    view.replaying = true;
    view.replayCall = "DL2XYZ";
    view.replayTg = 91;
    view.replayUtcMs = 1797602523000; // 2026-12-18 14:02:03 UTC
    refresh();
    EXPECT_FALSE(line->isHidden());
    EXPECT_EQ(line->text(), "Replay: DL2XYZ on TG 91, 14:02 UTC");
    // The call sign, talkgroup and time stay set; the flag alone must hide the line.
    view.replaying = false;
    refresh();
    EXPECT_TRUE(line->isHidden());
}
