// A desktop without a system tray: the tray object holds no icon, every
// operation does nothing, and closing the window is a real close.
#include "core/app.h"
#include "core/app_tx.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/tray_desktop.h"
#include "ui/tray_icon.h"

#include <QSettings>
#include <QSystemTrayIcon>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

TEST(NoTray, TrayObjectExistsWithoutIconAndNeverHidesTheWindow) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    rlv_config cfg;
    config_defaults(&cfg);
    rlv_app *core = app_new(&cfg);
    ASSERT_NE(core, nullptr);
    QSettings().remove("window/toldAboutTray");
    {
        TrayIcon tray(core);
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

} // namespace
