// The sidebar against a real core: button rebuilds, what each button shows,
// the headline and move hint, the order setting, the controls and the meter
// tick.
#include "core/app_audio.h"
#include "talkgroups/tg_state.h"
#include "tests/ui/ui_test_support.h"
#include "ui/level_meter.h"
#include "ui/sidebar.h"
#include "ui/talkgroup_button.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPointer>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>
#include <vector>

namespace {

class SidebarTest : public CoreFixture {
  protected:
    void build(const char *switchable, const char *monitored = "") {
        makeCore(switchable, monitored);
        sidebar = std::make_unique<Sidebar>(core);
        sidebar->resize(230, 600);
        sidebar->rebuildTalkgroups();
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
    void refresh() { sidebar->refresh(now()); }

    std::unique_ptr<Sidebar> sidebar;
};

} // namespace

TEST_F(SidebarTest, RebuildsButtonsOnlyWhenTheListChanges) {
    build("262++, 91, 2600+", "91+++");
    ASSERT_EQ(order(), (std::vector<uint32_t>{262, 91, 2600}));
    // A talkgroup in both lists shows its monitored priority.
    EXPECT_EQ(button(262)->priority(), 2);
    EXPECT_EQ(button(91)->priority(), 3);
    EXPECT_EQ(button(2600)->priority(), 1);

    QPointer<TalkgroupButton> first = button(262);
    sidebar->rebuildTalkgroups();
    EXPECT_EQ(button(262), first.data()) << "same list, yet the buttons were rebuilt";

    struct Change {
        const char *what;
        const char *switchable, *monitored;
        std::vector<uint32_t> tgs;
    } changes[] = {
        {"talkgroup added", "262++, 91, 2600+, 9", "91+++", {262, 91, 2600, 9}},
        {"monitored priority changed", "262++, 91, 2600+, 9", "91+", {262, 91, 2600, 9}},
        {"order changed", "9, 262++, 91, 2600+", "91+", {9, 262, 91, 2600}},
    };
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        QPointer<TalkgroupButton> old = sidebar->talkgroupButtons().first();
        cfg.switchable.count = config_parse_tg_list(c.switchable, cfg.switchable.entries);
        cfg.monitored.count = config_parse_tg_list(c.monitored, cfg.monitored.entries);
        sidebar->rebuildTalkgroups();
        EXPECT_EQ(order(), c.tgs);
        EXPECT_EQ(screenOrder(), c.tgs);
        // The old buttons go with the next pass of the event loop.
        ASSERT_FALSE(old.isNull());
        flushDeletes();
        EXPECT_TRUE(old.isNull());
    }
    EXPECT_EQ(button(91)->priority(), 1);
}

TEST_F(SidebarTest, ButtonsFollowTalkersMutesAndSelection) {
    build("262++, 91, 2600+", "91+++");
    setConnected(true);
    tg_select(&core->tg, 2600);
    refresh();
    EXPECT_TRUE(button(2600)->isChecked());
    EXPECT_FALSE(button(262)->isChecked());
    EXPECT_EQ(headline(), "TG 2600");
    ASSERT_NE(movedHint(), nullptr);
    EXPECT_TRUE(movedHint()->isHidden());

    // TG 262 has priority 2 against 1: the fresh selection is protected only
    // against equal or lower priorities, so the selection moves.
    tg_talker_start(&core->tg, 262, "DL1ABC-5");
    ASSERT_EQ(core->tg.selected, 262u);
    refresh();
    EXPECT_EQ(headline(), "TG 262");
    EXPECT_TRUE(button(262)->isChecked());
    EXPECT_EQ(button(262)->talker(), "DL1ABC-5");
    EXPECT_TRUE(button(91)->talker().isEmpty());
    EXPECT_FALSE(movedHint()->isHidden());
    EXPECT_EQ(movedHint()->text(), "Moved from TG 2600");

    clock_advance(RLV_MOVED_SHOW_MS);
    tg_talker_stop(&core->tg, 262, "dl1abc");
    refresh();
    EXPECT_TRUE(movedHint()->isHidden());
    EXPECT_TRUE(button(262)->talker().isEmpty());
    EXPECT_EQ(button(262)->ageText(), "now");

    // Muting the selected talkgroup leaves none selected.
    tg_toggle_mute(&core->tg, 262);
    tg_toggle_mute(&core->tg, 91);
    refresh();
    EXPECT_TRUE(button(262)->muted());
    EXPECT_TRUE(button(91)->muted());
    EXPECT_FALSE(button(2600)->muted());
    EXPECT_EQ(headline(), "Monitor");
    for (TalkgroupButton *b : sidebar->talkgroupButtons())
        EXPECT_FALSE(b->isChecked()) << b->tg();

    setConnected(false);
    refresh();
    EXPECT_EQ(headline(), "—");
}

