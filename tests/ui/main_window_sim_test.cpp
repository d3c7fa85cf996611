// The real main window with a real core, logged in to the reflector
// simulator on 127.0.0.1; sound through a private sound server (the
// microphone gives a 1 kHz tone). The window is driven with mouse clicks and
// key presses as a user would, and the simulator's event lines tell what
// reached the reflector.
#include "base/clock.h"
#include "base/config.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "core/app_qsy.h"
#include "core/app_tx.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/audio/sound_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/ui/live_window.h"
#include "ui/announcer.h"
#include "ui/main_window.h"
#include "ui/on_air.h"
#include "ui/station_list.h"
#include "ui/talkgroup_button.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Waits with the event loop running (the core and the window need it).
bool waitFor(const std::function<bool()> &pred, int ms) {
    return QTest::qWaitFor(pred, ms);
}

QAction *actionNamed(QWidget *window, const QString &text) {
    for (QAction *a : window->actions())
        if (a->text() == text) return a;
    return nullptr;
}

TalkgroupButton *buttonFor(QWidget *window, uint32_t tg) {
    for (TalkgroupButton *b : window->findChildren<TalkgroupButton *>())
        if (b->tg() == tg) return b;
    return nullptr;
}

// The activity panel's rows: the call-sign label, its row and time label.
struct Row {
    QWidget *widget = nullptr;
    QString call, time;
    bool live = false;
};

std::vector<Row> activityRows(QWidget *window) {
    std::vector<Row> rows;
    for (QLabel *call : window->findChildren<QLabel *>()) {
        if (call->property("role").toString() != QLatin1String("call")) continue;
        Row r;
        r.widget = call->parentWidget();
        r.call = call->text();
        r.live = call->property("live").toBool();
        for (QLabel *l : r.widget->findChildren<QLabel *>())
            if (l->property("role").toString() == QLatin1String("time") &&
                l->objectName() != QLatin1String("heardDetail"))
                r.time = l->text();
        rows.push_back(r);
    }
    return rows;
}

const Row *findRow(const std::vector<Row> &rows, const QString &call, bool live) {
    for (const Row &r : rows)
        if (r.call == call && r.live == live) return &r;
    return nullptr;
}

void sendSpace(QWidget *w, bool autoRepeat) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                    autoRepeat);
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "),
                      autoRepeat);
    QApplication::sendEvent(w, &release);
}

class LiveWindow : public ::testing::Test {
  protected:
    SoundServer sound{SoundServer::Mic::Tone};
    TempDir simPki, dir;
    std::unique_ptr<Sim> sim;
    rlv_config cfg{};
    rlv_app *core = nullptr;
    Station *station = nullptr;
    CoreLoop *loop = nullptr;
    MainWindow *window = nullptr;

    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
        sim_copy_client_pki(simPki.path(), dir.path() + "/pki");
        ASSERT_TRUE(sound.up()) << "the private PulseAudio did not come up";

        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
        const std::string conf =
            dir.write("relvane.conf", "callsign = N0CAL\nreflector = 127.0.0.1\nport = " +
                                          std::to_string(sim->port) + "\npki_dir = " + dir.path() +
                                          "/pki\nswitchable = 9, 91, 2600\nmonitored = 2600+\n"
                                          "default_tg = 9\nlinger_seconds = 30\nidle_seconds = 0\n"
                                          "roger_beep = off\nctl_fifo =\nstatus_file =\n");
        // As start-up does it: core, window, loop, audio, connection.
        ASSERT_NO_FATAL_FAILURE(openLiveWindow(conf, cfg, core, station, window));
        copy_text(core->owner_kind, sizeof core->owner_kind, "gui-omarchy");
        loop = station->loop();
        audio_open_input(core);
        app_link_connect(core);
        loop->serviceOnce();
        ASSERT_TRUE(waitFor([&] { return link_state(core->link) == LINK_CONNECTED; }, 15000))
            << diagnostics();
        ASSERT_TRUE(waitFor([&] { return sim->count_events("tg_monitor") > 0; }, 5000))
            << diagnostics();
        // As the program runs: the core's passes on a thread of their own.
        // The test then reads the core only through the station (or its
        // atomic transmit flag).
        if (ownThread()) {
            ASSERT_TRUE(station->runOnOwnThread());
        }
    }
    virtual bool ownThread() const { return false; }

    void TearDown() override {
        closeLiveWindow(core, station, window);
        sim.reset();
    }

    // Waits for a simulator event with the event loop running.
    std::string event(const std::string &name, const std::vector<std::string> &needles,
                      int ms = 5000) {
        waitFor([&] { return sim->count_events(name, needles) > 0; }, ms);
        return sim->wait_event(name, needles, 0);
    }
    std::string diagnostics() {
        return "link: " + station->view().linkText.toStdString() + "\nsim:\n" +
               (sim ? sim->all_events() : std::string());
    }
};

