// Test entry point: a QApplication on the offscreen platform with HOME and
// the XDG directories inside a temporary directory, and a private session
// bus of its own when the test command did not provide one.
#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    for (const char *var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
        qputenv(var, (home.path() + QLatin1Char('/') + QLatin1String(var)).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", (home.path() + QStringLiteral("/no-system-data")).toLocal8Bit());
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    qunsetenv("RLV_SCREENSHOT");

    qint64 busPid = 0;
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--fork"),
                      QStringLiteral("--print-address=1"), QStringLiteral("--print-pid=1")});
        daemon.waitForFinished(10000);
        const QStringList out = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n');
        if (out.size() >= 2) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", out[0].trimmed().toUtf8());
            busPid = out[1].trimmed().toLongLong();
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("relvane-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("ptt-tests"));
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (busPid > 0) kill((pid_t)busPid, SIGTERM);
    return rc;
}
