// The window's way onto the air, driven with QTest: the real core, its
// CoreLoop and the enrolment banner against the reflector simulator on
// 127.0.0.1. No certificate: the link fails and the banner offers the
// request; the click files it, the wait shows as a wait and is asked about
// again by itself; after the sysop's `sign` the link logs in on its own.
#include "core/app.h"
#include "core/app_link.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"
#include "ui/enroll_banner.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct Station {
    explicit Station(int port, const std::string &pki, const char *email) {
        config_defaults(&cfg);
        snprintf(cfg.callsign, sizeof cfg.callsign, "N0WIN");
        snprintf(cfg.email, sizeof cfg.email, "%s", email);
        snprintf(cfg.reflector, sizeof cfg.reflector, "127.0.0.1");
        cfg.port = port;
        snprintf(cfg.pki_dir, sizeof cfg.pki_dir, "%s", pki.c_str());
        cfg.status_file[0] = '\0';
        core = app_new(&cfg);
        station = new ::Station(core);
        loop = station->loop();
        banner = new EnrollBanner(station);
        banner->job()->setAskAgainMs(300);
        banner->show();
        app_link_connect(core);
        loop->serviceOnce();
    }
    ~Station() {
        delete banner;
        app_link_free(core);
        station->shutdown();
        app_free(core);
        delete station;
    }
    QString text() const { return banner->findChild<QLabel *>("enrollText")->text(); }
    QPushButton *button() const { return banner->findChild<QPushButton *>("enrollButton"); }
    bool waitText(const QString &part, int ms = 10000) {
        return QTest::qWaitFor(
            [&] {
                banner->refresh();
                return banner->isVisible() && text().contains(part);
            },
            ms);
    }
    rlv_config cfg;
    rlv_app *core = nullptr;
    ::Station *station = nullptr;
    CoreLoop *loop = nullptr;
    EnrollBanner *banner = nullptr;
};

struct EnrollBannerTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(sim_make_pki(simdir.path(), {}), 0);
        sim = std::make_unique<Sim>(simdir.path());
        ASSERT_GT(sim->port, 0);
    }
    TempDir simdir, home;
    std::unique_ptr<Sim> sim;
};

TEST_F(EnrollBannerTest, RequestWaitForTheSysopAndLogInByItself) {
    Station st(sim->port, home.path() + "/pki", "n0win@example.org");
    ASSERT_TRUE(st.waitText("no certificate for N0WIN")) << st.text().toStdString();
    EXPECT_EQ(st.button()->text(), "Request a certificate");
    EXPECT_EQ(st.banner->property("tone").toString(), "warn");
    // The certificate's state is read off the window's thread and follows.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return st.banner->certificateText() == "No certificate"; }, 3000))
        << st.banner->certificateText().toStdString();

    QTest::mouseClick(st.button(), Qt::LeftButton);
    ASSERT_TRUE(st.waitText("Waiting for the sysop of 127.0.0.1 to approve N0WIN"))
        << st.text().toStdString();
    // A wait, not a failure.
    EXPECT_EQ(st.banner->property("tone").toString(), "ok");
    EXPECT_FALSE(st.button()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return st.banner->certificateText().startsWith(
                "Certificate request waiting for the sysop of 127.0.0.1 since ");
        },
        3000))
        << st.banner->certificateText().toStdString();
    // Asked again by itself, without a click.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim->count_events("csr_pending", {"\"new\":false"}) > 0; }, 10000));
    EXPECT_NE(st.banner->property("tone").toString(), "error");

    QSignalSpy stored(st.banner->job(), &EnrollJob::certificateStored);
    sim->cmd("sign N0WIN");
    ASSERT_TRUE(QTest::qWaitFor([&] { return stored.count() == 1; }, 10000));
    // Connecting at once, not at the link's next retry.
    EXPECT_NE(link_state(st.core->link), LINK_WAITING) << link_state_text(st.core->link);
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_is_up(st.core->link); }, 15000))
        << st.text().toStdString() << " / " << link_state_text(st.core->link);
    EXPECT_NE(sim->wait_event("login", {"N0WIN"}, 100), "");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return st.banner->certificateText().startsWith("Certificate valid until "); }, 3000))
        << st.banner->certificateText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return st.banner->isHidden(); }, 5000));
}

TEST_F(EnrollBannerTest, MissingEmailSendsTheUserToThePreferences) {
    Station st(sim->port, home.path() + "/pki", "");
    ASSERT_TRUE(st.waitText("no certificate for N0WIN")) << st.text().toStdString();
    QSignalSpy prefs(st.banner, &EnrollBanner::preferencesRequested);
    QTest::mouseClick(st.button(), Qt::LeftButton);
    EXPECT_TRUE(st.text().contains("'email'")) << st.text().toStdString();
    EXPECT_EQ(st.button()->text(), "Preferences…");
    QTest::mouseClick(st.button(), Qt::LeftButton);
    EXPECT_EQ(prefs.count(), 1);
    QTest::qWait(300);
    EXPECT_EQ(sim->count_events("csr"), 0);
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
