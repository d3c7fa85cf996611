// The station between a real core and the window: changes reach the
// widgets at the end of the pass that made them, the controls act on the
// core, a hidden window does no work, and new talkgroup lists apply live.
// The core runs without a link connection and without sound.
#include "base/clock.h"
#include "base/config.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_tg.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "talkgroups/tg_state.h"
#include "tests/support/log_capture.h"
#include "ui/activity_panel.h"
#include "ui/clickable_row.h"
#include "ui/connection_bar.h"
#include "ui/main_window.h"
#include "ui/on_air.h"
#include "ui/sidebar.h"
#include "ui/talkgroup_button.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace {

// A notice with the reflector's own words.
rlv_notice reflectorNotice(const char *text) {
    rlv_notice n{RLV_NOTICE_REFLECTOR};
    snprintf(n.text, sizeof n.text, "%s", text);
    return n;
}

// Counts paint events anywhere in the application.
struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

class StationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        config_defaults(&cfg);
        snprintf(cfg.callsign, sizeof cfg.callsign, "SM0OWN");
        cfg.status_file[0] = '\0';
    }
    void TearDown() override {
        window.reset();
        station.reset();
        app_free(core);
    }
    void makeStation(const char *switchable, const char *monitored = "") {
        cfg.switchable.count = config_parse_tg_list(switchable, cfg.switchable.entries);
        cfg.monitored.count = config_parse_tg_list(monitored, cfg.monitored.entries);
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        station = std::make_unique<Station>(core);
        station->loop()->serviceOnce();
    }
    void makeWindow() {
        window = std::make_unique<MainWindow>(station.get());
        window->resize(860, 580);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
    }
    ActivityPanel *panel() { return window->findChild<ActivityPanel *>(); }
    Sidebar *sidebar() { return window->findChild<Sidebar *>(); }
    QAction *action(const QString &text) {
        for (QAction *a : window->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // A window whose Last heard lists OE1AAA (no over received: not on the
    // selected talkgroup) above DL2XYZ (an over of five packets kept).
    void heardTwoStations() {
        makeStation("91, 262");
        makeWindow();
        tg_select(&core->tg, 91);
        on_talker_start(core, 91, "DL2XYZ");
        const uint8_t packet[12] = {0x48};
        for (uint32_t seq = 0; seq < 5; ++seq)
            on_audio_frame(core, packet, sizeof packet, seq, rlv_now_ms());
        on_talker_stop(core, 91, "DL2XYZ");
        on_talker_start(core, 262, "OE1AAA");
        on_talker_stop(core, 262, "OE1AAA");
        station->loop()->serviceOnce();
        ASSERT_EQ(panel()->recentRows().size(), 2);
    }
    QToolButton *rowControl(int row, const char *name) {
        return panel()->recentRows()[row].widget->findChild<QToolButton *>(name);
    }
    TalkgroupButton *button(uint32_t tg) {
        for (TalkgroupButton *b : sidebar()->talkgroupButtons())
            if (b->tg() == tg) return b;
        return nullptr;
    }

    LogCapture quiet{LOG_ERR};
    rlv_config cfg;
    rlv_app *core = nullptr;
    std::unique_ptr<Station> station;
    std::unique_ptr<MainWindow> window;
};

} // namespace

