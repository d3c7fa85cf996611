// The sidebar driven by station views: button rebuilds, what each button
// shows, the headline and move hint, the order setting, the controls' look
// and the meter tick.
#include "tests/ui/ui_test_support.h"
#include "ui/level_meter.h"
#include "ui/sidebar.h"
#include "ui/talkgroup_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <gtest/gtest.h>
#include <vector>

namespace {

class SidebarTest : public ViewFixture {
  protected:
    // The switchable list as (talkgroup, shown priority) pairs.
    void build(std::vector<std::pair<uint32_t, int>> list) {
        setList(list);
        sidebar = std::make_unique<Sidebar>(nullptr);
        sidebar->resize(230, 600);
        refresh();
    }
    void setList(const std::vector<std::pair<uint32_t, int>> &list) {
        QList<TalkgroupView> tgs;
        for (const auto &[tg, prio] : list) {
            TalkgroupView t;
            t.tg = tg;
            t.priority = prio;
            for (const TalkgroupView &old : std::as_const(view.talkgroups))
                if (old.tg == tg) t.lastHeardMs = old.lastHeardMs;
            tgs.append(t);
        }
        view.talkgroups = tgs;
    }
    TalkgroupView &tgView(uint32_t tg) {
        for (TalkgroupView &t : view.talkgroups)
            if (t.tg == tg) return t;
        static TalkgroupView none;
        return none;
    }
    // Somebody starts on `tg` now (the talkgroup was heard now).
    void talk(uint32_t tg, const char *call) {
        tgView(tg).talker = call;
        tgView(tg).lastHeardMs = now;
    }
    TalkgroupButton *button(uint32_t tg) {
        for (TalkgroupButton *b : sidebar->talkgroupButtons())
            if (b->tg() == tg) return b;
        return nullptr;
    }
    std::vector<uint32_t> order() {
        std::vector<uint32_t> tgs;
        for (TalkgroupButton *b : sidebar->talkgroupButtons())
            tgs.push_back(b->tg());
        return tgs;
    }
    // The talkgroups from top to bottom as laid out on screen.
    std::vector<uint32_t> screenOrder() {
        sidebar->show();
        QCoreApplication::processEvents();
        auto list = sidebar->talkgroupButtons();
        std::sort(list.begin(), list.end(),
                  [](TalkgroupButton *a, TalkgroupButton *b) { return a->y() < b->y(); });
        std::vector<uint32_t> tgs;
        for (TalkgroupButton *b : list)
            tgs.push_back(b->tg());
        return tgs;
    }
    QString headline() { return sidebar->findChildren<QLabel *>().first()->text(); }
    QLabel *movedHint() {
        for (QLabel *l : sidebar->findChildren<QLabel *>())
            if (l->property("tone").toString() == "warn") return l;
        return nullptr;
    }
    QToolButton *toolButton(const char *role) {
        for (QToolButton *b : sidebar->findChildren<QToolButton *>())
            if (b->property("role").toString() == role) return b;
        return nullptr;
    }
    void refresh() { sidebar->showView(view, nextParts(), now); }

    std::unique_ptr<Sidebar> sidebar;
};

} // namespace

TEST_F(SidebarTest, RebuildsButtonsOnlyWhenTheListChanges) {
    build({{262, 2}, {91, 3}, {2600, 1}});
    ASSERT_EQ(order(), (std::vector<uint32_t>{262, 91, 2600}));
    EXPECT_EQ(button(262)->priority(), 2);
    EXPECT_EQ(button(91)->priority(), 3);
    EXPECT_EQ(button(2600)->priority(), 1);

    // A talker, a mute or a new selection is no new list.
    QPointer<TalkgroupButton> first = button(262);
    talk(91, "OH2XYZ");
    tgView(2600).muted = true;
    view.selected = 262;
    refresh();
    EXPECT_EQ(button(262), first.data()) << "same list, yet the buttons were rebuilt";

    struct Change {
        const char *what;
        std::vector<std::pair<uint32_t, int>> list;
        std::vector<uint32_t> tgs;
    } changes[] = {
        {"talkgroup added", {{262, 2}, {91, 3}, {2600, 1}, {9, 0}}, {262, 91, 2600, 9}},
        {"priority changed", {{262, 2}, {91, 1}, {2600, 1}, {9, 0}}, {262, 91, 2600, 9}},
        {"order changed", {{9, 0}, {262, 2}, {91, 1}, {2600, 1}}, {9, 262, 91, 2600}},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        QPointer<TalkgroupButton> old = sidebar->talkgroupButtons().first();
        setList(c.list);
        refresh();
        EXPECT_EQ(order(), c.tgs);
        EXPECT_EQ(screenOrder(), c.tgs);
        // The old buttons go with the next pass of the event loop.
        ASSERT_FALSE(old.isNull());
        flushDeletes();
        EXPECT_TRUE(old.isNull());
    }
    EXPECT_EQ(button(91)->priority(), 1);
}

