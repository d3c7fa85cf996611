// The portal backend against the stand-in portal: what each answer of the
// desktop makes of the key (bound, refused, reduced to a bare key, no key),
// which key events count, reassignment, closing the session, and the probe.
// The manager has no core here; its signals are what the window shows.
#include "ptt/portal_backend.h"
#include "ptt/ptt_manager.h"
#include "tests/ptt/ptt_support.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A manager with one portal backend, and everything it reports.
struct Rig {
    PttManager manager{nullptr};
    // Handed to the manager in the constructor. Rig keeps the pointer to drive the backend
    // directly and does not delete it itself.
    PortalBackend *portal = new PortalBackend;
    // Lists rather than last values, so that a test can also notice a report that came twice or
    // came in addition to another.
    QStringList lostWhy, triggers;
    int pressed = 0, released = 0;
    // Losses and triggers are taken from the manager, which adds the backend's id, while key
    // events are taken from the backend itself. The connections capture this, so a Rig must stay
    // where it was built and not be copied.
    Rig() {
        manager.addBackend(portal);
        QObject::connect(&manager, &PttManager::backendLost,
                         [this](const QString &id, const QString &why) {
                             EXPECT_EQ(id, QStringLiteral("portal"));
                             lostWhy << why;
                         });
        QObject::connect(&manager, &PttManager::triggerChanged,
                         [this](const QString &id, const QString &human) {
                             EXPECT_EQ(id, QStringLiteral("portal"));
                             triggers << human;
                         });
        QObject::connect(portal, &PttBackend::pressed, [this] { ++pressed; });
        QObject::connect(portal, &PttBackend::released, [this] { ++released; });
    }
    // Waits for the first report of either kind. Once one has come it stays true, so tests that
    // expect a further trigger wait for the size of the list instead.
    bool answered() {
        return waitFor([this] { return !lostWhy.isEmpty() || !triggers.isEmpty(); });
    }
};