// A QSY talkgroup: a button of its own at the end of the list, marked QSY,
// while it is selected and not switchable; a switchable one is only marked.
TEST_F(SidebarTest, QsyTalkgroupIsShownMarkedUntilLeft) {
    build("262, 91");
    setConnected(true);
    tg_select(&core->tg, 91);
    refresh();
    EXPECT_EQ(sidebar->qsyButton(), nullptr);

    tg_qsy(&core->tg, 12399);
    tg_talker_start(&core->tg, 12399, "DL1ABC");
    refresh();
    EXPECT_EQ(headline(), "TG 12399");
    TalkgroupButton *qsy = sidebar->qsyButton();
    ASSERT_NE(qsy, nullptr);
    EXPECT_EQ(qsy->tg(), 12399u);
    EXPECT_TRUE(qsy->qsy());
    EXPECT_TRUE(qsy->isChecked());
    EXPECT_EQ(qsy->talker(), "DL1ABC");
    for (TalkgroupButton *b : sidebar->talkgroupButtons()) {
        EXPECT_FALSE(b->isChecked()) << b->tg();
        EXPECT_FALSE(b->qsy()) << b->tg();
    }
    sidebar->show();
    QCoreApplication::processEvents();
    EXPECT_GT(qsy->y(), button(91)->y()) << "after the switchable talkgroups";

    // Leaving it takes the button away; a QSY to a switchable talkgroup
    // marks that button.
    QPointer<TalkgroupButton> gone = qsy;
    tg_qsy(&core->tg, 262);
    refresh();
    EXPECT_EQ(sidebar->qsyButton(), nullptr);
    EXPECT_TRUE(gone.isNull() || gone->isHidden());
    EXPECT_TRUE(button(262)->qsy());
    EXPECT_TRUE(button(262)->isChecked());
    tg_select(&core->tg, 91);
    refresh();
    EXPECT_FALSE(button(262)->qsy());
    EXPECT_EQ(sidebar->qsyButton(), nullptr);
}

TEST_F(SidebarTest, AgeTexts) {
    build("262, 91");
    tg_note_heard(&core->tg, 262, now());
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
    const int64_t heard = now();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        sidebar->refresh(heard + c.age);
        EXPECT_EQ(button(262)->ageText(), c.text);
        EXPECT_EQ(button(262)->accessibleDescription(),
                  QStringLiteral("Last heard %1.").arg(c.spoken));
        EXPECT_TRUE(button(91)->ageText().isEmpty()) << "never heard";
        EXPECT_EQ(button(91)->accessibleDescription(), "Not heard yet.");
    }
    // A heard time ahead of the clock reads "now".
    sidebar->refresh(heard - 10);
    EXPECT_EQ(button(262)->ageText(), "now");
}

TEST_F(SidebarTest, TalkgroupBeyondTheHeardSlotsNeverShowsAnAge) {
    std::string monitored;
    for (int i = 0; i < 63; ++i)
        monitored += std::to_string(1000 + i) + ",";
    build("262, 91", monitored.c_str());
    tg_talker_start(&core->tg, 262, "DL1ABC");
    tg_talker_start(&core->tg, 91, "OH2XYZ");
    refresh();
    EXPECT_EQ(button(262)->ageText(), "now"); // slot 63
    EXPECT_TRUE(button(91)->ageText().isEmpty());
    EXPECT_EQ(button(91)->talker(), "OH2XYZ");
}

TEST_F(SidebarTest, LastHeardOrderPutsTheFreshestFirst) {
    build("262, 91, 2600, 9");
    tg_set_lock(&core->tg, 1); // keep the selection still
    tg_talker_start(&core->tg, 2600, "DL1ABC");
    clock_advance(1000);
    tg_talker_start(&core->tg, 91, "OH2XYZ");
    clock_advance(1000);
    refresh();
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{262, 91, 2600, 9})) << "numeric keeps the list";

    snprintf(cfg.tg_order, sizeof cfg.tg_order, "lastheard");
    refresh();
    EXPECT_EQ(order(), (std::vector<uint32_t>{91, 2600, 262, 9}));
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{91, 2600, 262, 9}));

    // A new over moves its talkgroup up, but not while the pointer is on a
    // button: the list must not shift under a click.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button(2600), &enter);
    tg_talker_start(&core->tg, 9, "SM0XYZ");
    refresh();
    EXPECT_EQ(order(), (std::vector<uint32_t>{91, 2600, 262, 9}));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(button(2600), &leave);
    refresh();
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{9, 91, 2600, 262}));

    snprintf(cfg.tg_order, sizeof cfg.tg_order, "numeric");
    refresh();
    EXPECT_EQ(screenOrder(), (std::vector<uint32_t>{262, 91, 2600, 9}));
}

