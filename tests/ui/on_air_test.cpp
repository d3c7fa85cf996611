// The on-air panel driven by station views written by hand: your own
// transmission with its timers, the station talking now and whether you
// hear it, a refused push-to-talk, and what a screen reader is told.
#include "tests/ui/ui_test_support.h"
#include "ui/announcer.h"
#include "ui/on_air.h"

#include <QAccessible>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Fixture for the panel tests. Each test gets its own shown panel and edits the inherited view and
// clock by hand. The panel learns of an edit only when the test passes it on, through refresh()
// for the whole view or showTimes() for the clock alone.
class OnAirTest : public ViewFixture {
  protected:
    void SetUp() override {
        panel = std::make_unique<OnAirPanel>();
        panel->resize(500, 100);
        panel->show();
    }
    void refresh() { panel->showView(view, nextParts(), now); }
    std::unique_ptr<OnAirPanel> panel;
};

} // namespace

// Table test: all rows run on the same panel, each from a fresh view, so a headline or tone left
// over from the row before would fail the next one. Summary, headline and tone must match exactly;
// the detail need only contain the given part.
TEST_F(OnAirTest, SaysWhatIsOnTheAir) {
    struct Case {
        const char *name;
        // The clock comes in as a parameter because these lambdas capture nothing and so cannot
        // reach the fixture's member.
        std::function<void(StationView &, int64_t now)> arrange;
        const char *summary; // the window title's and the tray's part
        const char *headline;
        const char *detail; // a part of it
        const char *tone;
    } cases[] = {
        {"nothing", [](StationView &, int64_t) {}, "", "", "", ""},
        {"transmitting with a time-out",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.transmitting = true;
             // 12 s into a limit of 180 s leaves 168 s, shown as 2:48.
             v.txStartMs = now - 12000;
             v.txTimeoutS = 180;
         },
         "TX · TG 91", "TX · TG 91", "12s · time-out in 2:48", "tx"},
        {"transmitting without a time-out",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.transmitting = true;
             // 75 s reads as 1:15; below a minute the form is plain seconds, as in 12s.
             v.txStartMs = now - 75000;
         },
         "TX · TG 91", "TX · TG 91", "1:15", "tx"},
        {"a station on the selected talkgroup",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.talkers = {{"DL1SIM", 91, now - 5000}};
         },
         "DL1SIM · TG 91", "DL1SIM", "TG 91 · 5s · you hear it", ""},
        {"a station on a monitored talkgroup",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.talkers = {{"OH2XYZ", 262, now - 1000}};
         },
         "OH2XYZ · TG 262", "OH2XYZ", "not heard: a monitored talkgroup", ""},
        {"the selected talkgroup before a monitored one",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             // The monitored station is both first in the list and the later to start (1 s ago
             // against 2 s), so neither list order nor recency may decide; the selected talkgroup
             // does.
             v.talkers = {{"OH2XYZ", 9, now - 1000}, {"DL1SIM", 91, now - 2000}};
         },
         "DL1SIM · TG 91", "DL1SIM", "you hear it", ""},
        {"output muted",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.outputMuted = true;
             v.talkers = {{"DL1SIM", 91, now}};
         },
         "DL1SIM · TG 91", "DL1SIM", "not heard: muted", ""},
        {"talkgroup muted",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             // This mute sits on the talkgroup's own entry, not on the output, and must be matched
             // to the talker by the number 91.
             TalkgroupView muted;
             muted.tg = 91;
             muted.muted = true;
             v.talkgroups = {muted};
             v.talkers = {{"DL1SIM", 91, now}};
         },
         "DL1SIM · TG 91", "DL1SIM", "not heard: muted", ""},
        {"own transmission before a talker",
         [](StationView &v, int64_t now) {
             v.selected = 91;
             v.transmitting = true;
             v.txStartMs = now;
             v.talkers = {{"OH2XYZ", 262, now}};
         },
         "TX · TG 91", "TX · TG 91", "0s", "tx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view = StationView{};
        // The reset above puts this back to its default too, so it is set again for each row.
        view.hasCore = true;
        c.arrange(view, now);
        refresh();
        EXPECT_EQ(onAirSummary(view), c.summary);
        // An empty headline in the table means the panel must be hidden; its texts are then not
        // compared.
        EXPECT_EQ(panel->isHidden(), *c.headline == '\0');
        if (*c.headline) {
            EXPECT_EQ(panel->headline(), c.headline);
            EXPECT_TRUE(panel->detail().contains(c.detail)) << panel->detail().toStdString();
            EXPECT_EQ(panel->tone(), c.tone);
        }
    }
}

