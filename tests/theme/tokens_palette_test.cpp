// Sizes, tokens, the style sheet text, the palette and the glyph files.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"
#include "theme/contrast.h"
#include "theme/glyphs.h"
#include "theme/palette.h"
#include "theme/stylesheet.h"
#include "theme/tokens.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The paths are plain text and nothing is written to disk: the token tests need strings they can
// find again in the map and in the style sheet.
GlyphPaths someGlyphs() {
    return GlyphPaths{"/g/up.svg", "/g/down.svg", "/g/check.svg", "/g/check-accent.svg"};
}

} // namespace

namespace {

// "rgba(r, g, b, a)" as the tokens write it.
QColor parseTokenColour(const QString &text) {
    // Strips the 5 characters of "rgba(" and the closing bracket, 6 in total: the 23 characters of
    // "rgba(26, 27, 38, 1.000)" leave the 17 from index 5 on. A missing part reads as an empty
    // string and so as 0.
    const QStringList parts = text.mid(5, text.size() - 6).split(QStringLiteral(", "));
    QColor c(parts.value(0).toInt(), parts.value(1).toInt(), parts.value(2).toInt());
    c.setAlphaF(parts.value(3).toDouble());
    return c;
}

} // namespace

TEST(Tokens, SpacingUnitAndSizes) {
    // The expected numbers follow from the unit, which is the scale, times base / 12 where the
    // spacing follows the font, capped at 2. A design size is multiplied by it and rounded, halves
    // upwards: inputPadY is 5 at unit 1, so 1.5 gives 7.5 and then 8.
    struct Case {
        double scale;
        int base;
        bool withFont;
        double unit;
        // The knob numbers hang together. With an outer size of 14 scaled and rounded, knob is
        // outer - 2 * knobB, knobM is (outer - track) / 2 and knobR is outer / 2. At unit 1.5
        // outer is 21, which gives 15, 7 and 10. Base 0 counts as 1: the unit is 1/12, outer is 1,
        // and knob and knobM turn negative while track stays at its minimum of 4.
        int padX, padY, inputPadY, pttH, s8, dotR, knob, knobB, knobM, knobR, track, trackR;
    } cases[] = {
        {1.0, 12, true, 1.0, 10, 6, 5, 34, 8, 4, 10, 2, 5, 7, 4, 2},
        {1.5, 12, true, 1.5, 15, 9, 8, 51, 12, 6, 15, 3, 7, 10, 6, 3},
        {1.0, 18, true, 1.5, 15, 9, 8, 51, 12, 6, 15, 3, 7, 10, 6, 3},
        {1.0, 18, false, 1.0, 10, 6, 5, 34, 8, 4, 10, 2, 5, 7, 4, 2},
        {1.0, 0, true, 1.0 / 12.0, 1, 1, 1, 3, 1, 0, -1, 1, -1, 0, 4, 2},
        {0.5, 12, true, 0.5, 5, 3, 3, 17, 4, 2, 5, 1, 1, 3, 4, 2},
        // The largest font and scale a theme file can set: the unit stops
        // at 2, which keeps the window (and its memory) within bounds.
        {3.0, 48, true, 2.0, 20, 12, 10, 68, 16, 8, 20, 4, 10, 14, 8, 4},
        {3.0, 12, true, 2.0, 20, 12, 10, 68, 16, 8, 20, 4, 10, 14, 8, 4},
        {1.0, 48, true, 2.0, 20, 12, 10, 68, 16, 8, 20, 4, 10, 14, 8, 4},
        {3.0, 48, false, 2.0, 20, 12, 10, 68, 16, 8, 20, 4, 10, 14, 8, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "scale " << c.scale << " base " << c.base << " withFont " << c.withFont);
        ThemeRecord r;
        r.spacingScale = c.scale;
        r.baseFontSize = c.base;
        r.spacingScalesWithFont = c.withFont;
        EXPECT_DOUBLE_EQ(spacingUnit(r), c.unit);
        const TokenMap t = buildTokens(r, someGlyphs());
        EXPECT_EQ(t.value("padX"), QString::number(c.padX));
        EXPECT_EQ(t.value("padY"), QString::number(c.padY));
        EXPECT_EQ(t.value("inputPadY"), QString::number(c.inputPadY));
        EXPECT_EQ(t.value("pttH"), QString::number(c.pttH));
        EXPECT_EQ(t.value("s8"), QString::number(c.s8));
        // The function and the s8 token have to agree, so that sizes set from code match those in
        // the style sheet.
        EXPECT_EQ(scaledPxFor(r, 8), c.s8);
        EXPECT_EQ(t.value("dotR"), QString::number(c.dotR));
        EXPECT_EQ(t.value("knob"), QString::number(c.knob));
        EXPECT_EQ(t.value("knobB"), QString::number(c.knobB));
        EXPECT_EQ(t.value("knobM"), QString::number(c.knobM));
        EXPECT_EQ(t.value("knobR"), QString::number(c.knobR));
        EXPECT_EQ(t.value("track"), QString::number(c.track));
        EXPECT_EQ(t.value("trackR"), QString::number(c.trackR));
    }
}