TEST_F(StationTest, TalkerStartReachesTheActivityPanelAtTheEndOfItsPass) {
    makeStation("91, 262");
    makeWindow();
    ASSERT_TRUE(panel()->activeRows().isEmpty());
    // The window has no model tick: no timer of its own runs at rest.
    for (QTimer *t : window->findChildren<QTimer *>()) {
        if (t->isActive()) {
            EXPECT_GE(t->interval(), 30000) << "a polling timer runs";
        }
    }

    QSignalSpy changed(station.get(), &Station::changed);
    // What the link does inside a pass when TalkerStart arrives, then the
    // end of that pass; no turn of the event loop in between.
    on_talker_start(core, 262, "DL1ABC-5");
    EXPECT_EQ(changed.count(), 0) << "reported before the pass ended";
    station->loop()->serviceOnce();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_TRUE(changed.first().first().value<ViewParts>() & ViewPart::Talkers);
    ASSERT_EQ(panel()->activeRows().size(), 1);
    EXPECT_EQ(button(262)->talker(), "DL1ABC-5");

    on_talker_stop(core, 262, "DL1ABC-5");
    station->loop()->serviceOnce();
    EXPECT_TRUE(panel()->activeRows().isEmpty());
    EXPECT_EQ(panel()->recentRows().size(), 1);
    EXPECT_TRUE(button(262)->talker().isEmpty());
    // A pass that changed nothing reports nothing.
    station->loop()->serviceOnce();
    EXPECT_EQ(changed.count(), 2);
}

TEST_F(StationTest, HiddenWindowDoesNoWorkWhileAnOverPlays) {
    makeStation("91, 262");
    makeWindow();
    PaintCounter counter;
    qApp->installEventFilter(&counter);

    // Shown, an over paints (so the counter can tell).
    on_talker_start(core, 91, "OH2XYZ");
    station->loop()->serviceOnce();
    QTest::qWait(50);
    EXPECT_GT(counter.paints, 0);
    on_talker_stop(core, 91, "OH2XYZ");
    station->loop()->serviceOnce();
    QTest::qWait(50);

    window->hide();
    EXPECT_FALSE(window->onScreen());
    EXPECT_FALSE(window->clockRunning());
    EXPECT_FALSE(window->meterTicker()->isActive());
    counter.paints = 0;
    QSignalSpy changed(station.get(), &Station::changed);
    on_talker_start(core, 262, "DL1ABC");
    for (int i = 0; i < 5; ++i) {
        station->loop()->serviceOnce();
        QTest::qWait(20);
    }
    on_talker_stop(core, 262, "DL1ABC");
    station->loop()->serviceOnce();
    QTest::qWait(50);
    EXPECT_GE(changed.count(), 2) << "the station (and the tray) still follow the core";
    EXPECT_EQ(counter.paints, 0);
    EXPECT_EQ(panel()->recentRows().size(), 1) << "the hidden panel was rebuilt";
    EXPECT_FALSE(window->meterTicker()->isActive());

    // Shown again, it catches up at once.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(window->clockRunning());
    EXPECT_EQ(panel()->recentRows().size(), 2);
    qApp->removeEventFilter(&counter);
}