// The window on the core's own thread, as in the program, and on the
// window's loop, as the other tests step it.
class LiveWindowBoth : public LiveWindow, public ::testing::WithParamInterface<bool> {
  protected:
    bool ownThread() const override { return GetParam(); }
};
INSTANTIATE_TEST_SUITE_P(CoreLoop, LiveWindowBoth, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OwnThread" : "WindowLoop");
                         });

TEST_P(LiveWindowBoth, StationOnAMonitoredTalkgroupAndClickingToSwitch) {
    TalkgroupButton *tg2600 = buttonFor(window, 2600);
    TalkgroupButton *tg91 = buttonFor(window, 91);
    ASSERT_TRUE(tg2600 && tg91);
    EXPECT_TRUE(tg2600->talker().isEmpty());
    const QTimer *meterTick = window->meterTicker();
    ASSERT_NE(meterTick, nullptr);
    EXPECT_FALSE(meterTick->isActive()) << "the meter tick sleeps while nothing plays";

    sim->cmd("talk 2600 DL1SIM 3 tone 800");
    // The button shows who talks; the panel lists the over with a running
    // duration, and the speaker meter moves.
    ASSERT_TRUE(waitFor([&] { return tg2600->talker() == QLatin1String("DL1SIM"); }, 3000))
        << diagnostics();
    ASSERT_TRUE(waitFor(
        [&] {
            const Row *r = findRow(activityRows(window), QStringLiteral("DL1SIM"), true);
            return r && r->time == QLatin1String("1s");
        },
        3000));
    EXPECT_TRUE(waitFor([&] { return meterTick->isActive(); }, 1000));
    const auto rows = activityRows(window);
    EXPECT_EQ(findRow(rows, QStringLiteral("DL1SIM"), false), nullptr)
        << "not in Recent while still talking";

    // After the over: no talker on the button, the station under "Last heard", and
    // the meter tick goes back to sleep once the levels rest.
    ASSERT_FALSE(event("talker_stop", {"\"call\":\"DL1SIM\""}, 6000).empty()) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return tg2600->talker().isEmpty(); }, 1000));
    EXPECT_TRUE(waitFor(
        [&] {
            const auto now = activityRows(window);
            const Row *r = findRow(now, QStringLiteral("DL1SIM"), false);
            return r && r->time == QLatin1String("just now") &&
                   !findRow(now, QStringLiteral("DL1SIM"), true);
        },
        1000));
    EXPECT_TRUE(waitFor([&] { return !meterTick->isActive(); }, 3000));
    EXPECT_FALSE(tg2600->ageText().isEmpty()) << "the button tells when it was last heard";

    // A click on a talkgroup button selects it at the reflector...
    QTest::mouseClick(tg91, Qt::LeftButton);
    EXPECT_FALSE(event("select_tg", {"\"tg\":91"}).empty()) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return tg91->isChecked() && !tg2600->isChecked(); }, 1000));
    // ...and so does a click on a row of the activity panel.
    const std::vector<Row> rowsNow = activityRows(window);
    const Row *recent = findRow(rowsNow, QStringLiteral("DL1SIM"), false);
    ASSERT_NE(recent, nullptr);
    const int before = sim->count_events("select_tg", {"\"tg\":2600"});
    QTest::mouseClick(recent->widget, Qt::LeftButton);
    EXPECT_TRUE(waitFor(
        [&] { return sim->count_events("select_tg", {"\"tg\":2600"}) == before + 1; }, 3000))
        << diagnostics();
}