TEST(Tokens, RoleFontSizes) {
    ThemeRecord r;
    r.baseFontSize = 12;
    EXPECT_EQ(roleSizeFor(r, "caption"), 10);
    EXPECT_EQ(roleSizeFor(r, "body-small"), 11);
    EXPECT_EQ(roleSizeFor(r, "body"), 12);
    EXPECT_EQ(roleSizeFor(r, "title"), 14);
    EXPECT_EQ(roleSizeFor(r, "heading"), 16);
    EXPECT_EQ(roleSizeFor(r, "headline"), 20);
    r.roleFontSizes.insert("title", 30);
    r.roleFontSizes.insert("headline", 99); // never taken from the map
    EXPECT_EQ(roleSizeFor(r, "title"), 30);
    EXPECT_EQ(roleSizeFor(r, "headline"), 20);
    const TokenMap t = buildTokens(r, someGlyphs());
    EXPECT_EQ(t.value("fTitle"), "30");
    EXPECT_EQ(t.value("fCaption"), "10");
    EXPECT_EQ(t.value("fHeadline"), "20");
    // Neither role takes its size from the map here, so both are computed from base 0 and show the
    // floor of 1 px.
    r.baseFontSize = 0;
    EXPECT_EQ(roleSizeFor(r, "body"), 1);
    EXPECT_EQ(roleSizeFor(r, "headline"), 1);
}

TEST(Tokens, ColoursAsRgbaText) {
    ThemeRecord r;
    r.cornerRadius = 8;
    r.fontFamily = "Noto Sans Mono";
    const TokenMap t = buildTokens(r, someGlyphs());
    EXPECT_EQ(t.value("bg"), "rgba(26, 27, 38, 1.000)");
    // Dimmed text: opaque, the foreground's hue, and legible on the
    // background (the built-in 62 % mix falls short and is lightened).
    const QColor dim = parseTokenColour(t.value("fgDim"));
    EXPECT_EQ(dim.alpha(), 255);
    // Hue runs from 0 to 1, so 0.02 leaves about 7 degrees for the rounding to 8-bit channels.
    EXPECT_NEAR(dim.hslHueF(), QColor(0xa9, 0xb1, 0xd6).hslHueF(), 0.02);
    EXPECT_GE(contrastRatio(dim, QColor(26, 27, 38)), kTextContrast);
    EXPECT_GT(dim.lightness(),
              mixColour(QColor(26, 27, 38), QColor(0xa9, 0xb1, 0xd6), 0.62).lightness());
    // These tokens keep the pure colour and carry the strength as alpha: 0xa9, 0xb1, 0xd6 is 169,
    // 177, 214.
    EXPECT_EQ(t.value("rule"), "rgba(169, 177, 214, 0.120)");
    EXPECT_EQ(t.value("fillSelection"), "rgba(169, 177, 214, 0.350)");
    EXPECT_EQ(t.value("redWash"), "rgba(247, 118, 142, 0.140)");
    const QColor section = parseTokenColour(t.value("section"));
    EXPECT_GE(contrastRatio(section, QColor(26, 27, 38)), kTextContrast);
    EXPECT_LT(section.lightness(), QColor(0xa9, 0xb1, 0xd6).lightness()) << "darker than the text";
    EXPECT_EQ(t.value("r"), "8");
    EXPECT_EQ(t.value("bw"), "1");
    EXPECT_EQ(t.value("fontFamily"), "Noto Sans Mono");
    EXPECT_EQ(t.value("glyphCheckAccent"), "/g/check-accent.svg");
    // The default theme has a unit of 1, so the token sN is N px.
    for (int n : {2, 4, 6, 10, 12, 14, 16, 20, 24, 72})
        EXPECT_EQ(t.value(QString("s%1").arg(n)), QString::number(n));
}

