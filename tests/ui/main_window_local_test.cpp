// The main window without a reflector core (window-only mode): the
// configuration-file watcher and the restart offer, the log pane's
// scrolling, the stored geometry, and closing the window ending the program.
#include "base/log.h"
#include "tests/support/temp_dir.h"
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

QAction *actionNamed(QWidget *window, const QString &text) {
    for (QAction *a : window->actions())
        if (a->text() == text) return a;
    return nullptr;
}

// Replaces the file the way most editors save: a new file renamed over it.
void replaceFile(const std::string &path, const std::string &content) {
    const std::string tmp = path + ".new";
    std::ofstream(tmp, std::ios::binary) << content;
    ASSERT_EQ(rename(tmp.c_str(), path.c_str()), 0);
}

// Text of the first line visible at the top of the log pane.
QString topLine(QPlainTextEdit *view) {
    const QTextCursor c = view->cursorForPosition(QPoint(4, 4));
    return c.block().text();
}

} // namespace

TEST(MainWindowLocal, ConfigurationChangesOfferARestartEveryTime) {
    TempDir dir;
    const std::string conf = dir.write("relvane.conf", "callsign = N0CAL\n");
    MainWindow window(nullptr);
    window.setConfigPath(QString::fromStdString(conf));
    window.watchConfigFile();
    window.show();
    auto *banner = window.findChild<QWidget *>(QStringLiteral("restartBanner"));
    auto *later = window.findChild<QPushButton *>(QStringLiteral("restartLater"));
    auto *restart = window.findChild<QPushButton *>(QStringLiteral("restartNow"));
    ASSERT_TRUE(banner && later && restart);
    EXPECT_FALSE(banner->isVisible());

    // Editors that replace the file, and one that writes in place: the bar
    // comes back after every save, not only after the first one.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        if (round == 2)
            std::ofstream(conf, std::ios::app) << "port = 5301\n";
        else
            replaceFile(conf, "callsign = N0CAL\nport = " + std::to_string(5300 + round) + "\n");
        EXPECT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 3000));
        QTest::mouseClick(later, Qt::LeftButton);
        EXPECT_FALSE(banner->isVisible());
    }

    // "Restart now" asks start-up for the relaunch, once.
    QSignalSpy restartSpy(&window, &MainWindow::restartRequested);
    replaceFile(conf, "callsign = N0CAL\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return banner->isVisible(); }, 3000));
    QTest::mouseClick(restart, Qt::LeftButton);
    EXPECT_EQ(restartSpy.count(), 1);
}

TEST(MainWindowLocal, ScrolledUpLogStaysWhereTheReaderIs) {
    MainWindow window(nullptr);
    window.resize(700, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAction *showLog = actionNamed(&window, QStringLiteral("Show log"));
    auto *view = window.findChild<QPlainTextEdit *>(QStringLiteral("logView"));
    ASSERT_TRUE(showLog && view);
    for (int i = 0; i < 300; ++i)
        log_info("scroll test line %d", i);
    showLog->trigger();
    ASSERT_TRUE(view->isVisible());
    QScrollBar *bar = view->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "the pane should hold more lines than it shows";
    EXPECT_EQ(bar->value(), bar->maximum()) << "a freshly shown pane shows the newest lines";

    // Scrolled up: new lines arrive (also lines that push the oldest out of
    // the 500 kept), the same line stays at the top.
    bar->setValue(bar->maximum() / 2);
    const QString before = topLine(view);
    ASSERT_FALSE(before.isEmpty());
    for (int i = 0; i < 260; ++i)
        log_info("late line %d", i);
    QTest::qWait(250); // two model ticks
    EXPECT_EQ(topLine(view), before);
    EXPECT_LT(bar->value(), bar->maximum() - 4);

    // Within four lines of the bottom it follows the newest line.
    bar->setValue(bar->maximum() - 3);
    log_info("newest line");
    QTest::qWait(250);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(view->toPlainText().endsWith(QStringLiteral("newest line")));
}

TEST(MainWindowLocal, GeometryComesBackAtTheNextStart) {
    QSettings().remove(QStringLiteral("window/geometry"));
    {
        MainWindow window(nullptr);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.resize(731, 497);
        QTest::qWait(50);
    }
    MainWindow again(nullptr);
    EXPECT_EQ(again.size(), QSize(731, 497));
}

TEST(MainWindowLocal, ClosingTheWindowEndsTheProgram) {
    // No tray icon: closing the last window returns from the event loop, and
    // start-up's shutdown runs from there.
    auto *window = new MainWindow(nullptr);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTimer::singleShot(100, window, [window]() { window->close(); });
    bool timedOut = false;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, [&timedOut]() {
        timedOut = true;
        QCoreApplication::exit(7);
    });
    guard.start(5000);
    const int status = QCoreApplication::exec();
    guard.stop();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(status, 0);
    delete window;
}