TEST_F(SidebarTest, ViewsToWhatTheSidebarShows) {
    build({{262, 2}, {91, 3}, {2600, 1}});
    struct Case {
        const char *what;
        LinkState link;
        uint32_t selected;
        bool locked;
        uint32_t movedFrom;
        const char *headline;
        const char *lockText;
    } cases[] = {
        {"connected on a talkgroup", LinkState::Connected, 2600, false, 0, "TG 2600", "Lock"},
        {"moved by a talker", LinkState::Connected, 262, false, 2600, "TG 262", "Lock"},
        {"locked", LinkState::Connected, 262, true, 0, "TG 262", "Locked"},
        {"monitoring", LinkState::Connected, 0, false, 0, "Monitor", "Lock"},
        {"reconnecting", LinkState::Reconnecting, 262, false, 0, "—", "Lock"},
        {"idle", LinkState::Idle, 0, true, 0, "—", "Locked"},
    };
    QToolButton *lock = toolButton("lock");
    ASSERT_NE(lock, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        view.link = c.link;
        view.selected = c.selected;
        view.locked = c.locked;
        view.movedFrom = c.movedFrom;
        view.movedUntilMs = c.movedFrom ? now + 5000 : 0;
        refresh();
        EXPECT_EQ(headline(), c.headline);
        for (TalkgroupButton *b : sidebar->talkgroupButtons())
            EXPECT_EQ(b->isChecked(), b->tg() == c.selected) << b->tg();
        EXPECT_EQ(lock->isChecked(), c.locked);
        EXPECT_EQ(lock->property("locked").toBool(), c.locked);
        EXPECT_TRUE(lock->text().endsWith(c.lockText)) << lock->text().toStdString();
        ASSERT_NE(movedHint(), nullptr);
        EXPECT_EQ(movedHint()->isHidden(), c.movedFrom == 0);
        if (c.movedFrom) {
            EXPECT_EQ(movedHint()->text(), "Moved from TG 2600");
        }
    }

    // The move hint goes when its time is up, on the clock alone.
    view.movedFrom = 2600;
    view.movedUntilMs = now + 5000;
    refresh();
    EXPECT_FALSE(movedHint()->isHidden());
    now += 5000;
    sidebar->showTimes(now);
    EXPECT_TRUE(movedHint()->isHidden());
}

TEST_F(SidebarTest, ButtonsFollowTalkersAndMutes) {
    build({{262, 2}, {91, 3}, {2600, 1}});
    view.link = LinkState::Connected;
    talk(262, "DL1ABC-5");
    refresh();
    EXPECT_EQ(button(262)->talker(), "DL1ABC-5");
    EXPECT_TRUE(button(91)->talker().isEmpty());

    tgView(262).talker.clear();
    tgView(262).muted = true;
    tgView(91).muted = true;
    refresh();
    EXPECT_TRUE(button(262)->talker().isEmpty());
    EXPECT_EQ(button(262)->ageText(), "now");
    EXPECT_TRUE(button(262)->muted());
    EXPECT_TRUE(button(91)->muted());
    EXPECT_FALSE(button(2600)->muted());
}

