// Notifications when a talkgroup wakes up: the real window with a real core
// logged in to the reflector simulator on 127.0.0.1, sound through a private
// sound server, and a stand-in notification service (stand-ins/
// notifications.py) on a session bus of this test program's own. The
// quiet time is set to one second in the user's settings so that the
// talkgroups fall asleep quickly; the once-a-minute limit stays as it is.
#include "base/config.h"
#include "base/text.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/audio/sound_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_home.h"
#include "tests/support/script_stand_in.h"
#include "tests/ui/live_window.h"
#include "tests/ui/tray_desktop.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

// One notification as the service was asked to show it.
struct Shown {
    uint id = 0;
    QString app, summary, body;
    QStringList actions;
    QString desktopEntry;
};

class NotificationService : public ScriptStandIn {
  public:
    NotificationService() : ScriptStandIn(QStringLiteral(RLV_NOTIFICATIONS_STANDIN)) {}
    QList<Shown> shown() const {
        QList<Shown> out;
        for (const QString &line : linesWith(QStringLiteral("Notify "))) {
            const QJsonObject o = QJsonDocument::fromJson(line.mid(7).toUtf8()).object();
            Shown s;
            s.id = (uint)o.value(QStringLiteral("id")).toInt();
            s.app = o.value(QStringLiteral("app")).toString();
            s.summary = o.value(QStringLiteral("summary")).toString();
            s.body = o.value(QStringLiteral("body")).toString();
            for (const QJsonValue &a : o.value(QStringLiteral("actions")).toArray())
                s.actions << a.toString();
            s.desktopEntry =
                o.value(QStringLiteral("hints")).toObject().value("desktop-entry").toString();
            out << s;
        }
        return out;
    }
};

int linesWith(LogCapture &log, const std::string &needle) {
    int n = 0;
    for (const LogCapture::Line &l : log.lines())
        n += l.text.find(needle) != std::string::npos;
    return n;
}

// Run with the core's passes on the window's loop and, as in the program, on
// a thread of their own: the test then reads the core only through the
// station and the log.
class WakeNotify : public ::testing::TestWithParam<bool> {
  protected:
    SoundServer sound;
    TempDir simPki, dir;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<LogCapture> log;
    rlv_config cfg{};
    rlv_app *core = nullptr;
    Station *station = nullptr;
    MainWindow *window = nullptr;

    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
        sim_copy_client_pki(simPki.path(), dir.path() + "/pki");
        ASSERT_TRUE(sound.up()) << "the private PulseAudio did not come up";
        QSettings().setValue(QStringLiteral("notify/quiet_seconds"), 1);
        log = std::make_unique<LogCapture>(LOG_DEBUG);

        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
        const std::string conf = dir.write(
            "relvane.conf", "callsign = N0CAL\nreflector = 127.0.0.1\nport = " +
                                std::to_string(sim->port) + "\npki_dir = " + dir.path() +
                                "/pki\nswitchable = 91, 262\nmonitored = 2600\ndefault_tg = 91\n"
                                "linger_seconds = 30\nidle_seconds = 0\n"
                                "roger_beep = off\nctl_fifo =\nstatus_file =\n");
        ASSERT_NO_FATAL_FAILURE(openLiveWindow(conf, cfg, core, station, window));
        ASSERT_TRUE(core->playback_running) << "no sound output";
        app_link_connect(core);
        station->loop()->serviceOnce();
        ASSERT_TRUE(waitFor([&] { return link_state(core->link) == LINK_CONNECTED; }, 15000))
            << diagnostics();
        ASSERT_TRUE(waitFor([&] { return sim->count_events("tg_monitor") > 0; }, 5000));
        ASSERT_EQ(station->view().selected, 91u);
        if (GetParam()) {
            ASSERT_TRUE(station->runOnOwnThread());
        }
    }
    void TearDown() override {
        closeLiveWindow(core, station, window);
        sim.reset();
        log.reset();
        QSettings().remove(QStringLiteral("notify/quiet_seconds"));
    }

    // An over from the simulator, waited for to its end and a little more,
    // so that its talkgroup is quiet for the test's quiet time afterwards.
    void over(uint32_t tg, const std::string &call, int seconds) {
        const int before = sim->count_events("talker_stop", {"\"call\":\"" + call + "\""});
        sim->cmd("talk " + std::to_string(tg) + " " + call + " " + std::to_string(seconds) +
                 " tone 700");
        ASSERT_TRUE(waitFor(
            [&] {
                return sim->count_events("talker_stop", {"\"call\":\"" + call + "\""}) > before &&
                       !station->view().replaying;
            },
            seconds * 1000 + 5000))
            << diagnostics();
        // The core has heard the stop, and the talkgroup has slept.
        settle(1500);
    }
    // The replays started so far, as the core logs them ("replay: DL2SIM on
    // TG 91, 09:50:11 UTC, 2.0 s").
    std::vector<std::string> replays() {
        std::vector<std::string> out;
        for (const LogCapture::Line &l : log->lines())
            if (l.text.rfind("replay: ", 0) == 0 && l.text.find(" UTC, ") != std::string::npos)
                out.push_back(l.text);
        return out;
    }
    std::string diagnostics() {
        return "log:\n" + log->text() + "\nsim:\n" + (sim ? sim->all_events() : std::string());
    }
};

