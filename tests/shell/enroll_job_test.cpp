// EnrollJob against the reflector simulator on 127.0.0.1: the window's
// enrolment runs off the GUI thread, shows the wait for the sysop as a wait,
// asks again by itself and reports the stored certificate.
#include "shell/certificate_reader.h"
#include "shell/enroll_job.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <gtest/gtest.h>

namespace {

struct EnrollJobTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simdir.path(), {}), 0);
        sim = std::make_unique<Sim>(simdir.path());
        ASSERT_GT(sim->port, 0);
        config_defaults(&cfg);
        snprintf(cfg.callsign, sizeof cfg.callsign, "N0JOB");
        snprintf(cfg.email, sizeof cfg.email, "n0job@example.org");
        snprintf(cfg.reflector, sizeof cfg.reflector, "127.0.0.1");
        cfg.port = sim->port;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s/pki", home.path().c_str());
    }
    TempDir simdir, home;
    std::unique_ptr<Sim> sim;
    rlv_config cfg;
};

TEST_F(EnrollJobTest, WaitsAsksAgainAndReportsTheStoredCertificate) {
    EXPECT_EQ(EnrollJob::stateText(cfg), "No certificate");
    EnrollJob job;
    job.setAskAgainMs(300);
    QSignalSpy stored(&job, &EnrollJob::certificateStored);
    QElapsedTimer t;
    t.start();
    job.start(cfg);
    // The GUI thread is not held up while the job connects.
    EXPECT_EQ(job.phase(), EnrollJob::Phase::Asking);
    EXPECT_LT(t.elapsed(), 100);
    EXPECT_EQ(job.phaseText(), "Asking 127.0.0.1 for a certificate for N0JOB …");
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.phase() == EnrollJob::Phase::Waiting; }, 10000));
    EXPECT_EQ(job.phaseText(), "Waiting for the sysop of 127.0.0.1 to approve N0JOB");
    EXPECT_TRUE(EnrollJob::stateText(cfg).startsWith(
        "Certificate request waiting for the sysop of 127.0.0.1 since "))
        << EnrollJob::stateText(cfg).toStdString();
    // It asks again by itself.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim->count_events("csr_pending", {"\"new\":false"}) > 0; }, 10000));
    sim->cmd("sign N0JOB");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.count() == 1; }, 10000));
    EXPECT_EQ(job.phase(), EnrollJob::Phase::Stored);
    EXPECT_TRUE(EnrollJob::stateText(cfg).startsWith("Certificate valid until "))
        << EnrollJob::stateText(cfg).toStdString();
}

// The window's reader works the state out on its own thread and hands the
// words back on the window's, before and after a certificate was stored.
TEST_F(EnrollJobTest, CertificateStateIsReadOffTheWindowThread) {
    CertificateReader reader;
    QStringList seen;
    bool onWindowThread = true;
    std::atomic<bool> offWindowThread{true};
    QObject::connect(&reader, &CertificateReader::stateRead, qApp, [&](const QString &text) {
        seen << text;
        onWindowThread = onWindowThread && QThread::currentThread() == qApp->thread();
    });
    QObject::connect(
        &reader, &CertificateReader::stateRead, &reader,
        [&](const QString &) {
            if (QThread::currentThread() == qApp->thread()) offWindowThread = false;
        },
        Qt::DirectConnection);
    reader.request(cfg);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 1; }, 10000));
    EXPECT_EQ(seen.last(), "No certificate");

    EnrollJob job;
    job.setAskAgainMs(300);
    QSignalSpy stored(&job, &EnrollJob::certificateStored);
    job.start(cfg);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.phase() == EnrollJob::Phase::Waiting; }, 10000));
    sim->cmd("sign N0JOB");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.count() == 1; }, 10000));
    reader.request(cfg);
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() == 2; }, 10000));
    EXPECT_TRUE(seen.last().startsWith("Certificate valid until ")) << seen.last().toStdString();
    EXPECT_TRUE(onWindowThread) << "a receiver on the window's thread was called on another";
    EXPECT_TRUE(offWindowThread) << "the state was read on the window's thread";
}

TEST_F(EnrollJobTest, FailureIsShownAndNotRetriedAndStopCancels) {
    rlv_config bad = cfg;
    bad.email[0] = '\0';
    EnrollJob job;
    job.setAskAgainMs(100);
    job.start(bad);
    ASSERT_TRUE(QTest::qWaitFor([&] { return job.phase() == EnrollJob::Phase::Failed; }, 5000));
    EXPECT_TRUE(job.phaseText().contains("'email'")) << job.phaseText().toStdString();
    QTest::qWait(400);
    EXPECT_EQ(job.phase(), EnrollJob::Phase::Failed);
    EXPECT_EQ(sim->count_events("connect"), 0);

    // A reflector that takes the connection and never answers: stop() ends
    // the job at once and nothing is reported afterwards.
    sim->cmd("set stall pre");
    ASSERT_NE(sim->wait_event("setting", {"stall"}), "");
    job.start(cfg);
    ASSERT_NE(sim->wait_event("stalled", {}, 5000), "");
    QElapsedTimer t;
    t.start();
    job.stop();
    EXPECT_LT(t.elapsed(), 1000);
    QTest::qWait(200);
    EXPECT_EQ(job.phase(), EnrollJob::Phase::Idle);
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