TEST_P(LiveWindowBoth, SpaceAndEscapeTransmitTheMicrophone) {
    auto *ptt = window->findChild<QPushButton *>(QStringLiteral("pttButton"));
    ASSERT_NE(ptt, nullptr);
    ASSERT_EQ(station->view().selected, 9u);

    // An auto-repeated Space (a key held down) starts nothing.
    sendSpace(window, true);
    EXPECT_EQ(core->transmitting.load(), 0);

    // Space starts, auto-repeats change nothing, Space again ends the over.
    sendSpace(window, false);
    ASSERT_EQ(core->transmitting.load(), 1) << diagnostics();
    EXPECT_EQ(ptt->text(), QStringLiteral("TRANSMITTING"));
    EXPECT_TRUE(ptt->property("tx").toBool());
    // The microphone device takes a moment to deliver its first frame; the
    // over is timed from the first audio the reflector receives.
    ASSERT_FALSE(event("audio", {"\"call\":\"N0CAL\""}, 4000).empty()) << diagnostics();
    for (int i = 0; i < 5; ++i) {
        QTest::qWait(200);
        sendSpace(window, true);
    }
    EXPECT_EQ(core->transmitting.load(), 1);
    sendSpace(window, false);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_EQ(ptt->text(), QStringLiteral("PUSH TO TALK"));
    EXPECT_FALSE(ptt->property("tx").toBool());
    const std::string over = event("over_end", {"\"call\":\"N0CAL\"", "\"tg\":9"});
    ASSERT_FALSE(over.empty()) << diagnostics();
    EXPECT_NEAR(atof(json_field(over, "freq_hz").c_str()), 1000.0, 30.0) << over;
    EXPECT_GE(atoi(json_field(over, "packets").c_str()), 40) << over;
    QTest::qWait(500);
    EXPECT_EQ(sim->count_events("udp_end_of_over", {"\"call\":\"N0CAL\""}), 1) << diagnostics();

    // Escape stops a transmission; Escape while idle does nothing.
    sendSpace(window, false);
    ASSERT_EQ(core->transmitting.load(), 1);
    QTest::qWait(400);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(core->transmitting.load(), 0);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_TRUE(waitFor(
        [&] { return sim->count_events("udp_end_of_over", {"\"call\":\"N0CAL\""}) == 2; }, 3000))
        << diagnostics();

    // The button transmits while held.
    QTest::mousePress(ptt, Qt::LeftButton);
    EXPECT_EQ(core->transmitting.load(), 1);
    QTest::qWait(300);
    QTest::mouseRelease(ptt, Qt::LeftButton);
    EXPECT_EQ(core->transmitting.load(), 0);
    QTest::qWait(500);
    EXPECT_EQ(sim->count_events("udp_end_of_over", {"\"call\":\"N0CAL\""}), 3) << diagnostics();
}

TEST_P(LiveWindowBoth, OnAirTitleAndARefusedPushToTalkAreShown) {
    auto *onAir = window->findChild<OnAirPanel *>();
    auto *announcer = window->findChild<Announcer *>();
    ASSERT_TRUE(onAir && announcer);
    ASSERT_EQ(station->view().selected, 9u);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Relvane"));

    // A station on our talkgroup: large in the panel, in the title, heard.
    sim->cmd("talk 9 DL1SIM 3 tone 800");
    ASSERT_TRUE(waitFor([&] { return onAir->headline() == QLatin1String("DL1SIM"); }, 3000))
        << diagnostics();
    EXPECT_TRUE(onAir->detail().contains("TG 9")) << onAir->detail().toStdString();
    EXPECT_TRUE(onAir->detail().contains("you hear it")) << onAir->detail().toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("DL1SIM · TG 9 — Relvane"));
    EXPECT_EQ(announcer->text(), QStringLiteral("DL1SIM talking on TG 9, you hear it"));

    // Space while the channel is busy: refused, and said so.
    sendSpace(window, false);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_EQ(onAir->headline(), QStringLiteral("Channel busy: DL1SIM is talking"));
    EXPECT_TRUE(announcer->text().startsWith("Channel busy: DL1SIM is talking"));

    // Once the channel is free, Space transmits: the title says so.
    ASSERT_FALSE(event("talker_stop", {"\"call\":\"DL1SIM\""}, 6000).empty()) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return station->view().talkers.isEmpty(); }, 2000));
    sendSpace(window, false);
    ASSERT_EQ(core->transmitting.load(), 1) << diagnostics();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("TX · TG 9 — Relvane"));
    EXPECT_EQ(onAir->headline(), QStringLiteral("TX · TG 9"));
    sendSpace(window, false);
    EXPECT_EQ(core->transmitting.load(), 0);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Relvane"));

    // After Disconnect, Space does not connect again: it says what to do.
    auto *connectButton = window->findChild<QPushButton *>(QStringLiteral("connectButton"));
    ASSERT_NE(connectButton, nullptr);
    QTest::mouseClick(connectButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return station->view().link == LinkState::Idle; }, 3000));
    const int logins = sim->count_events("login");
    sendSpace(window, false);
    EXPECT_EQ(onAir->headline(), QStringLiteral("Not connected — press Connect"));
    QTest::qWait(1500);
    EXPECT_EQ(station->view().link, LinkState::Idle);
    EXPECT_EQ(sim->count_events("login"), logins) << diagnostics();
}

