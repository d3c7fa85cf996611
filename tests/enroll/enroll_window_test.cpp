// The main window of a station without a certificate, driven like a user
// drives it, against the reflector simulator on 127.0.0.1: the offer, the
// click, the wait for the sysop shown as a wait (banner and connection bar),
// the certificate's state in the connection bar's tooltip, and the login
// that follows the sysop's `sign` without another click.
#include "core/app.h"
#include "core/app_link.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/link/sim_harness.h"
#include "tests/link/test_support.h"
#include "ui/enroll_banner.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class EnrollWindow : public ::testing::Test {
  protected:
    TempDir simPki, dir;
    std::unique_ptr<Sim> sim;
    rlv_config cfg{};
    rlv_app *core = nullptr;
    CoreLoop *loop = nullptr;
    MainWindow *window = nullptr;
    Station *station = nullptr;

    void start(const std::string &email) {
        ASSERT_EQ(sim_make_pki(simPki.path(), {}), 0);
        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
        const std::string conf = dir.write(
            "relvane.conf", "callsign = N0WIN\nemail = " + email +
                                "\nreflector = 127.0.0.1\nport = " + std::to_string(sim->port) +
                                "\npki_dir = " + dir.path() +
                                "/pki\nswitchable = 9, 91\nctl_fifo =\nstatus_file =\n");
        config_defaults(&cfg);
        ASSERT_EQ(config_load(&cfg, conf.c_str()), 0);
        core = app_new(&cfg);
        ASSERT_NE(core, nullptr);
        station = new Station(core);
        loop = station->loop();
        window = new MainWindow(station);
        window->setConfigPath(QString::fromStdString(conf));
        window->resize(1100, 640);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        banner()->job()->setAskAgainMs(300);
        app_link_connect(core);
        loop->serviceOnce();
    }
    void TearDown() override {
        if (core) {
            app_link_free(core);
            station->shutdown();
        }
        delete window;
        if (core) app_free(core);
        delete station;
    }
    EnrollBanner *banner() const { return window->findChild<EnrollBanner *>(); }
    QString bannerText() const { return window->findChild<QLabel *>("enrollText")->text(); }
    QPushButton *bannerButton() const { return window->findChild<QPushButton *>("enrollButton"); }
    QLabel *barText() const { return window->findChild<QLabel *>("linkError"); }
    QLabel *server() const { return window->findChild<QLabel *>("server"); }
};

TEST_F(EnrollWindow, OfferWaitAndLoginAfterTheSysopSigned) {
    start("n0win@example.org");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return banner()->isVisible() && bannerButton()->isVisible(); }, 10000))
        << link_state_text(core->link);
    EXPECT_EQ(bannerButton()->text(), "Request a certificate");
    // The certificate's state is read off the window's thread and follows.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server()->toolTip() == "No certificate"; }, 3000))
        << server()->toolTip().toStdString();

    QTest::mouseClick(bannerButton(), Qt::LeftButton);
    const QString waiting = "Waiting for the sysop of 127.0.0.1 to approve N0WIN";
    ASSERT_TRUE(QTest::qWaitFor([&] { return bannerText() == waiting; }, 10000))
        << bannerText().toStdString();
    // Neither the banner nor the connection bar calls the wait a failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return barText()->text() == waiting; }, 2000))
        << barText()->text().toStdString();
    EXPECT_EQ(barText()->property("tone").toString(), "ok");
    EXPECT_EQ(banner()->property("tone").toString(), "ok");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return server()->toolTip().startsWith(
                "Certificate request waiting for the sysop of 127.0.0.1 since ");
        },
        3000))
        << server()->toolTip().toStdString();
    // Still a wait after the link has failed again for want of the
    // certificate, and after the job asked once more.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sim->count_events("csr_pending", {"\"new\":false"}) > 0; }, 10000));
    QTest::qWait(300);
    EXPECT_EQ(barText()->property("tone").toString(), "ok");
    EXPECT_EQ(bannerText(), waiting);

    sim->cmd("sign N0WIN");
    ASSERT_TRUE(QTest::qWaitFor([&] { return link_is_up(core->link); }, 10000))
        << link_state_text(core->link) << "\n"
        << bannerText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return server()->toolTip().startsWith("Certificate valid until "); }, 3000))
        << server()->toolTip().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return banner()->isHidden(); }, 3000));
    EXPECT_NE(sim->wait_event("login", {"N0WIN"}, 100), "");
}

TEST_F(EnrollWindow, MissingEmailOffersTheSettings) {
    start("");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return banner()->isVisible() && bannerButton()->isVisible(); }, 10000));
    QTest::mouseClick(bannerButton(), Qt::LeftButton);
    EXPECT_TRUE(bannerText().contains("'email'")) << bannerText().toStdString();
    EXPECT_EQ(bannerButton()->text(), "Edit configuration…");
    EXPECT_EQ(sim->count_events("connect"), 0);
}

} // namespace