TEST_F(StationTest, ControlsActOnTheCoreAndEveryPlaceFollows) {
    cfg.output_volume_pct = 60;
    makeStation("262, 91");
    makeWindow();

    QTest::mouseClick(button(91), Qt::LeftButton);
    EXPECT_EQ(core->tg.selected, 91u);
    // Clicking the selected talkgroup again keeps it selected and checked.
    QTest::mouseClick(button(91), Qt::LeftButton);
    EXPECT_EQ(core->tg.selected, 91u);
    EXPECT_TRUE(button(91)->isChecked());

    // The lock from the sidebar and from the menu: one state, both report.
    QToolButton *lock = nullptr;
    for (QToolButton *b : sidebar()->findChildren<QToolButton *>())
        if (b->property("role").toString() == "lock") lock = b;
    ASSERT_NE(lock, nullptr);
    QAction *lockAction = action("Lock talkgroup");
    ASSERT_NE(lockAction, nullptr);
    QSignalSpy changed(station.get(), &Station::changed);
    lock->click();
    EXPECT_EQ(core->tg.locked, 1);
    EXPECT_TRUE(lock->isChecked());
    EXPECT_EQ(changed.count(), 1);
    lockAction->trigger();
    EXPECT_EQ(core->tg.locked, 0);
    EXPECT_FALSE(lock->isChecked());
    EXPECT_EQ(changed.count(), 2);
    lockAction->trigger();
    EXPECT_TRUE(lock->isChecked());
    EXPECT_TRUE(lock->text().endsWith("Locked"));

    auto *slider = sidebar()->findChild<QSlider *>();
    QToolButton *mute = nullptr;
    for (QToolButton *b : sidebar()->findChildren<QToolButton *>())
        if (b->objectName() == "muteButton") mute = b;
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(slider->value(), 60);
    mute->click();
    EXPECT_EQ(core->output_muted, 1);
    EXPECT_EQ(slider->value(), 0);
    EXPECT_TRUE(mute->isChecked());
    mute->click();
    EXPECT_EQ(slider->value(), 60);
    EXPECT_FALSE(mute->isChecked());

    // Moving the slider while muted unmutes.
    mute->click();
    slider->setValue(35);
    EXPECT_EQ(core->output_muted, 0);
    EXPECT_EQ(core->output_volume_pct, 35);
    EXPECT_FALSE(mute->isChecked());

    // A volume above 100 fills the slider and stays in the core.
    core->output_volume_pct = 150;
    app_changed(core);
    station->loop()->serviceOnce();
    EXPECT_EQ(slider->value(), 100);
    EXPECT_EQ(core->output_volume_pct, 150);

    // The notice banner: shown at the end of the pass, dismissed by a click.
    app_set_notice(core, reflectorNotice("Speaker gone"));
    station->loop()->serviceOnce();
    auto *notice = window->findChild<QLabel *>("noticeBanner");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->text(), "Speaker gone");
    // The reflector's words (an error it sent) are shown as written.
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE);
}

TEST_F(StationTest, TalkgroupListsApplyLive) {
    makeStation("262, 91, 2600", "91+");
    makeWindow();
    tg_note_heard(&core->tg, 2600, rlv_now_ms() - 61000);
    tg_select(&core->tg, 91);
    station->loop()->serviceOnce();
    ASSERT_EQ(sidebar()->talkgroupButtons().size(), 3);

    EXPECT_FALSE(station->applyTalkgroupLists("262, 9x", "")) << "a bad list changes nothing";
    EXPECT_EQ(sidebar()->talkgroupButtons().size(), 3);

    ASSERT_TRUE(station->applyTalkgroupLists("2600, 9, 91", "9++, 240"));
    ASSERT_EQ(sidebar()->talkgroupButtons().size(), 3);
    EXPECT_EQ(sidebar()->talkgroupButtons()[0]->tg(), 2600u);
    EXPECT_EQ(button(9)->priority(), 2);
    EXPECT_EQ(button(91)->priority(), 0) << "no longer monitored with a priority";
    EXPECT_EQ(button(2600)->ageText(), "1m") << "last heard follows its talkgroup";
    EXPECT_EQ(core->tg.selected, 91u);
    EXPECT_TRUE(button(91)->isChecked());
    // The monitor set the link sends now holds the new lists (the selected
    // talkgroup goes separately).
    const uint32_t *monitored = nullptr;
    const int n = link_monitored(core->link, &monitored);
    EXPECT_EQ(std::vector<uint32_t>(monitored, monitored + n),
              (std::vector<uint32_t>{9, 240, 2600}));
}

TEST_F(StationTest, TalkgroupBeyondTheHeardSlotsNeverShowsAnAge) {
    std::string monitored;
    for (int i = 0; i < 63; ++i)
        monitored += std::to_string(1000 + i) + ",";
    makeStation("262, 91", monitored.c_str());
    tg_set_lock(&core->tg, 1);
    on_talker_start(core, 262, "DL1ABC");
    on_talker_start(core, 91, "OH2XYZ");
    station->loop()->serviceOnce();
    const StationView &v = station->view();
    ASSERT_EQ(v.talkgroups.size(), 2);
    EXPECT_NE(v.talkgroups[0].lastHeardMs, 0) << "slot 63";
    EXPECT_EQ(v.talkgroups[1].lastHeardMs, 0);
    EXPECT_EQ(v.talkgroups[1].talker, "OH2XYZ");
}