TEST_P(LiveWindowBoth, LockControlsAgreeAndNoticesAreDismissedForGood) {
    QAction *lockAction = actionNamed(window, QStringLiteral("Lock talkgroup"));
    QToolButton *lockButton = nullptr;
    for (QToolButton *b : window->findChildren<QToolButton *>())
        if (b->property("role").toString() == QLatin1String("lock")) lockButton = b;
    ASSERT_TRUE(lockAction && lockButton);
    const auto shownLocked = [&] {
        return lockButton->isChecked() && lockButton->property("locked").toBool();
    };
    EXPECT_FALSE(shownLocked());

    // The action locks and the sidebar's button shows it; the button unlocks
    // and the action then locks again: both work on the same state.
    lockAction->trigger();
    EXPECT_TRUE(station->view().locked);
    EXPECT_TRUE(waitFor(shownLocked, 1000));
    EXPECT_FALSE(event("tg_monitor", {"\"tgs\":[]"}).empty()) << diagnostics();
    QTest::mouseClick(lockButton, Qt::LeftButton);
    EXPECT_FALSE(station->view().locked);
    EXPECT_TRUE(waitFor([&] { return !shownLocked(); }, 1000));
    lockAction->trigger();
    EXPECT_TRUE(station->view().locked);
    EXPECT_TRUE(waitFor(shownLocked, 1000));

    // A reflector error shows in the notice bar; a click clears it for good.
    auto *notice = window->findChild<QLabel *>(QStringLiteral("noticeBanner"));
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());
    sim->cmd("notice N0CAL Talkgroup 9 is closed for maintenance");
    ASSERT_TRUE(waitFor([&] { return notice->isVisible(); }, 3000)) << diagnostics();
    EXPECT_EQ(notice->text(), QStringLiteral("Talkgroup 9 is closed for maintenance"));
    QTest::mouseClick(notice, Qt::LeftButton);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(station->view().notice.isEmpty());
    QTest::qWait(350);
    EXPECT_FALSE(notice->isVisible()) << "the next model ticks must not bring it back";
    // The client drops the session after a reflector error and logs in
    // again; a new error is then shown again.
    ASSERT_TRUE(waitFor([&] { return sim->count_events("login") >= 2; }, 8000)) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return station->view().link == LinkState::Connected; }, 3000));
    sim->cmd("notice N0CAL Second notice");
    EXPECT_TRUE(waitFor([&] { return notice->isVisible(); }, 3000));
    EXPECT_EQ(notice->text(), QStringLiteral("Second notice"));
}