TEST(PortalBackend, WhatTheDesktopsAnswersMakeOfTheKey) {
    // The message names both the requested chord and the key that came back, so the user can see
    // what the desktop changed.
    const QString bare = QStringLiteral(
        "Your desktop reduced LOGO+grave to a single key (grave). Relvane will not bind that: it "
        "would transmit every time you press grave in any application. Choose a different key "
        "combination.");
    const QString noKey = QStringLiteral(
        "Your desktop registered Relvane's push-to-talk shortcut but did not assign a key to it. "
        "Open your desktop's keyboard shortcut settings, find Relvane, and assign one there.");
    // A bare key is judged against the request. LOGO+grave answered with grave is refused, because
    // that key would transmit during normal typing. F12 answered with Pause is accepted, because a
    // single key was asked for.
    struct Case {
        const char *name;
        QString requested;
        QStringList script;
        QString trigger, lost; // exactly one of them is expected
        // False where the exchange ends before the shortcut is requested: the session was refused,
        // it has no handle, or the desktop already lists the shortcut with a key.
        bool bindCalled;
    } cases[] = {
        {"preferred key", QStringLiteral("LOGO+grave"), {}, QStringLiteral("LOGO+grave"), {}, true},
        {"chord reduced to a bare key",
         QStringLiteral("LOGO+grave"),
         {QStringLiteral("bind-trigger grave")},
         {},
         bare,
         true},
        {"bare key asked, bare key given",
         QStringLiteral("F12"),
         {QStringLiteral("bind-trigger Pause")},
         QStringLiteral("Pause"),
         {},
         true},
        {"no key assigned",
         QStringLiteral("LOGO+grave"),
         {QStringLiteral("bind-trigger -")},
         {},
         noKey,
         true},
        {"session refused",
         QStringLiteral("LOGO+grave"),
         {QStringLiteral("session-code 2")},
         {},
         QStringLiteral("The desktop refused the global-shortcut session."),
         false},
        {"session handle as an object path",
         QStringLiteral("CTRL+F9"),
         {QStringLiteral("session-handle path")},
         QStringLiteral("CTRL+F9"),
         {},
         true},
        {"no session handle",
         QStringLiteral("CTRL+F9"),
         {QStringLiteral("session-handle none")},
         {},
         QStringLiteral("The desktop returned no shortcuts session."),
         false},
        {"shortcut refused",
         QStringLiteral("CTRL+F9"),
         {QStringLiteral("bind-code 1")},
         {},
         QStringLiteral("The desktop refused the push-to-talk shortcut."),
         true},
        {"already bound earlier",
         QStringLiteral("LOGO+grave"),
         {QStringLiteral("list-trigger Ctrl+Alt+T")},
         QStringLiteral("Ctrl+Alt+T"),
         {},
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PortalStandIn standIn;
        ASSERT_TRUE(standIn.ready());
        for (const QString &cmd : c.script)
            ASSERT_TRUE(standIn.send(cmd));
        Rig rig;
        // True also for the cases that end in a refusal: it says that the attempt has begun, and
        // the outcome arrives later through the signals.
        ASSERT_TRUE(rig.portal->start(c.requested));
        ASSERT_TRUE(rig.answered()) << standIn.transcript().toStdString();
        // Leaves time for a second report, such as a loss after a trigger, which the comparison of
        // whole lists would then catch.
        settle(100);
        EXPECT_EQ(rig.lostWhy, c.lost.isEmpty() ? QStringList() : QStringList{c.lost});
        EXPECT_EQ(rig.triggers, c.trigger.isEmpty() ? QStringList() : QStringList{c.trigger});
        EXPECT_EQ(rig.portal->isBound(), !c.trigger.isEmpty());
        EXPECT_EQ(rig.portal->boundTrigger(), c.trigger);
        EXPECT_EQ(standIn.has(QStringLiteral("BindShortcuts ")), c.bindCalled);
        EXPECT_EQ(standIn.count(QStringLiteral("Register Relvane")), 1);
        if (c.bindCalled) {
            // The request carries the session, the shortcut id "ptt" and the key as the caller
            // gave it, even where the desktop then assigns another.
            EXPECT_TRUE(standIn.has(QStringLiteral("BindShortcuts ") + standIn.session() +
                                    QStringLiteral(" ptt preferred=") + c.requested))
                << standIn.transcript().toStdString();
        }
    }
}

TEST(PortalBackend, OnlyOurSessionAndShortcutKeyUs) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    Rig rig;
    ASSERT_TRUE(rig.portal->start(QStringLiteral("LOGO+grave")));
    ASSERT_TRUE(rig.answered());
    ASSERT_TRUE(rig.portal->isBound());
    const QString ours = standIn.session();
    ASSERT_EQ(rig.portal->sessionHandle(), ours);

    // Another client's session on the same bus, and another shortcut of ours.
    QString other = ours;
    // Gives a session path that differs from ours in its name. If the handle no longer contained
    // "/rlvsess", nothing would be replaced and the events below would count as our own.
    other.replace(QStringLiteral("/rlvsess"), QStringLiteral("/otherclient"));
    // Three events of each kind that must be ignored: one for the other session, one for the id
    // "mute", and one for "PTT", which differs from "ptt" in case alone.
    for (const QString &event : {QStringLiteral("press"), QStringLiteral("release")}) {
        ASSERT_TRUE(standIn.send(event + QLatin1Char(' ') + other));
        ASSERT_TRUE(standIn.send(event + QStringLiteral(" - mute")));
        ASSERT_TRUE(standIn.send(event + QStringLiteral(" - PTT")));
    }
    // Nothing can be waited for when nothing should happen, so late events get some time before
    // the counters are checked.
    settle();
    EXPECT_EQ(rig.pressed, 0);
    EXPECT_EQ(rig.released, 0);

    LogCapture log;
    // The same route with the right session and id. That it works shows the zeros above come from
    // filtering and not from a broken connection.
    ASSERT_TRUE(standIn.send(QStringLiteral("press")));
    ASSERT_TRUE(waitFor([&] { return rig.pressed == 1; }));
    ASSERT_TRUE(standIn.send(QStringLiteral("release")));
    ASSERT_TRUE(waitFor([&] { return rig.released == 1; }));
    // Both lines are matched as one text, so the order counts and no other log line may stand
    // between them.
    EXPECT_TRUE(log.contains("ptt: key down\nptt: key up\n")) << log.text();
}

