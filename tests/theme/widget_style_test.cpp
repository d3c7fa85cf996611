// Widgets take their look from the role, tone and state properties through
// the theme's style sheet; the property helpers re-polish only on change.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"
#include "theme/contrast.h"
#include "theme/omarchy_theme.h"
#include "theme/widget_props.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>

#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Wraps the default style and counts how often a widget is polished. The using declaration keeps
// the overloads for a palette and an application visible, which the override of one polish() would
// otherwise hide.
class CountingStyle : public QProxyStyle {
  public:
    using QProxyStyle::polish;
    void polish(QWidget *w) override {
        ++polishes;
        QProxyStyle::polish(w);
    }
    int polishes = 0;
};

// Compares red, green and blue one by one, with the tolerance itself still accepted; alpha is
// ignored.
bool near(QColor a, QColor b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Paints the widget over the window background, as it shows inside a window.
QImage renderOn(QWidget *w, const QColor &background) {
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(background);
    // DrawChildren alone leaves out DrawWindowBackground, which the default flags include, so a
    // translucent fill blends with the colour already in the image.
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// A theme with distinct colours, applied to the application.
class StyledWidgets : public ::testing::Test {
  protected:
    // The order matters: the theme finds its directory through the environment, so the file and
    // the variable have to be there before it is constructed.
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        writeInPlace(tmp.path() + "/colors.toml",
                     "background = \"#102030\"\nforeground = \"#d0d0d0\"\naccent = "
                     "\"#e0a000\"\nred = \"#ff2040\"\n");
        themeEnv.emplace("RLV_OMARCHY_THEME_DIR", tmp.path().toLocal8Bit());
        theme.emplace();
        theme->apply();
    }
    void TearDown() override {
        // Lets the rounding queries catch up with the reloads, for up to 5 s, before the theme
        // goes. The explicit reset destroys it while the variable and the directory still exist.
        waitUntil([&] { return theme->roundingQueriesDone() >= theme->reloadCount(); }, 5000);
        theme.reset();
    }

    // These three must stay equal to the colours SetUp() writes to colors.toml.
    const QColor bg{0x10, 0x20, 0x30};
    const QColor accent{0xe0, 0xa0, 0x00};
    const QColor red{0xff, 0x20, 0x40};
    QTemporaryDir tmp;
    std::optional<ScopedEnv> themeEnv;
    std::optional<OmarchyTheme> theme;
};

} // namespace

TEST(WidgetProps, RepolishOnlyOnChange) {
    // Declared before the label so that it outlives it: setStyle() does not take ownership.
    CountingStyle style;
    QLabel label;
    label.setStyle(&style);
    // The steps build on each other, so their order counts: "role hint again" is no change because
    // the step before set it. Clearing a tone or a flag that a fresh widget has not got must count
    // as no change either.
    struct Step {
        const char *what;
        std::function<bool()> run;
        bool changes;
    } steps[] = {
        {"empty tone on a fresh widget", [&] { return setTone(&label, ""); }, false},
        {"tx false on a fresh widget", [&] { return setStateFlag(&label, "tx", false); }, false},
        {"role hint", [&] { return setRole(&label, "hint"); }, true},
        {"role hint again", [&] { return setRole(&label, "hint"); }, false},
        {"tone warn", [&] { return setTone(&label, "warn"); }, true},
        {"tone warn again", [&] { return setTone(&label, "warn"); }, false},
        {"tone cleared", [&] { return setTone(&label, ""); }, true},
        {"tx on", [&] { return setStateFlag(&label, "tx", true); }, true},
        {"tx on again", [&] { return setStateFlag(&label, "tx", true); }, false},
        {"tx off", [&] { return setStateFlag(&label, "tx", false); }, true},
        {"role changed", [&] { return setRole(&label, "dim"); }, true},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        // The count is compared per step, so polishing done earlier, for instance on installing
        // the style, does not matter.
        const int before = style.polishes;
        EXPECT_EQ(s.run(), s.changes);
        EXPECT_EQ(style.polishes - before, s.changes ? 1 : 0);
    }
    EXPECT_EQ(label.property("role").toString(), "dim");
    EXPECT_EQ(label.property("tone").toString(), "");
    EXPECT_FALSE(label.property("tx").toBool());
}