// ---- the window from the keyboard ----

namespace {

// The widgets Tab visits from `first` until it comes back round.
// Class and object names of `widgets`, for failure messages.
std::string names(const QList<QWidget *> &widgets) {
    std::string out;
    for (QWidget *w : widgets)
        out +=
            std::string(w->metaObject()->className()) + ":" + w->objectName().toStdString() + " ";
    return out;
}

QList<QWidget *> tabWalk(QWidget *first) {
    QList<QWidget *> seen{first};
    first->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 60; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *now = QApplication::focusWidget();
        if (!now || now == first) break;
        seen << now;
    }
    return seen;
}

} // namespace

TEST_F(StationTest, TabVisitsEveryControlFromTopToBottom) {
    makeStation("91, 262, 2625");
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto named = [this](const char *name) { return window->findChild<QWidget *>(name); };
    QToolButton *lock = nullptr, *mute = nullptr;
    for (QToolButton *b : sidebar()->findChildren<QToolButton *>()) {
        if (b->property("role").toString() == "lock") lock = b;
        if (b->property("role").toString() == "icon") mute = b;
    }
    const QList<QWidget *> expected{named("connectButton"),
                                    named("logButton"),
                                    named("prefsButton"),
                                    named("moreButton"),
                                    lock,
                                    button(91),
                                    button(262),
                                    button(2625),
                                    mute,
                                    sidebar()->findChild<QSlider *>(),
                                    named("pttButton")};
    for (QWidget *w : expected)
        ASSERT_NE(w, nullptr);
    const QList<QWidget *> first = tabWalk(expected.first());
    EXPECT_EQ(first, expected) << names(first);
    // Each control shows that it has the focus.
    for (QWidget *w : expected) {
        w->setFocus(Qt::TabFocusReason);
        const QImage focused = w->grab().toImage();
        (w == expected.first() ? expected.last() : expected.first())->setFocus();
        EXPECT_NE(w->grab().toImage(), focused) << names({w});
    }

    // A talker's row joins the walk where it is shown.
    on_talker_start(core, 262, "DL1ABC");
    station->loop()->serviceOnce();
    QCoreApplication::processEvents(); // new rows show on the next turn
    ASSERT_EQ(panel()->activeRows().size(), 1);
    const QList<QWidget *> walk = tabWalk(expected.first());
    const qsizetype row =
        walk.indexOf(static_cast<QWidget *>(panel()->activeRows().first().widget));
    EXPECT_EQ(row, walk.indexOf(named("pttButton")) - 1)
        << "the row comes before push-to-talk: " << names(walk);
}

TEST_F(StationTest, TalkgroupKeysAndEnterSwitchSpaceNeverPressesAButton) {
    makeStation("91, 262, 2625");
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    struct Step {
        Qt::Key key;
        uint32_t selected;
    } steps[] = {
        {Qt::Key_2, 262},       {Qt::Key_PageDown, 2625}, {Qt::Key_PageDown, 91},
        {Qt::Key_PageUp, 2625}, {Qt::Key_1, 91},          {Qt::Key_9, 91}, // no ninth
    };
    for (const Step &s : steps) {
        QTest::keyClick(window.get(), s.key, Qt::ControlModifier);
        EXPECT_EQ(core->tg.selected, s.selected)
            << "after Ctrl+" << QKeySequence(s.key).toString().toStdString();
        EXPECT_TRUE(button(s.selected)->isChecked());
    }
    EXPECT_TRUE(button(262)->toolTip().contains("Ctrl+2")) << button(262)->toolTip().toStdString();

    // Space on a focused talkgroup button is push-to-talk (refused here:
    // no link), not a click; Enter switches.
    button(2625)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button(2625), Qt::Key_Space);
    EXPECT_EQ(core->tg.selected, 91u);
    QTest::keyClick(button(2625), Qt::Key_Return);
    EXPECT_EQ(core->tg.selected, 2625u);

    // Space in a text field is a space.
    auto *field = new QLineEdit(sidebar());
    field->show();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_Space);
    EXPECT_EQ(field->text(), " ");
}

