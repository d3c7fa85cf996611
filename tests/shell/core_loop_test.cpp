/*
 * Drives CoreLoop against a fake core, without audio or network, to pin down when passes run and
 * what they leave behind. A test scripts the fake through fake_core(): the descriptors it wants,
 * its next deadline and a hook called during each pass. serviceOnce() then runs a pass, and the
 * test looks at the pass count, signals, timer and notifiers. The fake's state and the captured
 * warnings are global, so the fixture resets both before each test. Queued signals and socket
 * readiness need processEvents() as well.
 */
#include "shell/core_loop.h"
#include "tests/shell/fake_core.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QSocketNotifier>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Global because a Qt message handler is a plain function pointer and cannot carry a fixture
// pointer.
QString g_warnings;
void capture_warnings(QtMsgType, const QMessageLogContext &, const QString &msg) {
    g_warnings += msg + QLatin1Char('\n');
}

class CoreLoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_core() = FakeCore{};
        g_warnings.clear();
        old_handler = qInstallMessageHandler(capture_warnings);
        // attach() hooks the loop into the core's on_change, which the tests call through the core
        // as real changes would.
        loop = new CoreLoop(&core);
        loop->attach();
    }
    void TearDown() override {
        // The loop goes while the core it points to still exists, and before the old message
        // handler returns, so warnings from its destructor are captured too.
        delete loop;
        qInstallMessageHandler(old_handler);
    }
    rlv_app core;
    CoreLoop *loop = nullptr;
    QtMessageHandler old_handler = nullptr;
};

// Both calls made inside pass 1 must return without starting a pass. Together they ask for one
// more, which runs after pass 1 ends: 2 passes in total, never nested, so the depth stays at 1.
TEST_F(CoreLoopTest, ReentrantCallRunsOneMorePassInsteadOfRecursing) {
    int depth = 0, max_depth = 0;
    fake_core().during_pass = [&](rlv_app *) {
        depth++;
        max_depth = std::max(max_depth, depth);
        if (fake_core().passes == 1) {
            loop->serviceOnce();
            loop->serviceOnce();
        }
        depth--;
    };
    loop->serviceOnce();
    EXPECT_EQ(fake_core().passes, 2);
    EXPECT_EQ(max_depth, 1);
}

TEST_F(CoreLoopTest, ChangesCoalesceIntoOneSignalAtTheEndOfThePass) {
    QSignalSpy changed(loop, &CoreLoop::coreChanged);
    fake_core().during_pass = [](rlv_app *c) {
        c->on_change(c->on_change_ctx);
        c->on_change(c->on_change_ctx);
    };
    loop->serviceOnce();
    EXPECT_EQ(changed.count(), 1) << "the pass itself reports, without an event loop turn";
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1);
    fake_core().during_pass = nullptr;
    loop->serviceOnce();
    QCoreApplication::processEvents();
    EXPECT_EQ(changed.count(), 1) << "no change, no signal";

    // A listener that asks for a pass gets it after this one, not inside.
    int passesSeen = -1;
    // Two passes have run, so the next is pass 3. Only that one reports a change: if pass 4 did so
    // too, the listener would ask for yet another pass each time.
    fake_core().during_pass = [](rlv_app *c) {
        if (fake_core().passes == 3) c->on_change(c->on_change_ctx);
    };
    QObject::connect(loop, &CoreLoop::coreChanged, loop, [&] {
        passesSeen = fake_core().passes;
        loop->serviceOnce();
    });
    loop->serviceOnce();
    EXPECT_EQ(passesSeen, 3);
    EXPECT_EQ(fake_core().passes, 4);
}

// The second pass still sees quit_requested set but must not announce it again. The count is read
// after an event loop turn, so that a queued signal has been delivered.
TEST_F(CoreLoopTest, QuitIsPostedOnceAndNoTimerFollows) {
    QSignalSpy quit(loop, &CoreLoop::quitRequested);
    fake_core().during_pass = [](rlv_app *c) { c->quit_requested = 1; };
    loop->serviceOnce();
    loop->serviceOnce();
    QCoreApplication::processEvents();
    EXPECT_EQ(quit.count(), 1);
    EXPECT_FALSE(loop->serviceTimer().isActive());
}

// The core's deadline alone sets the timer (it already asks for 20 ms
// while audio plays), cut to 0..1000 ms.
TEST_F(CoreLoopTest, TimerIntervalRules) {
    // Milliseconds until the fake core's deadline, and the timer interval expected: 5000 is cut to
    // 1000, and a deadline 50 ms in the past gives 0, which still leaves the timer active.
    struct Case {
        int64_t offset;
        int interval;
    } cases[] = {{1000, 1000}, {5000, 1000}, {300, 300}, {20, 20}, {-50, 0}};
    for (const Case &c : cases) {
        fake_core().deadline_offset_ms = c.offset;
        core.transmitting = 1; // no cadence of its own: frames wake the core
        loop->serviceOnce();
        EXPECT_EQ(loop->lastInterval(), c.interval) << c.offset;
        EXPECT_TRUE(loop->serviceTimer().isActive());
    }
}