TEST_P(WakeNotify, OneNotificationPerWakeUpAndTheActionPlaysThatOver) {
    NotificationService service;
    ASSERT_TRUE(service.ready());

    // On screen: nobody is told, even about a talkgroup never heard.
    over(91, "DL1SIM", 1);
    EXPECT_EQ(service.count(QStringLiteral("Notify ")), 0) << service.transcript().toStdString();

    // Hidden: TG 91 slept, and wakes.
    window->hide();
    over(91, "DL2SIM", 2);
    ASSERT_EQ(service.count(QStringLiteral("Notify ")), 1) << diagnostics();
    const Shown first = service.shown().first();
    EXPECT_EQ(first.app, QStringLiteral("Relvane"));
    EXPECT_EQ(first.summary, QStringLiteral("DL2SIM on TG 91"));
    EXPECT_TRUE(first.body.startsWith(QStringLiteral("TG 91 woke up after ")))
        << first.body.toStdString();
    EXPECT_EQ(first.actions,
              QStringList({QStringLiteral("listen"), QStringLiteral("Listen again")}));
    EXPECT_EQ(first.desktopEntry, QStringLiteral("Relvane"));

    // TG 91 slept again, but it was told about less than a minute ago; TG
    // 262 is told of its own (minimised counts as out of sight too).
    over(91, "DL2SIM", 1);
    EXPECT_EQ(service.count(QStringLiteral("Notify ")), 1);
    window->showMinimized();
    over(262, "G4SIM", 1);
    ASSERT_EQ(service.count(QStringLiteral("Notify ")), 2) << diagnostics();
    const Shown second = service.shown().last();
    EXPECT_EQ(second.summary, QStringLiteral("G4SIM on TG 262"));
    EXPECT_EQ(second.body, QStringLiteral("The first over on TG 262 since Relvane started."));
    EXPECT_TRUE(second.actions.isEmpty())
        << "TG 262 is not selected: its audio never came, nothing to play again";

    // The action of another notification, or another action, plays nothing.
    ASSERT_TRUE(service.send(QStringLiteral("invoke %1 listen").arg(first.id + 100)));
    ASSERT_TRUE(service.send(QStringLiteral("invoke %1 default").arg(first.id)));
    settle(300);
    EXPECT_TRUE(replays().empty());

    // "Listen again" plays the over that woke TG 91: DL2SIM's two seconds,
    // not the one second said since.
    ASSERT_TRUE(service.send(QStringLiteral("invoke %1 listen").arg(first.id)));
    ASSERT_TRUE(waitFor([&] { return station->view().replaying; }, 2000)) << diagnostics();
    EXPECT_EQ(station->view().replayCall, QStringLiteral("DL2SIM"));
    EXPECT_EQ(station->view().replayTg, 91u);
    ASSERT_EQ(replays().size(), 1u);
    const std::string played = replays().front();
    EXPECT_TRUE(played.find("replay: DL2SIM on TG 91, ") == 0 &&
                (played.find(" UTC, 2.0 s") != std::string::npos ||
                 played.find(" UTC, 1.9 s") != std::string::npos))
        << played;
    EXPECT_TRUE(waitFor([&] { return !station->view().replaying; }, 5000));
    EXPECT_EQ(sim->count_events("audio", {"\"call\":\"N0CAL\""}), 0) << "nothing transmitted";

    // Once the notification is gone its action is forgotten.
    ASSERT_TRUE(service.send(QStringLiteral("close %1").arg(first.id)));
    ASSERT_TRUE(service.send(QStringLiteral("invoke %1 listen").arg(first.id)));
    settle(300);
    EXPECT_EQ(replays().size(), 1u);
}

TEST_P(WakeNotify, WithoutANotificationServiceNothingBreaks) {
    window->hide();
    over(91, "DL2SIM", 1);
    over(262, "G4SIM", 1);
    const std::string text = log->text();
    EXPECT_EQ(linesWith(*log, "notify: TG"), 2) << text;
    EXPECT_EQ(linesWith(*log, "notify: the desktop shows no notifications"), 1) << text;
    EXPECT_NE(text.find("org.freedesktop.DBus.Error.ServiceUnknown"), std::string::npos) << text;
    // The station goes on: the over was kept and plays again.
    EXPECT_TRUE(station->replayOver(QStringLiteral("DL2SIM")));
    EXPECT_TRUE(station->view().replaying);
}

INSTANTIATE_TEST_SUITE_P(CoreLoop, WakeNotify, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "OwnThread" : "WindowLoop");
                         });

} // namespace

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    QTemporaryDir home;
    use_private_home(home.path());
    // The stand-in service must own its name alone: a bus of this program's own.
    PrivateBus bus;
    if (!bus.ok()) {
        fprintf(stderr, "could not start a private dbus-daemon\n");
        return 1;
    }
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Relvane"));
    return RUN_ALL_TESTS();
}
