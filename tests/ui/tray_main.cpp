// Entry point of the tray tests. Before the application exists: a private
// session bus with (RLV_TRAY_WATCHER 1) or without the stand-in tray, the X
// display instead of the offscreen platform (Qt offers no tray there), and a
// temporary home so that settings never touch the real user's.
#include "tests/audio/sound_server.h"
#include "tests/ui/tray_desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

StandInTray *g_tray = nullptr;
QString g_home;

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "the tray tests need an X display (DISPLAY); run them through the test "
                        "script, which starts Xvfb\n");
        return 1;
    }
    // A display started just before may not take connections yet.
    const QByteArray display = qgetenv("DISPLAY");
    if (display.startsWith(':')) {
        const QString socket = QStringLiteral("/tmp/.X11-unix/X%1")
                                   .arg(QString::fromLatin1(display.mid(1)).section('.', 0, 0));
        for (int i = 0; i < 100 && !QFileInfo::exists(socket); ++i)
            usleep(100 * 1000);
    }
    QTemporaryDir home;
    g_home = home.path();
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + "/cache").toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home.path() + "/state").toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    for (const char *name : {"XDG_CURRENT_DESKTOP", "QT_QPA_PLATFORMTHEME", "DESKTOP_SESSION",
                             "RLV_OMARCHY_THEME_DIR", "HYPRLAND_INSTANCE_SIGNATURE"})
        qunsetenv(name);

    // Sound on a private server (the clients and the relvane processes the
    // tests start use it).
    SoundServer sound;
    if (!sound.up()) {
        fprintf(stderr, "the private PulseAudio did not come up\n");
        return 1;
    }
    PrivateBus bus;
    if (!bus.ok()) {
        fprintf(stderr, "could not start a private dbus-daemon\n");
        return 1;
    }
    std::unique_ptr<StandInTray> tray;
    if (RLV_TRAY_WATCHER) {
        tray = std::make_unique<StandInTray>((home.path() + "/tray-events.jsonl").toStdString());
        if (!tray->ok()) {
            fprintf(stderr, "the stand-in tray did not come up\n");
            return 1;
        }
        g_tray = tray.get();
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Relvane"));
    const int rc = RUN_ALL_TESTS();
    g_tray = nullptr;
    return rc;
}
