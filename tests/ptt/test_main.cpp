// Test entry point: a QApplication on the offscreen platform with HOME and
// the XDG directories inside a temporary directory, and a session bus of
// this process's own: test programs run side by side, and each starts a
// stand-in portal that must own the portal's bus name alone. The bus listens
// on a fixed socket so a test can stop it and start it again.
#include "tests/ptt/ptt_support.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <sys/prctl.h>

namespace {
QString g_busAddress;
std::unique_ptr<QProcess> g_bus;
} // namespace

bool startSessionBus() {
    if (g_bus) return true;
    const QString socket = g_busAddress.section(QLatin1Char('='), 1);
    QFile::remove(socket);
    g_bus = std::make_unique<QProcess>();
    // The bus goes with this process, however it ends.
    g_bus->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    g_bus->start(QStringLiteral("dbus-daemon"),
                 {QStringLiteral("--session"), QStringLiteral("--nofork"),
                  QStringLiteral("--address=") + g_busAddress,
                  QStringLiteral("--print-address=1")});
    if (!g_bus->waitForStarted(5000) || !g_bus->waitForReadyRead(10000)) {
        g_bus.reset();
        return false;
    }
    // Without the daemon's guid, so that a new daemon on the socket is
    // accepted by clients that remember the address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", g_busAddress.toUtf8());
    return true;
}

void stopSessionBus() {
    if (!g_bus) return;
    g_bus->terminate();
    if (!g_bus->waitForFinished(5000)) {
        g_bus->kill();
        g_bus->waitForFinished(5000);
    }
    g_bus.reset();
}

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(var, (home.path() + QLatin1Char('/') + QLatin1String(var)).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (home.path() + QStringLiteral("/no-system-data")).toLocal8Bit());
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    qunsetenv("RLV_SCREENSHOT");

    g_busAddress = QStringLiteral("unix:path=") + home.path() + QStringLiteral("/bus");
    if (!startSessionBus()) {
        fprintf(stderr, "could not start a private dbus-daemon\n");
        return 1;
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("relvane-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("ptt-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    stopSessionBus();
    return rc;
}
