// The window's slowest ordinary work while an over plays: a theme change
// (the style sheet rebuilt and applied to every widget), the preferences
// dialog opening, a menu popping up, and the window's thread blocked outright
// for longer than any sound server buffer covers. The core and its streams
// run on a thread of their own, as in the program, so none of it may reach
// the speaker as a gap. Real core and window, logged in to the reflector
// simulator on 127.0.0.1, sound through a private PulseAudio server whose
// sink's monitor is recorded. The longest lateness of a 5 ms timer during
// each action is printed (a figure for reading, not a judgement).
#include "audio/jitter.h"
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/audio/pulse_server.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "tests/ui/live_window.h"
#include "theme/omarchy_theme.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest time the main thread kept a 5 ms timer waiting since reset().
class StallProbe {
  public:
    StallProbe() {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { longest = std::max(longest, since.restart() - 5); });
        since.start();
        timer.start();
    }
    void reset() {
        since.restart();
        longest = 0;
    }
    qint64 longest = 0;

  private:
    QTimer timer;
    QElapsedTimer since;
};

// Closes the dialog or menu the action opens once the event loop runs again.
void closeWhatOpens() {
    QTimer::singleShot(200, [] {
        if (QWidget *popup = QApplication::activePopupWidget()) popup->close();
        if (QWidget *modal = QApplication::activeModalWidget()) modal->close();
    });
}

class WindowStall : public PulseServer {
  protected:
    TempDir simPki, dir;
    std::unique_ptr<Sim> sim;
    rlv_config cfg{};
    rlv_app *core = nullptr;
    Station *station = nullptr;
    MainWindow *window = nullptr;
    pid_t recorder = -1;

    void writeColours(const char *background) {
        dir.write("theme/colors.toml", std::string("background = \"") + background +
                                           "\"\nforeground = \"#d0d0d0\"\naccent = \"#e0a000\"\n");
    }

    void SetUp() override {
        PulseServer::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
        sim_copy_client_pki(simPki.path(), dir.path() + "/pki");
        mkdir((dir.path() + "/theme").c_str(), 0700);
        writeColours("#102030");
        setenv("RLV_OMARCHY_THEME_DIR", (dir.path() + "/theme").c_str(), 1);
        OmarchyTheme::instance()->apply();

        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
        const std::string conf =
            dir.write("relvane.conf", "callsign = N0CAL\nreflector = 127.0.0.1\nport = " +
                                          std::to_string(sim->port) + "\npki_dir = " + dir.path() +
                                          "/pki\nswitchable = 91\nmonitored = 91\ndefault_tg = 91\n"
                                          "jitter_ms = 80\nctl_fifo =\nstatus_file =\n");
        // As start-up does it: core, window, loop, audio, connection.
        ASSERT_NO_FATAL_FAILURE(openLiveWindow(conf, cfg, core, station, window));
        app_link_connect(core);
        station->loop()->serviceOnce();
        ASSERT_TRUE(station->runOnOwnThread());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sim->count_events("tg_monitor") > 0; }, 15000))
            << sim->all_events();
    }

    void TearDown() override {
        if (recorder > 0) stop_recorder(recorder);
        closeLiveWindow(core, station, window);
        sim.reset();
        unsetenv("RLV_OMARCHY_THEME_DIR");
        PulseServer::TearDown();
    }
};

TEST_F(WindowStall, SlowestOrdinaryWorkMidOverLosesNothing) {
    const std::string path = dir.path() + "/speaker.raw";
    recorder = record_monitor("rlvtest.monitor", path);
    ASSERT_GT(recorder, 0);
    StallProbe probe;
    auto *more = window->findChild<QToolButton *>(QStringLiteral("moreButton"));
    ASSERT_NE(more, nullptr);

    const int seconds = 5;
    sim->cmd("talk 91 DL1SIM " + std::to_string(seconds) + " tone 800");
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->count_events("talker_start") > 0; }, 5000))
        << sim->all_events();
    QTest::qWait(600); // the over plays

    // What a user does meanwhile: the theme changes (twice: both sheets are
    // new to the style), the preferences open and close, the menu opens.
    struct Action {
        const char *name;
        std::function<void()> run;
    } actions[] = {
        {"theme change",
         [&] {
             writeColours("#f0f0e0");
             OmarchyTheme::instance()->reload();
         }},
        {"preferences opened and closed",
         [&] {
             closeWhatOpens();
             window->onPreferences();
         }},
        {"menu opened and closed",
         [&] {
             closeWhatOpens();
             more->click();
         }},
        {"theme change back",
         [&] {
             writeColours("#102030");
             OmarchyTheme::instance()->reload();
         }},
        // Longer than the sound server holds: only a core that does not
        // wait for the window's thread keeps the over going.
        {"window's thread blocked", [] { usleep(400 * 1000); }},
    };
    for (const Action &a : actions) {
        probe.reset();
        a.run();
        QTest::qWait(250);
        std::printf("[ stall    ] %s: longest wait of the main thread %lld ms\n", a.name,
                    (long long)probe.longest);
    }

    ASSERT_TRUE(QTest::qWaitFor([&] { return sim->count_events("talker_stop") > 0; }, 10000))
        << sim->all_events();
    // Everything played out: the stream drained and the server had time to
    // render what it held. Then the core is this thread's again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !station->audioMoving(); }, 5000));
    QTest::qWait(800);
    EXPECT_GT(station->threadPasses(), 0u);
    station->stopThread();
    stop_recorder(recorder);
    recorder = -1;
    // The blocked thread alone would make some 30 silent windows.
    const int silent = silent_windows_inside(path);
    std::printf("[ stall    ] silent 10 ms windows inside the over: %d\n", silent);
    EXPECT_LE(silent, 5) << "gaps in the over while the window's thread was held up";
    const rlv_jitter &j = core->jitter;
    EXPECT_GE(loud_windows(path) / 100.0, seconds - 0.04)
        << "of a " << seconds << " s over; " << j.frames << " frames, " << j.concealed
        << " concealed, " << j.underruns << " underruns, " << j.dropped << " dropped";
}

} // namespace