TEST(PortalBackend, ReassignmentUpdatesTheTriggerOnce) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    Rig rig;
    ASSERT_TRUE(rig.portal->start(QStringLiteral("LOGO+grave")));
    ASSERT_TRUE(rig.answered());
    ASSERT_TRUE(standIn.send(QStringLiteral("reassign Ctrl+F9")));
    // The first trigger came from start, the second from the reassignment.
    ASSERT_TRUE(waitFor([&] { return rig.triggers.size() == 2; }));
    // The same key again is no change, so it must not be reported a second time.
    ASSERT_TRUE(standIn.send(QStringLiteral("reassign Ctrl+F9")));
    settle();
    EXPECT_EQ(rig.triggers, (QStringList{QStringLiteral("LOGO+grave"), QStringLiteral("Ctrl+F9")}));
    EXPECT_EQ(rig.portal->boundTrigger(), QStringLiteral("Ctrl+F9"));
}

TEST(PortalBackend, UnderHyprlandTheKeyIsTheOneHyprlandBinds) {
    // In place before start, so that the backend finds Hyprland and its list of bindings when it
    // asks for the key.
    HyprctlStandIn hyprctl;
    ASSERT_TRUE(hyprctl.ok());
    ASSERT_TRUE(hyprctl.setBinds(
        R"([{"modmask": 64, "key": "f12", "description": "Relvane push-to-talk"}])"));

    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    Rig rig;
    ASSERT_TRUE(rig.portal->start(QStringLiteral("LOGO+grave")));
    ASSERT_TRUE(rig.answered()) << standIn.transcript().toStdString();
    EXPECT_EQ(rig.triggers, QStringList{QStringLiteral("SUPER + F12")});
    EXPECT_TRUE(rig.portal->isBound());
    EXPECT_EQ(rig.portal->boundTrigger(), QStringLiteral("SUPER + F12"));
    // Hyprland owns the key: the portal's reassignments do not count.
    ASSERT_TRUE(standIn.send(QStringLiteral("reassign Ctrl+F9")));
    settle();
    EXPECT_EQ(rig.triggers.size(), 1);
}

TEST(PortalBackend, StopClosesTheSessionOnceAndStartBeginsAfresh) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    Rig rig;
    rig.portal->stop(); // nothing set up: nothing sent
    ASSERT_TRUE(rig.portal->start(QStringLiteral("LOGO+grave")));
    ASSERT_TRUE(rig.answered());
    const QString first = standIn.session();
    // Started again without a stop in between. The first session has to be closed and a new one
    // created, or the old key would stay registered beside the new one.
    ASSERT_TRUE(rig.portal->start(QStringLiteral("CTRL+F9")));
    ASSERT_TRUE(waitFor([&] { return rig.triggers.size() == 2; }));
    EXPECT_EQ(rig.triggers.last(), QStringLiteral("CTRL+F9"));
    EXPECT_TRUE(standIn.waitLine(QStringLiteral("Close ") + first));
    const QString second = standIn.session();
    EXPECT_NE(first, second);
    rig.portal->stop();
    // The session is already closed, so the second stop must send nothing. The count of two below
    // is one Close for each of the two sessions.
    rig.portal->stop();
    EXPECT_TRUE(standIn.waitLine(QStringLiteral("Close ") + second));
    // A surplus Close would arrive late, so it gets time to show up before the lines are counted.
    settle(100);
    EXPECT_EQ(standIn.count(QStringLiteral("Close ")), 2);
    EXPECT_FALSE(rig.portal->isBound());
    // The portal stays: the closed session's events no longer count, and no
    // vanishing portal is reported after a stop.
    ASSERT_TRUE(standIn.send(QStringLiteral("press ") + second));
    ASSERT_TRUE(standIn.vanish());
    settle();
    EXPECT_EQ(rig.pressed, 0);
    EXPECT_TRUE(rig.lostWhy.isEmpty());
}