TEST(Tokens, ReplacementLeavesUnknownBracePairs) {
    const TokenMap t{{"bg", "X"}, {"r", "4"}};
    // In {{bg}} the inner pair is the token and the outer braces stay. A name set off by spaces,
    // as in { bg }, is no token.
    EXPECT_EQ(replaceTokens("a {bg} b {nope} c {{bg}} d { bg } e {r}px{bg}", t),
              "a X b {nope} c {X} d { bg } e 4pxX");
}

TEST(StyleSheet, EveryTemplateTokenIsKnown) {
    ThemeRecord r;
    const QString sheet = buildStyleSheet(buildTokens(r, someGlyphs()));
    // An unknown token stays in the text as {name}, so a misspelt one in a template shows up here.
    // Ordinary rule bodies do not match, as the pattern allows no space, colon or semicolon
    // between the braces.
    const QRegularExpression leftover("\\{[A-Za-z0-9_]+\\}");
    const auto m = leftover.match(sheet);
    EXPECT_FALSE(m.hasMatch()) << "unreplaced " << m.captured(0).toStdString();
    EXPECT_TRUE(sheet.contains("* { font-family: \"monospace\"; font-size: 12px; }"));
    EXPECT_TRUE(sheet.contains("url(/g/check.svg)"));
    EXPECT_TRUE(sheet.contains("dialogbuttonbox-buttons-have-icons: 0"));
}

TEST(Palette, BuiltInColoursAndTheDisabledGroup) {
    const ThemeRecord r;
    const QPalette p = buildPalette(r);
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive}) {
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Window)), "#1a1b26");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Base)), "#1a1b26");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::WindowText)), "#a9b1d6");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Highlight)), "#4c5064"); // bg 35 % towards fg
        EXPECT_EQ(hexRgb(p.color(g, QPalette::AlternateBase)), "#24283b");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::HighlightedText)), "#c0caf5");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Link)), "#7aa2f7");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::LinkVisited)), "#ad8ee6");
        // Three quarters of the background, cut to whole numbers: 26, 27, 38 gives 19, 20, 28.
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Dark)), "#13141c");
        EXPECT_EQ(hexRgb(p.color(g, QPalette::Shadow)), "#0e0e14");
    }
    // Disabled text is the foreground mixed 45 % into the background: for red 26 + 0.45 * (169 -
    // 26) = 90.35, which is 0x5a.
    EXPECT_EQ(hexRgb(p.color(QPalette::Disabled, QPalette::WindowText)), "#5a5f75");
    EXPECT_EQ(hexRgb(p.color(QPalette::Disabled, QPalette::Text)), "#5a5f75");
    EXPECT_EQ(hexRgb(p.color(QPalette::Disabled, QPalette::ButtonText)), "#5a5f75");
    EXPECT_EQ(hexRgb(p.color(QPalette::Disabled, QPalette::Window)), "#1a1b26");
}

TEST(Glyphs, NamedByTheColoursAndStrokedInThem) {
    const ThemeRecord r;
    const QString dir = glyphDirectoryFor(r);
    EXPECT_TRUE(dir.endsWith("/glyphs/ddd64e5eb9db"))
        << dir.toStdString(); // SHA-1 of "#a9b1d6#1a1b26#7aa2f7"
    const GlyphPaths g = writeGlyphs(r);
    EXPECT_EQ(g.check, dir + "/check-bg.svg");
    // A file that cannot be opened reads as an empty string, so the checks below fail on it and
    // the test goes on.
    auto read = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    // In SVG y grows downwards, so 6, 11, 6 draws a chevron pointing down and 10, 5, 10 one
    // pointing up.
    EXPECT_TRUE(read(g.down).contains("d=\"M3 6 L8 11 L13 6\" fill=\"none\" stroke=\"#a9b1d6\""));
    EXPECT_TRUE(read(g.up).contains("d=\"M3 10 L8 5 L13 10\" fill=\"none\" stroke=\"#a9b1d6\""));
    EXPECT_TRUE(read(g.check).contains("stroke=\"#1a1b26\""));
    EXPECT_TRUE(read(g.checkAccent).contains("stroke=\"#7aa2f7\""));
    EXPECT_TRUE(read(g.check).startsWith(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 16 16\""));

    ThemeRecord other;
    // This is the third colour in the hashed text, so another value must lead to another
    // directory.
    other.menuSelectedText = QColor(0xff, 0, 0);
    EXPECT_NE(glyphDirectoryFor(other), dir);
    other.menuSelectedText = QColor(0x7a, 0xa2, 0xf7, 0x10); // alpha is not part of the name
    EXPECT_EQ(glyphDirectoryFor(other), dir);
}