TEST_F(StationTest, EscapeDismissesABannerAndF10OpensTheMenu) {
    makeStation("91, 262");
    makeWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto *notice = window->findChild<QLabel *>("noticeBanner");
    app_set_notice(core, reflectorNotice("Microphone lost"));
    station->loop()->serviceOnce();
    ASSERT_TRUE(notice->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_EQ(core->notice.code, RLV_NOTICE_NONE) << "dismissed for good";

    // Enter on the focused banner dismisses it too.
    app_set_notice(core, reflectorNotice("Speaker lost"));
    station->loop()->serviceOnce();
    ASSERT_TRUE(notice->isVisible());
    notice->setFocus(Qt::TabFocusReason);
    QTest::keyClick(notice, Qt::Key_Return);
    EXPECT_FALSE(notice->isVisible());

    // F10 and the Menu key open the More menu.
    auto *menu = window->findChild<QMenu *>("moreMenu");
    for (Qt::Key key : {Qt::Key_F10, Qt::Key_Menu}) {
        QWidget *opened = nullptr;
        QTimer::singleShot(100, [&opened] {
            opened = QApplication::activePopupWidget();
            if (opened) opened->close();
        });
        QTest::keyClick(window->findChild<QWidget *>("pttButton"), key);
        QTest::qWait(150);
        EXPECT_EQ(opened, menu) << QKeySequence(key).toString().toStdString();
    }
}

// ---- narrow and wide windows ----

TEST_F(StationTest, NarrowAndWideWindowsCutNoWord) {
    snprintf(cfg.reflector, sizeof cfg.reflector, "reflector.example.org");
    cfg.latitude = 59.33;
    cfg.longitude = 18.06;
    snprintf(cfg.location, sizeof cfg.location, "Stockholm");
    makeStation("91, 262, 2625, 2626, 2627, 2628");
    makeWindow();
    // A station talking and one heard: the activity panel's rows too.
    on_talker_start(core, 262, "DL1ABC-5");
    station->loop()->serviceOnce();
    on_talker_stop(core, 262, "DL1ABC-5");
    on_talker_start(core, 91, "OH2XYZ");
    station->loop()->serviceOnce();
    ASSERT_EQ(panel()->recentRows().size(), 1);
    auto *bar = window->findChild<ConnectionBar *>();
    ASSERT_NE(bar, nullptr);
    auto *server = bar->findChild<QLabel *>("server");
    auto *location = bar->findChild<QLabel *>("location");
    struct Size {
        int width, height;
        bool serverShown, locationShown;
    } sizes[] = {{480, 640, false, false}, {700, 560, true, false}, {1600, 1000, true, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(s.width);
        window->resize(s.width, s.height);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(window->width(), s.width) << "the window cannot get this narrow";
        EXPECT_EQ(bar->detailShown(server), s.serverShown);
        EXPECT_EQ(bar->detailShown(location), s.locationShown);
        // Whatever is shown is shown whole: no button or label narrower
        // than its text (the link error elides by design, with a tooltip).
        for (QWidget *w : window->findChildren<QWidget *>()) {
            if (!w->isVisible() || w->objectName() == "linkError") continue;
            // Nothing reaches past the window's right edge either.
            if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QLabel *>(w)) {
                EXPECT_LE(w->mapTo(window.get(), QPoint(w->width(), 0)).x(), s.width)
                    << w->metaObject()->className() << " "
                    << w->property("text").toString().toStdString();
            }
            if (auto *button = qobject_cast<QAbstractButton *>(w)) {
                EXPECT_GE(button->width(), button->fontMetrics().horizontalAdvance(button->text()))
                    << button->text().toStdString();
            } else if (auto *label = qobject_cast<QLabel *>(w);
                       label && !label->wordWrap() && !label->text().isEmpty()) {
                EXPECT_GE(label->width(), label->minimumSizeHint().width())
                    << label->text().toStdString();
            }
        }
    }

    // With the log open in a low window, the selected talkgroup stays in
    // sight.
    tg_select(&core->tg, 2628);
    station->loop()->serviceOnce();
    window->resize(480, 420);
    QAction *log = action("Show log");
    ASSERT_NE(log, nullptr);
    log->trigger();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    TalkgroupButton *selected = button(2628);
    ASSERT_TRUE(selected->isChecked());
    QWidget *viewport = selected->parentWidget()->parentWidget();
    const QRect shown(selected->mapTo(viewport, QPoint(0, 0)), selected->size());
    EXPECT_TRUE(viewport->rect().contains(shown)) << "selected button at " << shown.y() << ".."
                                                  << shown.bottom() << " of " << viewport->height();
}

// A low tile (480 × 300): what an operator needs stays whole
// and in sight (the connection state and button, the selected talkgroup,
// the station talking, push-to-talk); the audio block makes room (the key
// hints too where needed) and comes back in a taller window; the hints are
// one line.
TEST_F(StationTest, ALowWindowKeepsTheEssentialsWhole) {
    makeStation("91, 262, 2625, 2626, 2627, 2628");
    makeWindow();
    tg_select(&core->tg, 2628);
    on_talker_start(core, 2628, "DL1ABC-5");
    station->loop()->serviceOnce();
    auto *ptt = window->findChild<QWidget *>("pttButton");
    auto *hint = window->findChild<QLabel *>("pttHint");
    auto *onAir = window->findChild<OnAirPanel *>();
    ASSERT_TRUE(ptt && hint && onAir);
    const auto settle = [] {
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    };
    struct Size {
        int width, height;
        bool roomy; // the audio block shown (and the hints)
    } sizes[] = {{480, 300, false}, {700, 300, false}, {480, 640, true}, {700, 560, true}};
    for (const Size &s : sizes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        window->resize(s.width, s.height);
        settle();
        ASSERT_EQ(window->size(), QSize(s.width, s.height)) << "the window cannot get this low";
        EXPECT_EQ(sidebar()->audioShown(), s.roomy);
        if (s.roomy) {
            EXPECT_TRUE(hint->isVisible());
        }
        const QRect inside = window->rect();
        // The essentials: shown, whole, inside the window.
        TalkgroupButton *selected = button(2628);
        for (QWidget *w : {window->findChild<QWidget *>("connectButton"),
                           static_cast<QWidget *>(selected), static_cast<QWidget *>(onAir), ptt}) {
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisible()) << names({w});
            EXPECT_GE(w->height(), w->minimumSizeHint().height()) << names({w}) << " squeezed";
            EXPECT_TRUE(inside.contains(QRect(w->mapTo(window.get(), QPoint(0, 0)), w->size())))
                << names({w}) << " reaches past the window";
        }
        QWidget *viewport = selected->parentWidget()->parentWidget();
        EXPECT_TRUE(viewport->rect().contains(
            QRect(selected->mapTo(viewport, QPoint(0, 0)), selected->size())))
            << "the selected talkgroup scrolled out of sight";
        EXPECT_TRUE(onAir->headline().contains("DL1ABC-5")) << onAir->headline().toStdString();
        // Nothing shown is cut: every label and button has the height of
        // its text and lies inside the window.
        for (QWidget *w : window->findChildren<QWidget *>()) {
            const auto *label = qobject_cast<QLabel *>(w);
            if (!w->isVisible() || !(label || qobject_cast<QAbstractButton *>(w)) ||
                (label && label->text().isEmpty()))
                continue;
            const QRect at(w->mapTo(window.get(), QPoint(0, 0)), w->size());
            QWidget *clip = w->parentWidget();
            while (clip && clip->objectName() != "qt_scrollarea_viewport" && clip != window.get())
                clip = clip->parentWidget();
            if (clip == window.get()) {
                EXPECT_LE(at.bottom(), inside.bottom()) << names({w});
            }
            EXPECT_GE(w->height(), w->fontMetrics().height()) << names({w});
        }
        // The hint is one line, whole: the long form where it fits.
        if (hint->isVisible()) {
            const QString full = "hold the button to talk · Space on/off · Esc off";
            EXPECT_LE(hint->height(), hint->fontMetrics().height() * 3 / 2);
            EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->text()), hint->width())
                << hint->text().toStdString();
            EXPECT_EQ(hint->text(), hint->fontMetrics().horizontalAdvance(full) < hint->width()
                                        ? full
                                        : QString("Space on/off · Esc off"));
        }
    }
    EXPECT_EQ(hint->accessibleName(), "hold the button to talk · Space on/off · Esc off");
}