TEST(PortalBackend, SettingsChooseModeAndTrigger) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    Rig rig;
    QSettings settings;
    // Settings left by an earlier run would hide the defaults that the first step checks.
    settings.clear();

    // The steps share one manager and build on each other, so their order matters. expectSessions
    // is a running total: it stays at 1 while the key is bound and then dropped, and reaches 2
    // when the last step binds again.
    struct Step {
        const char *mode, *trigger; // null: key absent
        PttMode expectMode;
        bool expectBound;
        int expectSessions;
    } steps[] = {
        {nullptr, nullptr, PttMode::Hold, true, 1},      // defaults: hold, LOGO+grave
        {"toggle", "CTRL+F9", PttMode::Toggle, true, 1}, // bound: left alone
        {"Toggle", "", PttMode::Hold, false, 1},         // empty trigger: no key
        {"hold", "CTRL+F9", PttMode::Hold, true, 2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.trigger ? s.trigger : "(default)");
        // A null entry writes nothing and so tests the default. "Toggle" with a capital letter is
        // not recognised and gives hold.
        if (s.mode) settings.setValue(QStringLiteral("ptt/mode"), QString::fromUtf8(s.mode));
        if (s.trigger)
            settings.setValue(QStringLiteral("ptt/trigger"), QString::fromUtf8(s.trigger));
        settings.sync();
        LogCapture log;
        rig.manager.applyPttSettings();
        EXPECT_EQ(rig.manager.mode(), s.expectMode);
        // Binding needs answers from the portal and is waited for. In the second step the key is
        // bound already, and it is the session count that shows it was left alone.
        EXPECT_TRUE(waitFor([&] { return rig.portal->isBound() == s.expectBound; }));
        settle(100);
        EXPECT_EQ(standIn.count(QStringLiteral("CreateSession ")), s.expectSessions);
        if (s.mode && QByteArray(s.mode) == "toggle") {
            EXPECT_TRUE(
                log.contains("ptt: keyboard binding unchanged (LOGO+grave), leaving it alone"));
        }
    }
    // CTRL+F9 was saved in the second step without effect. It took over once the empty trigger had
    // released the first key.
    EXPECT_EQ(rig.portal->boundTrigger(), QStringLiteral("CTRL+F9"));

    // Screenshot mode reads nothing and starts nothing.
    settings.setValue(QStringLiteral("ptt/mode"), QStringLiteral("toggle"));
    settings.setValue(QStringLiteral("ptt/trigger"), QString());
    qputenv("RLV_SCREENSHOT", "/tmp/shot.png");
    rig.manager.applyPttSettings();
    qunsetenv("RLV_SCREENSHOT");
    EXPECT_EQ(rig.manager.mode(), PttMode::Hold);
    EXPECT_TRUE(rig.portal->isBound());
    settings.clear();
}

TEST(PortalBackend, ProbeChecksThePortalAndTheDesktopEntry) {
    const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    const QString entry = apps + QStringLiteral("/Relvane.desktop");
    QDir().mkpath(apps);
    // Writes a desktop entry with the given program. A failed ASSERT in the lambda leaves just the
    // lambda, not the test.
    auto writeEntry = [&](const QByteArray &exec) {
        QFile f(entry);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[Desktop Entry]\nType=Application\nName=Relvane\nExec=" + exec + " %u\n");
    };
    // An entry whose program does not exist is treated like no entry at all. The program may be an
    // absolute path or a bare name that is looked up on PATH, as "true" is.
    struct Case {
        const char *name;
        bool portal;
        QByteArray exec; // empty: no entry
        bool hyprland;
        int state;
        int finding;
    } cases[] = {
        {"no portal", false, "/bin/true", false, 2, PortalBackend::NoPortal},
        {"no desktop entry", true, "", false, 1, PortalBackend::NoDesktopEntry},
        {"entry names a missing program", true, "/no/such/relvane", false, 1,
         PortalBackend::NoDesktopEntry},
        {"ready", true, "/bin/true", false, 0, PortalBackend::Ready},
        {"ready, program on the path", true, "true", false, 0, PortalBackend::Ready},
        {"ready under Hyprland", true, "/bin/true", true, 0, PortalBackend::Ready},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PortalStandIn> standIn;
        if (c.portal) {
            standIn = std::make_unique<PortalStandIn>();
            ASSERT_TRUE(standIn->ready());
        }
        // Removes the entry of the previous case, so that an empty exec really means there is
        // none.
        QFile::remove(entry);
        if (!c.exec.isEmpty()) writeEntry(c.exec);
        if (c.hyprland) qputenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance");
        PortalBackend probe;
        const PttBackendStatus st = probe.probe();
        // Unset straight after the probe, so the setting of the Hyprland case does not reach the
        // tests that run later.
        qunsetenv("HYPRLAND_INSTANCE_SIGNATURE");
        EXPECT_EQ(st.state, c.state);
        EXPECT_EQ(st.finding, c.finding);
        if (c.portal) {
            // Shows that the probe did ask the portal. Without this, the missing CreateSession
            // below would prove little.
            EXPECT_TRUE(standIn->waitLine(QStringLiteral("version")));
            EXPECT_FALSE(standIn->has(QStringLiteral("CreateSession"))); // binds nothing
        }
    }
    QFile::remove(entry);
}

} // namespace
