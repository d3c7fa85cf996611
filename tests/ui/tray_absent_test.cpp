// A desktop without a system tray: the tray object holds no icon, every
// operation does nothing, and closing the window is a real close.
#include "core/app.h"
#include "core/app_tx.h"
#include "shell/station.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/tray_desktop.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QApplication>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(NoTray, TrayObjectExistsWithoutIconAndNeverHidesTheWindow) {
    // The test needs a session without a tray. Where one is available it stops here, before the
    // core is created.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    rlv_config cfg;
    config_defaults(&cfg);
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    // Clearing the key first lets the last check prove that closeToTray() did not write it.
    QSettings().remove("window/toldAboutTray");
    {
        // The scope destroys tray before station, and both before app_free() releases the core
        // that station was built on.
        Station station(core);
        TrayIcon tray(&station);
        EXPECT_FALSE(tray.hasTray());
        EXPECT_EQ(tray.systemTrayIcon(), nullptr);
        EXPECT_EQ(tray.contextMenu(), nullptr);
        tray.refresh();

        QWidget window;
        window.show();
        EXPECT_FALSE(tray.closeToTray(&window, false));
        EXPECT_TRUE(window.isVisible()) << "the close handler must close, not hide";
        EXPECT_FALSE(QSettings().contains("window/toldAboutTray"));
    }
    app_free(core);
}

TEST(NoTray, ClosingTheWindowEndsTheProgram) {
    QSettings().remove("window/toldAboutTray");
    MainWindow window(nullptr);
    EXPECT_FALSE(window.trayIcon()->hasTray());
    EXPECT_TRUE(QApplication::quitOnLastWindowClosed());
    window.show();
    // The zero timer fires once exec() is running. Closing the window earlier would ask a loop to
    // quit that has not started.
    QTimer::singleShot(0, [&] { EXPECT_TRUE(window.close()); });
    // If the close does not end the loop, exit code 99 does after 10 s, so the test fails instead
    // of hanging.
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0) << "closing the last window did not quit";
    EXPECT_FALSE(QSettings().contains("window/toldAboutTray"));
}

} // namespace