// A QSY talkgroup: a button of its own at the end of the list, marked QSY,
// while it is selected and not switchable; a switchable one is only marked.
TEST_F(SidebarTest, QsyTalkgroupIsShownMarkedUntilLeft) {
    view.link = LinkState::Connected;
    view.selected = 91;
    build({{262, -1}, {91, -1}});
    EXPECT_EQ(sidebar->qsyButton(), nullptr);

    // A QSY to a talkgroup in no list: the view carries it last, temporary.
    view.selected = view.qsyTg = 12399;
    TalkgroupView moved;
    moved.tg = 12399;
    moved.talker = QStringLiteral("DL1ABC");
    moved.temporary = true;
    view.talkgroups.append(moved);
    refresh();
    EXPECT_EQ(headline(), "TG 12399");
    TalkgroupButton *qsy = sidebar->qsyButton();
    ASSERT_NE(qsy, nullptr);
    EXPECT_EQ(qsy->tg(), 12399u);
    EXPECT_TRUE(qsy->qsy());
    EXPECT_TRUE(qsy->isChecked());
    EXPECT_EQ(qsy->talker(), "DL1ABC");
    for (uint32_t tg : {262u, 91u}) {
        EXPECT_FALSE(button(tg)->isChecked()) << tg;
        EXPECT_FALSE(button(tg)->qsy()) << tg;
    }
    sidebar->show();
    QCoreApplication::processEvents();
    EXPECT_GT(qsy->y(), button(91)->y()) << "after the switchable talkgroups";

    // Leaving it takes the button away; a QSY to a switchable talkgroup
    // marks that button.
    QPointer<TalkgroupButton> gone = qsy;
    view.talkgroups.removeLast();
    view.selected = view.qsyTg = 262;
    refresh();
    EXPECT_EQ(sidebar->qsyButton(), nullptr);
    EXPECT_TRUE(gone.isNull() || gone->isHidden());
    EXPECT_TRUE(button(262)->qsy());
    EXPECT_TRUE(button(262)->isChecked());
    view.selected = 91;
    view.qsyTg = 0;
    refresh();
    EXPECT_FALSE(button(262)->qsy());
    EXPECT_EQ(sidebar->qsyButton(), nullptr);
}

TEST_F(SidebarTest, AgeTexts) {
    build({{262, -1}, {91, -1}});
    tgView(262).lastHeardMs = now;
    refresh();
    // The short text is drawn; screen readers get it in words ("5m" would
    // be read out as five metres).
    struct Case {
        int64_t age;
        const char *text, *spoken;
    } cases[] = {
        {0, "now", "just now"},
        {999, "0s", "0 seconds ago"},
        {59999, "59s", "59 seconds ago"},
        {60000, "1m", "1 minute ago"},
        {3599999, "59m", "59 minutes ago"},
        {3600000, "1h", "1 hour ago"},
        {86399999, "23h", "23 hours ago"},
        {86400000, "1d", "1 day ago"},
        {3 * 86400000, "3d", "3 days ago"},
    };
    const int64_t heard = now;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        sidebar->showTimes(heard + c.age);
        EXPECT_EQ(button(262)->ageText(), c.text);
        EXPECT_EQ(button(262)->accessibleDescription(),
                  QStringLiteral("Last heard %1.").arg(c.spoken));
        EXPECT_TRUE(button(91)->ageText().isEmpty()) << "never heard";
        EXPECT_EQ(button(91)->accessibleDescription(), "Not heard yet.");
    }
    // A heard time ahead of the clock reads "now".
    sidebar->showTimes(heard - 10);
    EXPECT_EQ(button(262)->ageText(), "now");
}

TEST_F(SidebarTest, LastHeardOrderPutsTheFreshestFirst) {
    build({{262, 0}, {91, 0}, {2600, 0}, {9, 0}});
    talk(2600, "DL1ABC");
    now += 1000;
    talk(91, "OH2XYZ");
    now += 1000;
    refresh();
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{262, 91, 2600, 9})) << "numeric keeps the list";

    view.orderByLastHeard = true;
    refresh();
    EXPECT_EQ(order(), (std::vector<uint32_t>{91, 2600, 262, 9}));
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{91, 2600, 262, 9}));

    // A new over moves its talkgroup up, but not while the pointer is on a
    // button: the list must not shift under a click.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button(2600), &enter);
    talk(9, "SM0XYZ");
    refresh();
    EXPECT_EQ(order(), (std::vector<uint32_t>{91, 2600, 262, 9}));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button(2600), &leave);
    sidebar->showTimes(now); // the next second of the clock
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{9, 91, 2600, 262}));

    view.orderByLastHeard = false;
    refresh();
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{262, 91, 2600, 9}));
}

TEST_F(SidebarTest, VolumeAndMuteFollowTheView) {
    view.volume = 60;
    build({{262, 0}});
    auto *slider = sidebar->findChild<QSlider *>();
    QToolButton *mute = toolButton("icon");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(slider->value(), 60);
    EXPECT_FALSE(mute->isChecked());

    view.outputMuted = true;
    view.volume = 0;
    refresh();
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(mute->toolTip(), "Output muted — click to unmute");

    // Without a station a click cannot change anything: the view decides.
    mute->click();
    EXPECT_TRUE(mute->isChecked());
    QToolButton *lock = toolButton("lock");
    lock->click();
    EXPECT_FALSE(lock->isChecked());

    view.outputMuted = false;
    view.volume = 60;
    refresh();
    EXPECT_EQ(slider->value(), 60);
    EXPECT_FALSE(mute->isChecked());
    EXPECT_EQ(mute->toolTip(), "Mute output");
}

