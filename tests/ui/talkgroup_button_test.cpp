// A talkgroup button's painting and the mute request from its menu.
#include "tests/ui/ui_test_support.h"
#include "theme/omarchy_theme.h"
#include "theme/tokens.h"
#include "ui/talkgroup_button.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// Renders the button to an image, or opens its context menu, and checks the outcome by pixels,
// emitted signals and accessible text. The painting tests set the state first, render, then
// compare regions of the 40 pixel high button: the title in the top 20 rows, the talker, age or
// mute text from row 22 down. The menu tests queue a zero timer before sending the context menu
// event, because the code that answers the menu has to run while that event is still being
// handled. The last test reads the name and description a screen reader would get.
TEST(TalkgroupButton, PaintsDotStarsAndMuteMark) {
    struct Case {
        const char *what;
        // Both 0 and -1 must give no stars; a positive priority gives that many, up to the 7 tried
        // here.
        int priority;
        const char *talker;
        bool muted;
        int stars;
        bool dot, mutedWord;
    } cases[] = {
        {"plain", 0, "", false, 0, false, false},
        {"no priority", -1, "", false, 0, false, false},
        {"priority 2, talking", 2, "DL1ABC", false, 2, true, false},
        {"priority 7", 7, "", false, 7, false, false},
        {"muted priority 1", 1, "", true, 1, false, true},
        {"muted, talking", 3, "OH2XYZ-7", true, 3, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TalkgroupButton b(262, c.priority);
        b.resize(220, 40);
        b.setTalker(QString::fromUtf8(c.talker));
        b.setMuted(c.muted);
        const QImage img = renderOn(&b);
        const QRect top(0, 0, 220, 20), dotArea(190, 0, 30, 22), line2(0, 22, 220, 18);

        // Stars sit on the title line, in the theme's checked star colour
        // (the theme's yellow here; a muted one dimmer); the dot is green,
        // top right.
        const QColor starColour = priorityStarColour(OmarchyTheme::instance()->record(), c.muted);
        // The two sides must differ: unmuted needs a colour near yellow (true != false), muted
        // needs one that is not (false != true).
        EXPECT_TRUE(nearColour(starColour, testcolour::yellow) != c.muted);
        EXPECT_EQ(blobsOf(img, starColour, top, c.muted ? 30 : 40), c.stars);
        // More than 10 green pixels count as a dot, so a few stray ones don't pass for it.
        EXPECT_EQ(countNear(img, testcolour::green, dotArea, 40) > 10, c.dot);
        // No green at all may show in columns 0 to 179, so the dot can't spill onto the title or
        // the second line.
        EXPECT_EQ(countNear(img, testcolour::green, QRect(0, 0, 180, 40), 40), 0);
        // A muted talkgroup says so in words on the second line (no cross,
        // which reads as "remove").
        TalkgroupButton unmuted(262, c.priority);
        // This twin has the same size, priority and talker, so any difference in the second line
        // comes from muting alone. It must show even while somebody talks.
        unmuted.resize(220, 40);
        unmuted.setTalker(QString::fromUtf8(c.talker));
        EXPECT_EQ(renderOn(&unmuted).copy(line2) != img.copy(line2), c.mutedWord);
    }
}

TEST(TalkgroupButton, SecondLineShowsTheTalkerElseTheAge) {
    TalkgroupButton b(91, 0);
    b.resize(200, 40);
    const QRect line2(0, 22, 200, 18);
    const QImage blank = renderOn(&b);

    b.setAgeText(QStringLiteral("5m"));
    const QImage aged = renderOn(&b);
    EXPECT_NE(aged.copy(line2), blank.copy(line2));

    EXPECT_TRUE(b.setTalker(QStringLiteral("DL1ABC")));
    const QImage talking = renderOn(&b);
    EXPECT_NE(talking.copy(line2), aged.copy(line2));
    // The talker's call sign is written in the full foreground colour,
    // the age only dimmed.
    EXPECT_GT(countNear(talking, testcolour::fg, line2, 20), 10);
    EXPECT_EQ(countNear(aged, testcolour::fg, line2, 20), 0);

    // setTalker returns whether the talker changed: repeating the same call sign gives false,
    // clearing it gives true.
    EXPECT_FALSE(b.setTalker(QStringLiteral("DL1ABC")));
    EXPECT_TRUE(b.setTalker(QString()));
    // The age was not set again, so the button must have kept it while the talker covered it.
    EXPECT_EQ(renderOn(&b).copy(line2), aged.copy(line2));
}

TEST(TalkgroupButton, CheckedTitleUsesTheSelectedTextColour) {
    TalkgroupButton b(262, 0);
    // A button that isn't checkable ignores setChecked, and the second count would then see an
    // unchecked title.
    b.setCheckable(true);
    b.resize(200, 40);
    const QRect title(0, 0, 100, 20);
    // The accent's hue, lightened where the theme's accent lacks contrast
    // on the selected fill.
    auto accentPixels = [&](const QImage &img) {
        int n = 0;
        for (int y = title.top(); y <= title.bottom(); ++y)
            for (int x = title.left(); x <= title.right(); ++x) {
                const QColor c = img.pixelColor(x, y);
                // Greys have no meaningful hue, so weakly saturated pixels are left out first. Hue
                // runs from 0 to 1, which makes 0.03 about 11 degrees; lightness is not compared,
                // so a lightened accent still counts.
                if (c.hslSaturationF() > 0.5 &&
                    std::abs(c.hslHueF() - testcolour::accent.hslHueF()) < 0.03)
                    ++n;
            }
        return n;
    };
    EXPECT_EQ(accentPixels(renderOn(&b)), 0);
    b.setChecked(true);
    EXPECT_GT(accentPixels(renderOn(&b)), 10);
}

TEST(TalkgroupButton, ContextMenuAsksToMuteOrUnmute) {
    for (bool muted : {false, true}) {
        SCOPED_TRACE(muted ? "muted" : "not muted");
        QWidget window;
        auto *b = new TalkgroupButton(2600, 1, &window);
        b->resize(200, 40);
        b->setMuted(muted);
        window.show();
        QSignalSpy spy(b, &TalkgroupButton::muteRequested);
        QString offered;
        // The lambda captures locals by reference, which holds because it runs inside sendEvent
        // below, while the menu is open.
        QTimer::singleShot(0, [&] {
            // The menu is found only if it is a child of the button.
            auto *menu = b->findChild<QMenu *>();
            if (!menu || menu->actions().isEmpty()) return;
            offered = menu->actions().first()->text();
            menu->setActiveAction(menu->actions().first());
            // Return triggers the active action and closes the menu, which lets sendEvent come
            // back.
            QTest::keyClick(menu, Qt::Key_Return);
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                                b->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(b, &event);
        EXPECT_EQ(offered,
                  muted ? QStringLiteral("Unmute TG 2600") : QStringLiteral("Mute TG 2600"));
        // ASSERT stops here when nothing was emitted, as first() on an empty spy would be invalid.
        ASSERT_EQ(spy.count(), 1);
        EXPECT_EQ(spy.first().first().toUInt(), 2600u);
    }
}

// "Move this QSO to a free talkgroup" is offered on every button but only
// the selected one can take it.
TEST(TalkgroupButton, ContextMenuOffersAQsyOnTheSelectedTalkgroup) {
    for (bool selected : {false, true}) {
        SCOPED_TRACE(selected ? "selected" : "not selected");
        QWidget window;
        auto *b = new TalkgroupButton(9, 0, &window);
        b->setCheckable(true);
        // The checked state is what makes this the selected talkgroup.
        b->setChecked(selected);
        b->resize(200, 40);
        window.show();
        QSignalSpy spy(b, &TalkgroupButton::qsyRequested);
        bool enabled = false;
        QTimer::singleShot(0, [&] {
            auto *menu = b->findChild<QMenu *>();
            if (!menu || menu->actions().size() < 2) return;
            // The move entry is second, after the mute entry, so the order of the actions matters
            // here.
            QAction *qsy = menu->actions().at(1);
            EXPECT_EQ(qsy->text(), QStringLiteral("Move this QSO to a free talkgroup"));
            enabled = qsy->isEnabled();
            if (enabled) {
                menu->setActiveAction(qsy);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                // A disabled entry can't be triggered, so the menu has to be closed by hand for
                // sendEvent to return.
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20),
                                b->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(b, &event);
        EXPECT_EQ(enabled, selected);
        ASSERT_EQ(spy.count(), selected ? 1 : 0);
        if (selected) {
            EXPECT_EQ(spy.first().first().toUInt(), 9u);
        }
    }
}

TEST(TalkgroupButton, AssistiveTechnologyHearsTheState) {
    TalkgroupButton b(262, 2);
    // The same interface is queried after each change below, so its texts must follow the button's
    // current state.
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&b);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("TG 262, priority 2"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Not heard yet."));
    b.setTalker(QStringLiteral("DL1ABC"));
    // The second argument is the spoken form: "just now" ends up in "Last heard just now.", while
    // the short "now" does not appear there.
    b.setAgeText(QStringLiteral("now"), QStringLiteral("just now"));
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("TG 262, priority 2, DL1ABC talking"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Last heard just now."));
    b.setTalker(QString());
    b.setMuted(true);
    b.setAgeText(QStringLiteral("3m"), QStringLiteral("3 minutes ago"));
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("TG 262, priority 2, muted"));
    EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Last heard 3 minutes ago."));
}