// QSY from the window: the More menu's action asks for a free talkgroup and
// the window follows the reflector there (headline, a marked button, the
// banner); in the ask setting a request is offered with "Go to TG N"; the
// action needs a selected talkgroup.
TEST_F(LiveWindow, QsyFromTheMenuAndAnOfferedOne) {
    sim->cmd("set random-qsy-range 12399:1");
    ASSERT_FALSE(event("setting", {"random-qsy-range"}).empty());
    QAction *qsyAction = actionNamed(window, QStringLiteral("Move this QSO to a free talkgroup"));
    ASSERT_NE(qsyAction, nullptr);
    ASSERT_TRUE(waitFor([&] { return qsyAction->isEnabled(); }, 1000));
    qsyAction->trigger();
    EXPECT_FALSE(event("qsy", {"\"by\":\"N0CAL\"", "\"to\":12399"}).empty()) << diagnostics();
    ASSERT_TRUE(waitFor(
        [&] {
            TalkgroupButton *b = buttonFor(window, 12399);
            return b && b->isVisible() && b->qsy() && b->isChecked();
        },
        3000))
        << diagnostics();
    auto *notice = window->findChild<QLabel *>(QStringLiteral("noticeBanner"));
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(waitFor([&] { return notice->isVisible(); }, 1000));
    EXPECT_EQ(notice->text(), QStringLiteral("QSY to TG 12399 (from TG 9)"));
    bool headline = false;
    for (QLabel *l : window->findChildren<QLabel *>())
        if (l->property("role").toString() == QLatin1String("headline"))
            headline = l->text() == QStringLiteral("TG 12399");
    EXPECT_TRUE(headline);

    // Asked rather than followed: the bar offers the move; taking it moves.
    app_set_qsy_mode(core, QSY_ASK);
    auto *go = window->findChild<QPushButton *>(QStringLiteral("qsyGo"));
    ASSERT_NE(go, nullptr);
    sim->cmd("qsy 12399 4711");
    ASSERT_TRUE(waitFor([&] { return go->isVisible(); }, 3000)) << diagnostics();
    EXPECT_EQ(go->text(), QStringLiteral("Go to TG 4711"));
    EXPECT_EQ(core->tg.selected, 12399u);
    QTest::mouseClick(go, Qt::LeftButton);
    EXPECT_EQ(core->tg.selected, 4711u);
    EXPECT_TRUE(waitFor([&] { return !go->isVisible(); }, 1000));
    EXPECT_TRUE(waitFor(
        [&] {
            return buttonFor(window, 12399) == nullptr || !buttonFor(window, 12399)->isVisible();
        },
        1000));
    EXPECT_FALSE(event("select_tg", {"\"tg\":4711"}).empty());

    // An offer nobody answers goes from the window when it goes stale.
    sim->cmd("qsy 4711 4712");
    ASSERT_TRUE(waitFor([&] { return go->isVisible(); }, 3000)) << diagnostics();
    EXPECT_EQ(go->text(), QStringLiteral("Go to TG 4712"));
    core->qsy.offer_until_ms = rlv_now_ms() + 20; // as if the minute were up
    EXPECT_TRUE(waitFor([&] { return !go->isVisible(); }, 3000));
    EXPECT_EQ(core->tg.selected, 4711u);

    // Monitoring only: nothing to move.
    tg_select(&core->tg, 0);
    station->refresh(); // a change made outside the core's pass
    EXPECT_TRUE(waitFor([&] { return !qsyAction->isEnabled(); }, 1000));
}

} // namespace

TEST_F(LiveWindow, TheStationsOnTheReflectorAreListedFromTheKeyboard) {
    // The count in the connection bar, reached by focus and pressed with
    // Enter, lists the logged-in call signs and follows joins and leaves.
    auto *count = window->findChild<QPushButton *>(QStringLiteral("nodes"));
    ASSERT_NE(count, nullptr);
    ASSERT_TRUE(waitFor([&] { return count->isVisible(); }, 3000)) << diagnostics();
    count->setFocus(Qt::TabFocusReason);
    QTest::keyClick(count, Qt::Key_Return);
    StationListDialog *list = nullptr;
    ASSERT_TRUE(waitFor(
        [&] {
            list = window->findChild<StationListDialog *>();
            return list && list->isVisible();
        },
        1000));
    EXPECT_TRUE(list->shownCalls().contains(QStringLiteral("N0CAL"))) << diagnostics();
    sim->cmd("join DL9NEW");
    EXPECT_TRUE(
        waitFor([&] { return list->shownCalls().contains(QStringLiteral("DL9NEW")); }, 3000))
        << diagnostics();
    list->filterField()->setText(QStringLiteral("dl9"));
    EXPECT_EQ(list->shownCalls(), QStringList{QStringLiteral("DL9NEW")});
    sim->cmd("leave DL9NEW");
    EXPECT_TRUE(waitFor([&] { return list->shownCalls().isEmpty(); }, 3000)) << diagnostics();
    list->close();
    ASSERT_TRUE(waitFor([&] { return !window->findChild<StationListDialog *>(); }, 1000));

    // The More menu has it too: F10, the entry, Enter.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QAction *entry = actionNamed(window, QStringLiteral("Stations on the reflector…"));
    ASSERT_NE(entry, nullptr);
    QTimer::singleShot(100, [entry] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu || !menu->actions().contains(entry)) return;
        menu->setActiveAction(entry);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10);
    ASSERT_TRUE(waitFor(
        [&] {
            list = window->findChild<StationListDialog *>();
            return list && list->isVisible();
        },
        1000))
        << "the entry is in the More menu and opens the list";
    EXPECT_TRUE(list->shownCalls().contains(QStringLiteral("N0CAL")));
    list->close();
}

