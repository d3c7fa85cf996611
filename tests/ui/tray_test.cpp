// The tray icon against a core logged in to the reflector simulator on
// 127.0.0.1, on a private session bus whose stand-in tray exports Qt's icon
// the way a desktop panel sees it: badge, tooltip and the menu clicked over
// D-Bus.
#include "core/app.h"
#include "core/app_audio.h"
#include "core/app_link.h"
#include "link/link.h"
#include "shell/core_loop.h"
#include "shell/station.h"
#include "tests/link/sim_harness.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/tray_desktop.h"
#include "theme/omarchy_theme.h"
#include "ui/app_icon.h"
#include "ui/main_window.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

extern StandInTray *g_tray;
extern QString g_home;

namespace {

QColor badgeColour(const QIcon &icon) {
    return icon.pixmap(64, 64).toImage().pixelColor(48, 48);
}

// A loopback port with nothing listening on it.
int closedPort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

struct Tray : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(g_tray, nullptr);
        ASSERT_EQ(sim_make_pki(simPki.path(), {"N0CAL"}), 0);
        for (const char *ext : {".crt", ".key"})
            clientPki.write(std::string("N0CAL") + ext,
                            TempDir::read(simPki.file(std::string("N0CAL") + ext)));
        sim = std::make_unique<Sim>(simPki.path());
        ASSERT_GT(sim->port, 0);
    }

    // A client for `port` with sound on the private sound server, and its tray.
    void makeClient(int port, bool withTray = true) {
        client = std::make_unique<Client>(clientPki.path(), port);
        ASSERT_NE(client->core, nullptr);
        ASSERT_EQ(audio_open_output(client->core), 0);
        ASSERT_EQ(audio_open_input(client->core), 0);
        station = std::make_unique<Station>(client->core);
        if (!withTray) return;
        tray = std::make_unique<TrayIcon>(station.get());
        ASSERT_TRUE(tray->hasTray());
        waitForPanel();
    }
    // The panel learns of a new icon over the bus, a moment later.
    void waitForPanel() {
        ASSERT_NE(
            g_tray->waitFor("item", "", items, 5000, [] { QCoreApplication::processEvents(); }),
            "");
        items = g_tray->count("item");
    }
    void TearDown() override {
        tray.reset();
        station.reset();
        if (client) {
            audio_close_input(client->core);
            audio_close_output(client->core);
        }
    }

    // Service passes while the event loop runs; the tray follows the
    // station's reports.
    bool run(const std::function<bool()> &done, int timeoutMs = 8000) {
        return pumpUntil(done, timeoutMs, [this] { station->loop()->serviceOnce(); });
    }
    bool connectAndWait() {
        client->connect();
        return run([this] { return app_link_state(client->core) == LINK_CONNECTED; });
    }
    // Clicks a menu entry the way a panel does, over D-Bus.
    void click(const std::string &label) {
        const int before = g_tray->count("clicked") + g_tray->count("error");
        g_tray->command("click " + label);
        ASSERT_TRUE(pumpUntil(
            [&] { return g_tray->count("clicked") + g_tray->count("error") > before; }, 5000));
        ASSERT_EQ(g_tray->count("error"), 0) << g_tray->waitFor("error", "", 0, 0, [] {});
    }
    // The tooltip as the panel reads it.
    std::string panelTooltip() {
        const int before = g_tray->count("tooltip");
        g_tray->command("tooltip");
        return g_tray->waitFor("tooltip", "", before, 5000,
                               [] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
    }

    TempDir simPki, clientPki;
    std::unique_ptr<Sim> sim;
    std::unique_ptr<Client> client;
    std::unique_ptr<Station> station;
    std::unique_ptr<TrayIcon> tray;
    int items = 0;
};

