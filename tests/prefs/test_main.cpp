// Test entry point: a QApplication on the offscreen platform with HOME and
// the configuration and state directories moved into a temporary directory,
// so no test touches the real user's files.
#include "tests/support/private_home.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QTemporaryDir home;
    use_private_home(home.path());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("relvane-prefs-test"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
