// The window's side of the global key: the hint under the push-to-talk
// button and the error banner, with the stand-in portal on the bus and,
// for Hyprland, a stand-in hyprctl on PATH.
#include "tests/ptt/ptt_support.h"
#include "ui/main_window.h"

#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Looks up the two labels by object name, which yields null when a name no longer matches, so
// check the pointers before use. The window owns the labels: a Shown must not be used after its
// window is gone.
struct Shown {
    QLabel *hint = nullptr, *banner = nullptr;
    explicit Shown(MainWindow &w)
        : hint(w.findChild<QLabel *>(QStringLiteral("globalKeyHint"))),
          banner(w.findChild<QLabel *>(QStringLiteral("errorBanner"))) {}
    QString tone() const { return hint->property("tone").toString(); }
};

TEST(WindowPtt, HintAndBannerFollowThePortal) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    MainWindow window(nullptr);
    Shown shown(window);
    ASSERT_TRUE(shown.hint && shown.banner);
    // The key arrives over the session bus while the event loop runs, so this has to wait; the
    // checks below read state that is settled by then.
    ASSERT_TRUE(waitFor([&] { return shown.hint->text() == QStringLiteral("global  LOGO+grave"); }))
        << shown.hint->text().toStdString() << "\n"
        << standIn.transcript().toStdString();
    EXPECT_EQ(shown.tone(), QString());
    // isHidden() reads the label's own flag. The test never shows the window, so isVisible() would
    // be false with or without an error.
    EXPECT_TRUE(shown.banner->isHidden());

    ASSERT_TRUE(standIn.send(QStringLiteral("reassign Ctrl+F9")));
    EXPECT_TRUE(waitFor([&] { return shown.hint->text() == QStringLiteral("global  Ctrl+F9"); }));

    ASSERT_TRUE(standIn.vanish());
    ASSERT_TRUE(waitFor([&] { return !shown.banner->isHidden(); }));
    EXPECT_EQ(
        shown.banner->text(),
        QStringLiteral("Push-to-talk stopped working: The desktop portal stopped running. The "
                       "key works again once it is back."));
    // Read without a further wait: by the time the banner appears, the hint and its tone must have
    // changed too.
    EXPECT_EQ(shown.hint->text(), QStringLiteral("no global key"));
    EXPECT_EQ(shown.tone(), QStringLiteral("warn"));

    // The same window is kept, so the hint can only recover if the window's backend notices the
    // new portal and binds again by itself.
    PortalStandIn back;
    ASSERT_TRUE(back.ready());
    EXPECT_TRUE(
        waitFor([&] { return shown.hint->text() == QStringLiteral("global  LOGO+grave"); }));
    EXPECT_EQ(shown.tone(), QString());
}

TEST(WindowPtt, ARefusedKeyShowsItsReasonAndNoGlobalKey) {
    PortalStandIn standIn;
    ASSERT_TRUE(standIn.ready());
    ASSERT_TRUE(standIn.send(QStringLiteral("bind-trigger grave")));
    MainWindow window(nullptr);
    Shown shown(window);
    ASSERT_TRUE(waitFor([&] { return !shown.banner->isHidden(); }));
    EXPECT_TRUE(shown.banner->text().startsWith(
        QStringLiteral("Push-to-talk stopped working: Your desktop reduced LOGO+grave to a single "
                       "key (grave).")))
        << shown.banner->text().toStdString();
    EXPECT_EQ(shown.hint->text(), QStringLiteral("no global key"));
    EXPECT_EQ(shown.tone(), QStringLiteral("warn"));
}

TEST(WindowPtt, UnderHyprlandTheHintShowsHyprlandsKey) {
    HyprctlStandIn hyprctl;
    ASSERT_TRUE(hyprctl.ok());
    // An empty list of binds, in place before the window is built because the hint is checked
    // right after construction, without waiting.
    ASSERT_TRUE(hyprctl.setBinds("[]"));
    {
        MainWindow window(nullptr);
        Shown shown(window);
        EXPECT_EQ(shown.hint->text(), QStringLiteral("no global key — Preferences › Push-to-talk"));
        EXPECT_EQ(shown.tone(), QStringLiteral("warn"));
        // Bound meanwhile in Hyprland: the hint follows when the window is
        // activated again.
        ASSERT_TRUE(hyprctl.setBinds(
            R"([{"modmask": 72, "key": "f12", "description": "Relvane push-to-talk"}])"));
        // sendEvent() delivers before it returns, so the new hint is expected at once. Modmask 72
        // is 64 (SUPER) plus 8 (ALT), and the key name f12 is shown in capitals.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&window, &activate);
        EXPECT_EQ(shown.hint->text(), QStringLiteral("global  SUPER + ALT + F12"));
        EXPECT_EQ(shown.tone(), QString());
    }
}

} // namespace