TEST_F(OnAirTest, TimersMoveWithTheClock) {
    view.selected = 91;
    view.transmitting = true;
    view.txStartMs = now;
    view.txTimeoutS = 60;
    refresh();
    EXPECT_EQ(panel->detail(), "0s · time-out in 1:00");
    now += 59000;
    // Only the clock is passed here, no new view: the panel must count on from the start time and
    // limit it was last shown. 59 s of 60 leaves 1s.
    panel->showTimes(now);
    EXPECT_EQ(panel->detail(), "59s · time-out in 1s");
    now += 5000; // the core ends the over; until its view arrives, no negative count
    panel->showTimes(now);
    // 64 s have passed, so the remainder would be -4 s; it is held at 0s while the elapsed time
    // runs on to 1:04.
    EXPECT_EQ(panel->detail(), "1:04 · time-out in 0s");
}

TEST_F(OnAirTest, RefusalShowsWhyUntilTransmittingOrItsTimeIsUp) {
    struct Case {
        TxRefusal refusal;
        const char *headline;
        const char *detail;
    } cases[] = {
        {{TxRefusal::Why::ChannelBusy, "DL1SIM", 91},
         "Channel busy: DL1SIM is talking",
         "on TG 91"},
        {{TxRefusal::Why::Disconnected, {}, 91}, "Not connected — press Connect", "disconnected"},
        {{TxRefusal::Why::NotConnected, {}, 91}, "Not connected yet", "connecting"},
        {{TxRefusal::Why::NoTalkgroup, {}, 0}, "No talkgroup selected", "Ctrl+1"},
        {{TxRefusal::Why::Unavailable, {}, 91}, "Transmitting is not available", "Receive only"},
    };
    // Connected before the first refresh, so that the announcement made by showing a talker is
    // caught as well.
    QSignalSpy told(panel.get(), &OnAirPanel::announce);
    view.selected = 91;
    // This talker stays in the view through the whole loop, so each refusal has to take the
    // headline from a station that is still talking.
    view.talkers = {{"DL1SIM", 91, now}};
    refresh();
    ASSERT_EQ(told.count(), 1);
    EXPECT_EQ(told.takeFirst().first().toString(), "DL1SIM talking on TG 91, you hear it");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.headline);
        panel->showRefusal(c.refusal, now);
        EXPECT_EQ(panel->headline(), c.headline);
        EXPECT_TRUE(panel->detail().contains(c.detail)) << panel->detail().toStdString();
        EXPECT_EQ(panel->tone(), "warn");
        // takeFirst() empties the spy after each check, so a count of 1 means exactly one new
        // announcement.
        ASSERT_EQ(told.count(), 1) << "each refusal is told";
        EXPECT_TRUE(told.takeFirst().first().toString().startsWith(c.headline));
    }
    // The same refusal again is told again (the user pressed again).
    panel->showRefusal(cases[0].refusal, now);
    EXPECT_EQ(told.count(), 1);
    told.clear();

    // A transmission that starts replaces it.
    view.talkers.clear();
    view.transmitting = true;
    view.txStartMs = now;
    refresh();
    EXPECT_EQ(panel->headline(), "TX · TG 91");
    // With no talker and no transmission left in the view, only a refusal still being held could
    // keep the panel up.
    view.transmitting = false;
    refresh();
    EXPECT_TRUE(panel->isHidden()) << "the refusal does not come back";

    // Left alone, it goes after its time.
    panel->showRefusal(cases[0].refusal, now);
    EXPECT_FALSE(panel->isHidden());
    // The shorter time is set before the refusal is shown again. The test's clock stands still
    // from here on, so the expiry must come from real time passing in the event loop.
    panel->setRefusalMs(50);
    panel->showRefusal(cases[0].refusal, now);
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isHidden(); }, 2000));
}

TEST(Announcer, AnnouncementIsAShownNotificationNamedWithTheText) {
    // What the accessibility bridge reads: a notification that shows with
    // the text as its name, while the focus stays where it was. (The
    // offscreen platform has no bridge to send the show events to.)
    QWidget window;
    auto *focus = new QWidget(&window);
    // A plain QWidget takes no focus by default, so without this the setFocus() below would not
    // show where the focus stays.
    focus->setFocusPolicy(Qt::StrongFocus);
    auto *announcer = new Announcer(&window);
    window.show();
    focus->setFocus();
    // Qt's accessibility cache owns this interface, so the test must not delete it. One pointer
    // serves throughout, as its answers follow the widget's current state.
    QAccessibleInterface *told = QAccessible::queryAccessibleInterface(announcer);
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->role(), QAccessible::Notification);
    EXPECT_TRUE(told->state().invisible) << "nothing to read before the first announcement";
    // Two texts in turn, so the second must replace the first as the name.
    for (const char *text : {"Connected to 127.0.0.1", "Channel busy: DL1SIM is talking"}) {
        announcer->announce(text);
        EXPECT_EQ(told->text(QAccessible::Name), text);
        EXPECT_FALSE(told->state().invisible);
        EXPECT_EQ(announcer->size(), QSize(0, 0)) << "nothing to see";
    }
    // A widget has the focus only while its window is active, so the check bites only where the
    // platform has activated the window.
    EXPECT_EQ(focus->hasFocus() || !window.isActiveWindow(), true) << "the focus stays";
    EXPECT_EQ(announcer->focusPolicy(), Qt::NoFocus);
}