TEST_F(CoreLoopTest, NotifiersFollowWantedDescriptorsAndArePrunedAfter600Passes) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    fake_core().wanted = {{p[0], POLLIN, 0}};
    loop->serviceOnce();
    EXPECT_TRUE(loop->hasEnabledReadNotifier(p[0]));
    fake_core().wanted.clear();
    loop->serviceOnce();
    EXPECT_FALSE(loop->hasEnabledReadNotifier(p[0])) << "disabled in the next pass";
    EXPECT_EQ(loop->notifierCount(), 1);
    // The descriptor was last wanted in pass 1. Pass 2 disabled its notifier and these 599 bring
    // the count to 601, an age of 600, which is still kept; the single pass after them makes it
    // 601 and the notifier is dropped.
    for (int i = 0; i < 599; i++)
        loop->serviceOnce();
    loop->pruneStaleNotifiers();
    EXPECT_EQ(loop->notifierCount(), 1) << "age 600 is kept";
    loop->serviceOnce();
    loop->pruneStaleNotifiers();
    EXPECT_EQ(loop->notifierCount(), 0);

    // Read and write interest are watched as asked: the sound server's
    // socket is wanted for writing only while a message waits to go out.
    fake_core().wanted = {{p[1], POLLOUT, 0}};
    loop->serviceOnce();
    EXPECT_FALSE(loop->hasEnabledReadNotifier(p[1]));
    EXPECT_TRUE(loop->hasEnabledWriteNotifier(p[1]));
    // The same descriptor changes from writing to reading: the new interest replaces the old one
    // instead of adding to it.
    fake_core().wanted = {{p[1], POLLIN, 0}};
    loop->serviceOnce();
    EXPECT_TRUE(loop->hasEnabledReadNotifier(p[1]));
    EXPECT_FALSE(loop->hasEnabledWriteNotifier(p[1]));
    close(p[0]);
    close(p[1]);
}

TEST_F(CoreLoopTest, BusyLoopWarnsOncePerWindow) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    ASSERT_EQ(write(p[1], "x", 1), 1); // stays readable: a level-triggered runaway
    fake_core().wanted = {{p[0], POLLIN, 0}};
    // The byte is never read, so the descriptor is ready in each pass. 205 passes in quick
    // succession are enough for one warning, and the next 100 stay silent because the window has
    // already had its warning.
    for (int i = 0; i < 205; i++)
        loop->serviceOnce();
    EXPECT_EQ(g_warnings.count(QStringLiteral("possible level-triggered runaway")), 1)
        << qPrintable(g_warnings);
    EXPECT_TRUE(g_warnings.contains(QStringLiteral(" fd=%1 revents=0x1").arg(p[0])));
    for (int i = 0; i < 100; i++)
        loop->serviceOnce();
    EXPECT_EQ(g_warnings.count(QStringLiteral("possible level-triggered runaway")), 1);
    // Lets the current window run out, so that the next 205 passes are counted afresh and warn a
    // second time.
    usleep(110 * 1000);
    for (int i = 0; i < 205; i++)
        loop->serviceOnce();
    EXPECT_EQ(g_warnings.count(QStringLiteral("possible level-triggered runaway")), 2);
    close(p[0]);
    close(p[1]);
}

TEST_F(CoreLoopTest, ReadinessRunsAPass) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    fake_core().wanted = {{p[0], POLLIN, 0}};
    // Empties the pipe, as the notifier is level-triggered and would fire again while data is
    // left. O_NONBLOCK makes the read on an empty pipe fail instead of blocking, which ends the
    // loop.
    fake_core().during_pass = [&](rlv_app *) {
        char buf[8];
        while (read(p[0], buf, sizeof buf) > 0) {
        }
    };
    // This pass arms the notifier; without it the write below would wake nothing.
    loop->serviceOnce();
    const int before = fake_core().passes;
    ASSERT_EQ(write(p[1], "x", 1), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(fake_core().passes, before + 1);
    close(p[0]);
    close(p[1]);
}

TEST_F(CoreLoopTest, DestructorUnhooksTheCore) {
    EXPECT_NE(core.on_change, nullptr);
    delete loop;
    // TearDown deletes the loop again, which is harmless only for a null pointer.
    loop = nullptr;
    EXPECT_EQ(core.on_change, nullptr);
    EXPECT_EQ(core.on_change_ctx, nullptr);
}

} // namespace

int main(int argc, char **argv) {
    // Timers, socket notifiers and processEvents() need an application object, so it is created
    // before any test runs.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
