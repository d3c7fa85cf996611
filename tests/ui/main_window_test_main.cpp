// Entry point of the main window's test programs: HOME, the settings and the
// cache moved into a temporary directory so no test touches the real user's
// files, the window's log sink installed as at start-up, and a QApplication
// on the platform the environment names (offscreen unless set).
#include "base/log.h"
#include "shell/gui_log.h"
#include "tests/support/private_home.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    QTemporaryDir home;
    use_private_home(home.path());
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Relvane"));
    QCoreApplication::setApplicationName(QStringLiteral("Relvane"));
    log_install_sink(gui_log_sink, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    log_remove_sink();
    return rc;
}