TEST_F(StyledWidgets, PushToTalkTurnsRedWhileTransmitting) {
    QPushButton ptt("PUSH TO TALK");
    setRole(&ptt, "ptt");
    ptt.resize(240, 60);
    EXPECT_GE(ptt.sizeHint().height(), scaledPx(34));

    auto sample = [&] {
        const QImage img = renderOn(&ptt, bg);
        // Near the left edge and halfway down: inside the button's fill and clear of the centred
        // label.
        return img.pixelColor(4, img.height() / 2);
    };
    const QColor idle = sample();
    EXPECT_TRUE(near(idle, bg, 12))
        << hexRgb(idle).toStdString(); // a faint fill over the background
    setStateFlag(&ptt, "tx", true);
    // The theme's red, darkened or lightened until the label in the
    // background colour on it is legible.
    const QColor tx = sample();
    // Hue is compared and not the exact colour, as the lightness may move for the sake of
    // contrast.
    EXPECT_NEAR(tx.hslHueF(), red.hslHueF(), 0.02) << hexRgb(tx).toStdString();
    EXPECT_GE(contrastRatio(tx, bg), kTextContrast) << hexRgb(tx).toStdString();
    setStateFlag(&ptt, "tx", false);
    EXPECT_EQ(sample(), idle);
}

TEST_F(StyledWidgets, CheckedBoxShowsABackgroundMarkOnAccent) {
    QCheckBox box("Monitor");
    box.setChecked(true);
    box.adjustSize();
    // The style sheet has to be applied to the box before its indicator is measured.
    box.ensurePolished();
    QStyleOptionButton opt;
    opt.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, &box);
    // Keeps the counts below meaningful: a 10 px square indicator leaves 6 by 6 inside, where more
    // than 12 of the 36 pixels have to be accent.
    ASSERT_GE(indicator.width(), 10);
    const QImage img = renderOn(&box, bg);
    int accentPixels = 0;
    int markPixels = 0;
    const QRect inside = indicator.adjusted(2, 2, -2, -2);
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (near(c, accent, 8)) ++accentPixels;
            // The mark is a thin stroke whose edges blend with the accent, hence the wide
            // tolerance. A pixel cannot count twice, as accent and background are 208 apart in
            // red.
            if (near(c, bg, 40)) ++markPixels;
        }
    EXPECT_GT(accentPixels, inside.width() * inside.height() / 3);
    EXPECT_GE(markPixels, 4) << "the check mark glyph did not render";

    box.setChecked(false);
    const QImage off = renderOn(&box, bg);
    int accentOff = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (near(off.pixelColor(x, y), accent, 8)) ++accentOff;
    EXPECT_EQ(accentOff, 0);
}

TEST_F(StyledWidgets, ThemeChangeRestylesExistingWidgets) {
    QLabel label("call");
    setRole(&label, "badge");
    label.resize(80, 30);
    const QColor before = renderOn(&label, bg).pixelColor(2, 15);
    writeInPlace(tmp.path() + "/colors.toml",
                 "background = \"#102030\"\nforeground = \"#d0d0d0\"\ngreen = \"#00ff00\"\n");
    // The theme has to notice the changed file by itself: the test waits for the count to rise and
    // does not call apply() again.
    const int reloads = theme->reloadCount();
    ASSERT_TRUE(waitUntil([&] { return theme->reloadCount() > reloads; }, 3000));
    // Over the background 16, 32, 48 the expected wash is about 14, 63, 41: for green 0.86 * 32 +
    // 0.14 * 255 = 63.2.
    const QColor after = renderOn(&label, bg).pixelColor(2, 15);
    EXPECT_NE(before, after);
    // The badge is green washed at 14 % over the background.
    EXPECT_TRUE(near(after, mixColour(bg, QColor(0, 255, 0), 0.14), 3))
        << hexRgb(after).toStdString();
}
