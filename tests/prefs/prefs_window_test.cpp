// The preferences from the main window: the three ways to open them, the
// restart bar only for what needs a restart, and the screenshot mode's
// pictures of the pages.
#include "base/config.h"
#include "core/app.h"
#include "prefs/preferences_dialog.h"
#include "shell/station.h"
#include "tests/support/temp_dir.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Runs `act` on the preferences dialog once it is open, then presses OK.
void whenDialogOpens(std::function<void(PreferencesDialog *)> act, int *opened) {
    // The timer is started before the dialog exists because the click or key that opens it is
    // expected not to return until it closes. The poll then runs inside the dialog's own event
    // loop. The lambda keeps copies of poll and act, as this function has returned by then; opened
    // is a bare pointer, so the caller's counter must outlive the poll.
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act, opened] {
        auto *dialog = qobject_cast<PreferencesDialog *>(QApplication::activeModalWidget());
        if (!dialog) return;
        // Stopped before act runs, so a further tick cannot count the same dialog twice. The timer
        // is inside its own signal here, hence deleteLater rather than delete.
        poll->stop();
        poll->deleteLater();
        ++*opened;
        act(dialog);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    poll->start(10);
}

TEST(PrefsWindow, OpensFromShortcutButtonAndMenu) {
    TempDir dir;
    const std::string conf = dir.write("relvane.conf", "callsign = N0CAL\n");
    MainWindow window(nullptr);
    window.setConfigPath(QString::fromStdString(conf));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    int opened = 0;
    auto nothing = [](PreferencesDialog *) {};

    // Must be armed before the key press: the count is checked right after keyClick returns, with
    // no waiting in between.
    whenDialogOpens(nothing, &opened);
    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(opened, 1) << "Ctrl+,";

    whenDialogOpens(nothing, &opened);
    QTest::mouseClick(window.findChild<QToolButton *>("prefsButton"), Qt::LeftButton);
    EXPECT_EQ(opened, 2) << "the gear button";

    QMenu *menu = window.findChild<QMenu *>("moreMenu");
    ASSERT_TRUE(menu);
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().first()->text(), "Preferences…");
    whenDialogOpens(nothing, &opened);
    menu->actions().first()->trigger();
    EXPECT_EQ(opened, 3) << "the menu";
    // Three rounds of OK with nothing changed must leave the file byte for byte as it was, with no
    // defaults written out.
    EXPECT_EQ(TempDir::read(conf), "callsign = N0CAL\n");
}

TEST(PrefsWindow, RestartBarOnlyForWhatNeedsARestart) {
    TempDir dir;
    const std::string conf = dir.write("relvane.conf", "callsign = N0CAL\n");
    rlv_config cfg;
    // Defaults go in first, so keys the file leaves out, such as the volume, still have a value.
    config_defaults(&cfg);
    config_load(&cfg, conf.c_str());
    rlv_app *core = app_new(&cfg);
    ASSERT_TRUE(core);
    {
        // The inner block destroys the window, then the station, before app_free releases the core
        // that the station was given.
        Station station(core);
        MainWindow window(&station);
        window.setConfigPath(QString::fromStdString(conf));
        window.watchConfigFile();
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        auto *banner = window.findChild<QWidget *>("restartBanner");
        ASSERT_TRUE(banner);
        int opened = 0;

        whenDialogOpens(
            [](PreferencesDialog *d) {
                d->findChild<QSpinBox *>("output_volume_pct")->setValue(35);
            },
            &opened);
        QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);
        ASSERT_EQ(opened, 1);
        EXPECT_EQ(core->output_volume_pct, 35);
        // Proving that nothing happens takes a fixed wait with the event loop running; the OK
        // above has just changed the watched file.
        QTest::qWait(500); // time for the file watcher to speak up, were it to
        EXPECT_TRUE(banner->isHidden()) << "a volume change raised the restart bar";

        whenDialogOpens(
            [](PreferencesDialog *d) { d->findChild<QLineEdit *>("callsign")->setText("PA3XYZ"); },
            &opened);
        QTest::mouseClick(window.findChild<QToolButton *>("prefsButton"), Qt::LeftButton);
        ASSERT_EQ(opened, 2);
        EXPECT_FALSE(banner->isHidden());
        // The callsign is replaced on its existing line, while the volume, which had no line, was
        // appended under the marker by the first OK. The second OK keeps that 35.
        EXPECT_EQ(TempDir::read(conf), "callsign = PA3XYZ\n\n# --- added by Relvane ---\n"
                                       "output_volume_pct = 35\n");

        // Edits from outside still raise it after the dialog closed.
        banner->hide();
        // Written straight to disk, past the dialog, so only the file watcher can bring the bar
        // back.
        dir.write("relvane.conf", "callsign = PA3XYZ\nport = 5301\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return !banner->isHidden(); }, 3000));
    }
    app_free(core);
}

TEST(PrefsWindow, ScreenshotModeAddsThePreferencesPage) {
    const struct {
        const char *value; // nullptr: unset
        bool prefsPicture;
    } cases[] = {{nullptr, false}, {"tab", false}, {"0", true}, {"0x2", true}};
    // Holds the picture from "0" across the loop, so the one from "0x2" can be compared with it.
    // The hex form counts as a number, while "tab" gives no picture.
    QImage first;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value ? c.value : "unset");
        TempDir dir;
        const std::string conf = dir.write("relvane.conf", "callsign = N0CAL\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, config and state all point into the temporary directory, so the child process
        // stays off the user's own settings.
        env.insert("HOME", QString::fromStdString(dir.path()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(dir.file("config")));
        env.insert("XDG_STATE_HOME", QString::fromStdString(dir.file("state")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("RLV_WINDOW_ONLY", "1");
        env.insert("RELVANE_CONF", QString::fromStdString(conf));
        const std::string shot = dir.file("shot.png");
        env.insert("RLV_SCREENSHOT", QString::fromStdString(shot));
        // The environment is copied from this process, so an inherited value would spoil the unset
        // case.
        env.remove("RLV_SCREENSHOT_PREFS");
        if (c.value) env.insert("RLV_SCREENSHOT_PREFS", c.value);
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(RLV_RELVANE_BIN), {});
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
        EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
        // The preferences picture sits beside the main one, with "-prefs" before the extension. A
        // missing file loads as a null image, which is how its absence is detected.
        const QImage prefs(QString::fromStdString(dir.file("shot-prefs.png")));
        EXPECT_EQ(!prefs.isNull(), c.prefsPicture);
        if (prefs.isNull()) continue;
        EXPECT_GE(prefs.width(), 700);
        EXPECT_GE(prefs.height(), 600);
        if (first.isNull())
            first = prefs;
        else
            EXPECT_NE(prefs, first) << "page 2 looks like page 0";
    }
}

} // namespace