// A whole QSO with the keyboard alone, as an operator who uses no mouse
// runs it: a talkgroup chosen with Ctrl+2, a call heard, answered with
// Space, a move to another talkgroup offered and taken with Tab and Enter,
// a second one declined, and a notice dismissed with Escape. Every key goes
// to the widget that has the focus, as the display server sends it.
TEST_F(LiveWindow, AWholeQsoWithTheKeyboardAlone) {
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto *ptt = window->findChild<QPushButton *>(QStringLiteral("pttButton"));
    auto *onAir = window->findChild<OnAirPanel *>();
    auto *go = window->findChild<QPushButton *>(QStringLiteral("qsyGo"));
    auto *stay = window->findChild<QPushButton *>(QStringLiteral("qsyStay"));
    auto *notice = window->findChild<QLabel *>(QStringLiteral("noticeBanner"));
    ASSERT_TRUE(ptt && onAir && go && stay && notice);
    EXPECT_EQ(QApplication::focusWidget(), ptt) << "the focus starts on push-to-talk";
    const auto key = [](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, k, mods);
    };
    // Tab until `target` has the focus; false when it never comes round.
    const auto tabTo = [&key](QWidget *target) {
        for (int i = 0; i < 40 && QApplication::focusWidget() != target; ++i)
            key(Qt::Key_Tab);
        return QApplication::focusWidget() == target;
    };

    // Ctrl+2: the second talkgroup, 91.
    key(Qt::Key_2, Qt::ControlModifier);
    EXPECT_FALSE(event("select_tg", {"\"tg\":91"}).empty()) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return station->view().selected == 91u; }, 1000));

    // A call on 91, heard.
    sim->cmd("talk 91 DL1SIM 2 tone 800");
    ASSERT_TRUE(waitFor([&] { return onAir->headline() == QLatin1String("DL1SIM"); }, 3000))
        << diagnostics();
    EXPECT_TRUE(onAir->detail().contains("you hear it")) << onAir->detail().toStdString();
    ASSERT_FALSE(event("talker_stop", {"\"call\":\"DL1SIM\""}, 6000).empty()) << diagnostics();
    ASSERT_TRUE(waitFor([&] { return station->view().talkers.isEmpty(); }, 2000));

    // The answer: Space on, a second of tone, Space off.
    ASSERT_TRUE(tabTo(ptt));
    key(Qt::Key_Space);
    ASSERT_EQ(core->transmitting.load(), 1) << diagnostics();
    ASSERT_FALSE(event("audio", {"\"call\":\"N0CAL\""}, 4000).empty()) << diagnostics();
    QTest::qWait(1000);
    key(Qt::Key_Space);
    EXPECT_EQ(core->transmitting.load(), 0);
    const std::string over = event("over_end", {"\"call\":\"N0CAL\"", "\"tg\":91"});
    ASSERT_FALSE(over.empty()) << diagnostics();
    EXPECT_GE(atoi(json_field(over, "packets").c_str()), 40) << over;

    // The other station asks to move to 4711: Tab reaches "Go to TG 4711",
    // Enter takes it.
    app_set_qsy_mode(core, QSY_ASK);
    sim->cmd("qsy 91 4711");
    ASSERT_TRUE(waitFor([&] { return go->isVisible(); }, 3000)) << diagnostics();
    ASSERT_TRUE(tabTo(go)) << "the offer is in the Tab chain";
    key(Qt::Key_Return);
    EXPECT_FALSE(event("select_tg", {"\"tg\":4711"}).empty()) << diagnostics();
    EXPECT_TRUE(waitFor([&] { return station->view().selected == 4711u; }, 1000));
    EXPECT_TRUE(waitFor([&] { return !go->isVisible(); }, 1000));
    ASSERT_NE(QApplication::focusWidget(), nullptr) << "the focus is not lost with the bar";

    // A second offer, declined: "Stay" with Tab and Enter.
    sim->cmd("qsy 4711 4712");
    ASSERT_TRUE(waitFor([&] { return stay->isVisible(); }, 3000)) << diagnostics();
    ASSERT_TRUE(tabTo(stay));
    key(Qt::Key_Return);
    EXPECT_TRUE(waitFor([&] { return !stay->isVisible(); }, 1000));
    QTest::qWait(300);
    EXPECT_EQ(station->view().selected, 4711u);
    EXPECT_EQ(sim->count_events("select_tg", {"\"tg\":4712"}), 0) << diagnostics();

    // A notice from the reflector: Escape dismisses it for good, wherever
    // the focus is.
    ASSERT_TRUE(tabTo(ptt));
    sim->cmd("notice N0CAL Talkgroup 4711 closes at 22:00 UTC");
    ASSERT_TRUE(waitFor(
        [&] { return notice->isVisible() && notice->text().contains("closes at 22:00"); }, 3000))
        << diagnostics();
    key(Qt::Key_Escape);
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(station->view().notice.isEmpty());
    EXPECT_EQ(core->transmitting.load(), 0);
}