TEST_F(Tray, BadgeAndTooltipFollowTheLinkAndTheMenuKeysAndUnkeys) {
    makeClient(sim->port);
    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    QSystemTrayIcon *icon = tray->systemTrayIcon();
    ASSERT_NE(icon, nullptr);
    // Named from the start; the station's state follows with its first report.
    EXPECT_TRUE(icon->toolTip().startsWith("Relvane")) << icon->toolTip().toStdString();

    // The badge sits on the application icon: away from the badge the
    // pixels are the plain icon's.
    const QImage plain = QIcon(":/icons/app-64.png").pixmap(64, 64).toImage();
    ASSERT_FALSE(plain.isNull()) << "the icon resources are missing";

    struct Phase {
        const char *name;
        std::function<void()> act;
        QColor badge;
        bool checked;
        QString tooltip;
    } phases[] = {
        {"idle", [] {}, theme.darkForeground, false, "Relvane — N0CAL\nDisconnected"},
        {"connected", [&] { ASSERT_TRUE(connectAndWait()); }, theme.green, false,
         "Relvane — N0CAL\nConnected  ·  TG 91"},
        {"keyed from the menu",
         [&] {
             click("Transmit");
             EXPECT_TRUE(run([&] { return sim->count_events("audio", {"N0CAL"}) > 0; }));
         },
         theme.red, true, "TX · TG 91\nRelvane — N0CAL\nConnected  ·  TG 91"},
        {"unkeyed from the menu", [&] { click("Transmit"); }, theme.green, false,
         "Relvane — N0CAL\nConnected  ·  TG 91"},
    };
    for (const Phase &p : phases) {
        SCOPED_TRACE(p.name);
        p.act();
        ASSERT_TRUE(run([&] { return badgeColour(icon->icon()) == p.badge; }, 3000))
            << "badge " << badgeColour(icon->icon()).name().toStdString();
        const QImage shown = icon->icon().pixmap(64, 64).toImage();
        EXPECT_EQ(shown.pixelColor(47, 32), theme.background) << "no ring around the dot";
        EXPECT_EQ(shown.pixelColor(12, 12), plain.pixelColor(12, 12));
        EXPECT_EQ(shown.pixelColor(32, 20), plain.pixelColor(32, 20));
        EXPECT_EQ(tray->transmitAction()->isChecked(), p.checked);
        EXPECT_EQ(icon->toolTip(), p.tooltip);
        const std::string seen = panelTooltip();
        EXPECT_NE(seen.find(p.tooltip.section('\n', 1, 1).toStdString()), std::string::npos)
            << seen;
    }
    // The keyed phase really transmitted on TG 91 and the unkeying ended it.
    EXPECT_NE(sim->wait_event("audio", {"\"call\":\"N0CAL\"", "\"tg\":91"}), "");
    EXPECT_NE(sim->wait_event("udp_end_of_over", {"\"call\":\"N0CAL\""}), "");
    EXPECT_EQ(client->core->transmitting.load(), 0);
}

TEST_F(Tray, DisconnectAndConnectDriveTheLink) {
    struct Case {
        const char *name;
        bool reachable;
        int stateBefore;
    } cases[] = {
        {"logged in", true, LINK_CONNECTED},
        {"waiting to retry", false, LINK_WAITING},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeClient(c.reachable ? sim->port : closedPort());
        client->connect();
        ASSERT_TRUE(run([&] { return app_link_state(client->core) == c.stateBefore; }));
        EXPECT_EQ(tray->connectionAction()->text(), "Disconnect");
        if (!c.reachable) {
            // Transmit is refused without a link; the check mark that the
            // click set does not stay.
            click("Transmit");
            EXPECT_TRUE(run([&] { return !tray->transmitAction()->isChecked(); }, 1000));
            EXPECT_EQ(client->core->transmitting.load(), 0);
            ASSERT_TRUE(run([&] { return app_link_state(client->core) == LINK_WAITING; }));
        }

        click("Disconnect");
        EXPECT_EQ(app_link_state(client->core), LINK_IDLE);
        EXPECT_STREQ(link_state_text(client->core->link), "disconnected by you");
        // Stopped for good: no retry comes, even after the first retry delay.
        run([] { return false; }, (link_retry_delay_s(0) + 1) * 1000);
        EXPECT_EQ(app_link_state(client->core), LINK_IDLE);
        EXPECT_EQ(tray->connectionAction()->text(), "Connect");
        EXPECT_NE(tray->systemTrayIcon()->toolTip().indexOf("\nDisconnected"), -1)
            << tray->systemTrayIcon()->toolTip().toStdString();
        const int menus = g_tray->count("menu");
        g_tray->command("menu");
        EXPECT_NE(g_tray->waitFor("menu", "\"Transmit\", \"Connect\"", menus, 3000,
                                  [] { QCoreApplication::processEvents(); }),
                  "")
            << "the panel's menu still offers Disconnect";

        if (c.reachable) {
            const int logins = sim->count_events("login", {"\"call\":\"N0CAL\""});
            click("Connect");
            ASSERT_TRUE(run([&] { return app_link_state(client->core) == LINK_CONNECTED; }));
            EXPECT_EQ(sim->count_events("login", {"\"call\":\"N0CAL\""}), logins + 1);
            EXPECT_EQ(tray->connectionAction()->text(), "Disconnect");
        }
        tray.reset();
        station.reset();
        audio_close_input(client->core);
        audio_close_output(client->core);
        client.reset();
    }
}

