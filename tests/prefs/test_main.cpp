// Test entry point: a QApplication on the offscreen platform with HOME and
// the configuration and state directories moved into a temporary directory,
// so no test touches the real user's files.
#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (home.path() + QStringLiteral("/cache")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    qputenv("XDG_STATE_HOME", (home.path() + QStringLiteral("/state")).toLocal8Bit());
    qunsetenv("RLV_OMARCHY_THEME_DIR");
    qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("relvane-prefs-test"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