// The play control of a last-heard row and the More menu's "Play the last
// over again" reach the core's replay; without sound output it is refused,
// and a station whose over was not received has nothing to play.
TEST_F(StationTest, PlayControlsAskTheCoreForTheOver) {
    heardTwoStations();

    LogCapture log;
    struct Case {
        int row;
        const char *logged;
    } cases[] = {{0, "replay: nothing to play, no over from OE1AAA kept"},
                 {1, "replay: refused, no sound output"}};
    for (const Case &c : cases) {
        QToolButton *play = rowControl(c.row, "replayButton");
        ASSERT_NE(play, nullptr);
        log.clear();
        QTest::mouseClick(play, Qt::LeftButton);
        EXPECT_TRUE(log.contains(c.logged)) << log.text();
    }
    QAction *again = action("Play the last over again");
    ASSERT_NE(again, nullptr);
    log.clear();
    again->trigger();
    EXPECT_TRUE(log.contains("replay: refused, no sound output")) << log.text();
    EXPECT_EQ(station->overFileName("dl2xyz-p").left(10), "DL2XYZ-TG9");
    EXPECT_TRUE(station->overFileName("OE1AAA").isEmpty());
}

namespace {

// Answers the next modal dialog with `answer` once it is up.
void answerNextDialog(const std::function<void(QWidget *)> &answer) {
    auto *timer = new QTimer;
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, answer] {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog) return;
        timer->stop();
        timer->deleteLater();
        answer(dialog);
    });
    timer->start();
}

} // namespace