TEST_F(Tray, ShowAndQuitComeFromTheMenuAndTheIcon) {
    makeClient(sim->port);
    QSignalSpy show(tray.get(), &TrayIcon::showWindowRequested);
    QSignalSpy quit(tray.get(), &TrayIcon::quitRequested);
    click("Show Relvane");
    EXPECT_TRUE(pumpUntil([&] { return show.count() == 1; }, 2000));
    g_tray->command("activate");
    EXPECT_TRUE(pumpUntil([&] { return show.count() == 2; }, 2000)) << "a click on the icon";
    EXPECT_EQ(quit.count(), 0);
    click("Quit");
    EXPECT_TRUE(pumpUntil([&] { return quit.count() == 1; }, 2000));
    EXPECT_EQ(show.count(), 2);
}

TEST_F(Tray, ThemeChangeRedrawsTheBadgeAtOnce) {
    makeClient(sim->port);
    ASSERT_TRUE(connectAndWait());
    QSystemTrayIcon *icon = tray->systemTrayIcon();
    ASSERT_EQ(badgeColour(icon->icon()), OmarchyTheme::instance()->record().green);

    TempDir theme;
    theme.write("colors.toml", "background = \"#fafafa\"\ngreen = \"#00c853\"\n");
    qputenv("RLV_OMARCHY_THEME_DIR", QByteArray::fromStdString(theme.path()));
    OmarchyTheme::instance()->reload();
    // No model tick in between: the theme's signal alone redraws.
    QCoreApplication::processEvents();
    EXPECT_EQ(badgeColour(icon->icon()), QColor("#00c853"));
    EXPECT_EQ(icon->icon().pixmap(64, 64).toImage().pixelColor(47, 32), QColor("#fafafa"));

    qunsetenv("RLV_OMARCHY_THEME_DIR");
    OmarchyTheme::instance()->reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(badgeColour(icon->icon()), ThemeRecord().green);
}

TEST_F(Tray, ClosingTheWindowHidesItAndTellsOncePerSettings) {
    makeClient(sim->port, false);
    MainWindow window(station.get());
    ASSERT_NE(window.trayIcon(), nullptr);
    ASSERT_TRUE(window.trayIcon()->hasTray());
    waitForPanel();
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed()) << "the tray keeps the program";
    const int before = g_tray->count("notify");

    // The settings decide, not the run: told in an earlier run, nothing is
    // said; with fresh settings, the first close tells and the next does not.
    struct Close {
        const char *name;
        bool resetSettings;
        int messages;
    } closes[] = {
        {"told in an earlier run", false, 0},
        {"fresh settings", true, 1},
        {"second close", false, 1},
    };
    QSettings().setValue("window/toldAboutTray", true);
    for (const Close &c : closes) {
        SCOPED_TRACE(c.name);
        if (c.resetSettings) QSettings().remove("window/toldAboutTray");
        window.show();
        EXPECT_FALSE(window.close()) << "the close must be ignored";
        EXPECT_TRUE(window.isHidden());
        pumpUntil([] { return false; }, 500);
        EXPECT_EQ(g_tray->count("notify"), before + c.messages);
        EXPECT_TRUE(QSettings().value("window/toldAboutTray").toBool());
    }
    const std::string told = g_tray->waitFor("notify", "", before, 0, [] {});
    EXPECT_NE(told.find("\"summary\": \"Relvane is still running\""), std::string::npos) << told;
    EXPECT_NE(told.find("and the push-to-talk shortcut keeps working. Quit from the tray icon."),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("\"timeout\": 6000"), std::string::npos) << told;

    // A click on the icon brings the window back.
    g_tray->command("activate");
    EXPECT_TRUE(pumpUntil([&] { return window.isVisible(); }, 3000));

    // Quit in the tray ends the event loop, and then closing really closes.
    QTimer::singleShot(0, [] { g_tray->command("click Quit"); });
    QTimer::singleShot(10000, [] { QCoreApplication::exit(99); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(g_tray->count("error"), 0) << g_tray->waitFor("error", "", 0, 0, [] {});
    EXPECT_TRUE(window.close());
    EXPECT_FALSE(window.isVisible());
}

} // namespace