TEST_F(SidebarTest, MeterTickDecaysAndComesToRest) {
    build({{262, 0}});
    EXPECT_TRUE(sidebar->stepMeters(0.0f, 0.0f));
    EXPECT_FALSE(sidebar->stepMeters(1.5f, 0.4f));
    EXPECT_FLOAT_EQ(sidebar->heldMic, 1.5f); // kept unclamped
    EXPECT_FLOAT_EQ(sidebar->micMeter->level, 1.0f);
    EXPECT_FLOAT_EQ(sidebar->speakerMeter->level, 0.4f);

    sidebar->stepMeters(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(sidebar->heldMic, 0.975f);
    EXPECT_FLOAT_EQ(sidebar->heldSpeaker, 0.26f);
    EXPECT_FLOAT_EQ(sidebar->micMeter->level, 0.975f);
    EXPECT_FLOAT_EQ(sidebar->speakerMeter->level, 0.26f);

    // A louder input takes over at once.
    sidebar->stepMeters(0.0f, 0.9f);
    EXPECT_FLOAT_EQ(sidebar->heldSpeaker, 0.9f);

    int ticks = 0;
    while (!sidebar->stepMeters(0.0f, 0.0f) && ticks < 100)
        ++ticks;
    // The speaker's 0.9 is the last to go: 0.9 × 0.65^n falls below 0.001
    // at n = 16, so the 16th quiet tick reports rest.
    EXPECT_EQ(ticks, 15);
    EXPECT_EQ(sidebar->heldMic, 0.0f);
    EXPECT_EQ(sidebar->micMeter->level, 0.0f);
    EXPECT_EQ(sidebar->speakerMeter->level, 0.0f);
}

// A steady sound whose peaks wobble a little holds the bar steady: the held
// level falls no lower than the input, so the bar does not jump by a whole
// decay step every other tick (and costs no repaint for a wobble it cannot
// show).
TEST_F(SidebarTest, SteadyLevelHoldsTheBarSteady) {
    build({{262, 0}});
    int paints = 0;
    struct Counter : QObject {
        int *paints;
        explicit Counter(int *p) : paints(p) {}
        bool eventFilter(QObject *, QEvent *e) override {
            if (e->type() == QEvent::Paint) ++*paints;
            return false;
        }
    } counter(&paints);
    sidebar->resize(300, 500);
    sidebar->show();
    sidebar->stepMeters(0.0f, 0.5f);
    QApplication::processEvents();
    sidebar->speakerMeter->installEventFilter(&counter);
    const float wobble[] = {0.499f, 0.5f, 0.498f, 0.5f, 0.4985f, 0.5f, 0.499f, 0.5f};
    for (float input : wobble) {
        sidebar->stepMeters(0.0f, input);
        QApplication::processEvents();
        EXPECT_GE(sidebar->speakerMeter->level, 0.498f);
        EXPECT_LE(sidebar->speakerMeter->level, 0.5f);
    }
    EXPECT_EQ(paints, 0);
    // A real fall still shows, by the time since the last step.
    sidebar->stepMeters(0.0f, 0.1f);
    EXPECT_FLOAT_EQ(sidebar->speakerMeter->level, 0.5f * Sidebar::kMeterDecay);
    sidebar->stepMeters(0.0f, 0.0f, 2 * Sidebar::kMeterTickMs);
    EXPECT_FLOAT_EQ(sidebar->heldSpeaker, 0.5f * std::pow(Sidebar::kMeterDecay, 3.0f));
}

TEST(SidebarWithoutCore, ShowsNothingAndCallsNothing) {
    Sidebar sidebar(nullptr);
    sidebar.showView(StationView{}, kAllViewParts, 12345);
    sidebar.showTimes(12345);
    EXPECT_TRUE(sidebar.talkgroupButtons().isEmpty());
    EXPECT_EQ(sidebar.findChildren<QLabel *>().first()->text(), "—");
    for (QToolButton *b : sidebar.findChildren<QToolButton *>())
        b->click();
    auto *slider = sidebar.findChild<QSlider *>();
    EXPECT_EQ(slider->value(), 80);
    slider->setValue(20);
    EXPECT_TRUE(sidebar.stepMeters(0.0f, 0.0f));
}