TEST_F(SidebarTest, ControlsCallTheCore) {
    cfg.output_volume_pct = 60;
    build("262, 91");
    sidebar->show();
    refresh();

    QTest::mouseClick(button(91), Qt::LeftButton);
    EXPECT_EQ(core->tg.selected, 91u);
    // Clicking the selected talkgroup again keeps it selected and checked.
    QTest::mouseClick(button(91), Qt::LeftButton);
    refresh();
    EXPECT_EQ(core->tg.selected, 91u);
    EXPECT_TRUE(button(91)->isChecked());

    QToolButton *lock = toolButton("lock");
    ASSERT_NE(lock, nullptr);
    lock->click();
    EXPECT_EQ(core->tg.locked, 1);
    refresh();
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(lock->property("locked").toBool());
    EXPECT_TRUE(lock->text().endsWith("Locked"));
    lock->click();
    EXPECT_EQ(core->tg.locked, 0);

    auto *slider = sidebar->findChild<QSlider *>();
    QToolButton *mute = toolButton("icon");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(slider->value(), 60);
    mute->click();
    refresh();
    EXPECT_EQ(core->output_muted, 1);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(mute->isChecked());
    EXPECT_EQ(mute->toolTip(), "Output muted — click to unmute");
    mute->click();
    refresh();
    EXPECT_EQ(slider->value(), 60);
    EXPECT_FALSE(mute->isChecked());

    // Moving the slider while muted unmutes.
    mute->click();
    slider->setValue(35);
    refresh();
    EXPECT_EQ(core->output_muted, 0);
    EXPECT_EQ(core->output_volume_pct, 35);
    EXPECT_FALSE(mute->isChecked());

    // A volume above 100 fills the slider and stays in the core.
    core->output_volume_pct = 150;
    refresh();
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(core->output_volume_pct, 150);
}

TEST_F(SidebarTest, MeterTickDecaysAndComesToRest) {
    build("262");
    EXPECT_TRUE(sidebar->stepMeters(0.0f, 0.0f));
    EXPECT_FALSE(sidebar->stepMeters(1.5f, 0.4f));
    EXPECT_FLOAT_EQ(sidebar->heldMic, 1.5f); // kept unclamped
    EXPECT_FLOAT_EQ(sidebar->micMeter->level, 1.0f);
    EXPECT_FLOAT_EQ(sidebar->speakerMeter->level, 0.4f);

    sidebar->stepMeters(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(sidebar->heldMic, 1.125f);
    EXPECT_FLOAT_EQ(sidebar->heldSpeaker, 0.3f);
    EXPECT_FLOAT_EQ(sidebar->micMeter->level, 1.0f);
    EXPECT_FLOAT_EQ(sidebar->speakerMeter->level, 0.3f);

    // A louder input takes over at once.
    sidebar->stepMeters(0.0f, 0.9f);
    EXPECT_FLOAT_EQ(sidebar->heldSpeaker, 0.9f);

    int ticks = 0;
    while (!sidebar->stepMeters(0.0f, 0.0f) && ticks < 100)
        ++ticks;
    // The speaker's 0.9 is the last to go: 0.9 × 0.75^n falls below 0.001
    // at n = 24, so the 24th quiet tick reports rest.
    EXPECT_EQ(ticks, 23);
    EXPECT_EQ(sidebar->heldMic, 0.0f);
    EXPECT_EQ(sidebar->micMeter->level, 0.0f);
    EXPECT_EQ(sidebar->speakerMeter->level, 0.0f);
}

TEST(SidebarWithoutCore, ShowsNothingAndCallsNothing) {
    Sidebar sidebar(nullptr);
    sidebar.rebuildTalkgroups();
    sidebar.refresh(12345);
    EXPECT_TRUE(sidebar.talkgroupButtons().isEmpty());
    EXPECT_EQ(sidebar.findChildren<QLabel *>().first()->text(), "—");
    for (QToolButton *b : sidebar.findChildren<QToolButton *>())
        b->click();
    auto *slider = sidebar.findChild<QSlider *>();
    EXPECT_EQ(slider->value(), 80);
    slider->setValue(20);
    EXPECT_TRUE(sidebar.stepMeters(0.0f, 0.0f));
}