// A last-heard row's save control offers that station's over in the file
// dialog, named after it, and saves it; a station without a kept over is
// told so.
TEST_F(StationTest, RowSaveControlsSaveThatStationsOver) {
    heardTwoStations();
    QString told;
    answerNextDialog([&](QWidget *dialog) {
        if (auto *box = qobject_cast<QMessageBox *>(dialog)) told = box->text();
        dialog->close();
    });
    QTest::mouseClick(rowControl(0, "saveButton"), Qt::LeftButton);
    EXPECT_EQ(told, "No over of OE1AAA is kept: overs heard in the last 15 minutes can be saved.");

    QString offered;
    answerNextDialog([&](QWidget *dialog) {
        if (auto *files = qobject_cast<QFileDialog *>(dialog)) {
            offered = files->selectedFiles().value(0);
            static_cast<QDialog *>(files)->accept(); // as the Save button does
        } else {
            dialog->close();
        }
    });
    QTest::mouseClick(rowControl(1, "saveButton"), Qt::LeftButton);
    ASSERT_FALSE(offered.isEmpty()) << "no file dialog";
    const QFileInfo saved(offered);
    EXPECT_EQ(saved.absolutePath(), QDir::home().absolutePath());
    EXPECT_TRUE(saved.fileName().startsWith("DL2XYZ-TG91-")) << saved.fileName().toStdString();
    QFile file(offered);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << offered.toStdString();
    EXPECT_EQ(file.read(4), QByteArray("OggS"));
}
