/*
 * Turns a theme record into named text values and puts such values into a text. buildTokens takes
 * its sizes from spacingUnit and roleSizeFor, and checks text colours against the flattened
 * backgrounds they are drawn on, so the record must be complete before it runs. replaceTokens
 * knows nothing of themes and works with whatever map it is given. Nothing is kept between calls
 * apart from the compiled token pattern.
 */
#include "theme/tokens.h"

#include "theme/colour_parse.h"
#include "theme/contrast.h"
#include "theme/theme_sources.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// round(v), but never below `floor`; absurd inputs stay inside int range.
int roundedAtLeast(double v, int floor) {
    // The clamp has to come before lround, whose result would otherwise not fit the cast; the
    // floor is applied last and so holds for negative input too.
    return std::max(floor, static_cast<int>(std::lround(std::clamp(v, -1.0e6, 1.0e6))));
}

// Keeps small sizes from rounding to 0 and vanishing: 0.4 gives 1.
int atLeastOne(double v) {
    return roundedAtLeast(v, 1);
}

} // namespace

double spacingUnit(const ThemeRecord &r) {
    // A base size of 12 is factor 1. Size 18 with scale 1.5 would give 2.25 and is capped at 2.0.
    // The lower bound of 1/12 keeps the factor positive even for a base size of 0.
    const double fontFactor =
        r.spacingScalesWithFont ? std::max(r.baseFontSize / 12.0, 1.0 / 12.0) : 1.0;
    return std::min(r.spacingScale * fontFactor, kThemeUnitMax);
}

int scaledPxFor(const ThemeRecord &r, double n) {
    return atLeastOne(n * spacingUnit(r));
}

int roleSizeFor(const ThemeRecord &r, const QString &role) {
    // Headline is decided before the table, so it follows the base size whatever roleFontSizes
    // holds: 12 gives 20.
    if (role == QLatin1String("headline")) return atLeastOne(r.baseFontSize * 1.667);
    if (const auto it = r.roleFontSizes.constFind(role); it != r.roleFontSizes.constEnd())
        return *it;
    // At base size 12 caption gives 10, body-small 11, title 14 and heading 16. "body" and unknown
    // roles keep the factor 1.
    double factor = 1.0;
    if (role == QLatin1String("caption"))
        factor = 0.833;
    else if (role == QLatin1String("body-small"))
        factor = 0.917;
    else if (role == QLatin1String("title"))
        factor = 1.167;
    else if (role == QLatin1String("heading"))
        factor = 1.333;
    return atLeastOne(r.baseFontSize * factor);
}

// Contrast has to be measured against the colour seen on screen, so the translucent hover,
// selected and pressed fills are flattened onto the background first.
QList<QColor> controlBackgrounds(const ThemeRecord &r) {
    const QColor &bg = r.background;
    const QColor &fg = r.foreground;
    return {bg, overBase(colourWithAlpha(fg, r.hoverFillAlpha), bg),
            overBase(colourWithAlpha(fg, r.selectedFillAlpha), bg),
            overBase(colourWithAlpha(fg, r.pressedFillAlpha), bg)};
}

QColor priorityStarColour(const ThemeRecord &r, bool muted) {
    const QList<QColor> under = controlBackgrounds(r);
    const QColor star = withContrast(r.yellow, under, kLargeTextContrast);
    if (!muted) return star;
    // Mixing with the background can lower the contrast again, so the muted star is checked a
    // second time after the mix.
    return withContrast(mixColour(r.background, star, 0.6), under, kLargeTextContrast);
}

TokenMap buildTokens(const ThemeRecord &r, const GlyphPaths &glyphs) {
    TokenMap t;
    const QColor fg = r.foreground;
    auto colour = [&t](const QString &name, const QColor &c) { t.insert(name, cssRgba(c)); };
    auto number = [&t](const QString &name, int v) { t.insert(name, QString::number(v)); };

    // Every text colour reaches 4.5:1 against the backgrounds it is drawn
    // on (and the focus border 3:1): the theme's colour where it does,
    // else the same hue made lighter or darker until it does.
    const QColor bg = r.background;
    const auto on = [&bg](const QColor &fill) { return overBase(fill, bg); };
    // For text on the bare window or a hovered row; controls adds the selected and pressed fills.
    const QList<QColor> plain{bg, on(colourWithAlpha(fg, r.hoverFillAlpha))};
    const QList<QColor> controls = controlBackgrounds(r);
    const auto text = [](const QColor &c, const QList<QColor> &under) {
        return withContrast(c, under, kTextContrast);
    };
    // Indexed 0 red, 1 green, 2 yellow below. The 0.14 must match the alpha of the wash tokens, or
    // the text on them would be checked against a background that is not drawn.
    const QColor wash[3] = {on(colourWithAlpha(r.red, 0.14)), on(colourWithAlpha(r.green, 0.14)),
                            on(colourWithAlpha(r.yellow, 0.14))};

    colour("bg", bg);
    colour("bgDark", r.darkBackground);
    colour("bgLighter", r.lighterBackground);
    // The dark background is added because the log and the code labels draw this colour on bgDark.
    colour("fg", text(fg, controls + QList<QColor>{r.darkBackground}));
    colour("fgBright", text(r.brightForeground, controls));
    colour("fgDark", r.darkForeground);
    colour("fgDim", text(mixColour(bg, fg, 0.62), plain));
    colour("fgFaint", colourWithAlpha(fg, 0.45));
    colour("fgFaintText", text(mixColour(bg, fg, 0.45), {bg}));
    colour("fgDisabled", colourWithAlpha(fg, 0.40));
    colour("section", text(fg.darker(140), {bg}));
    colour("rule", colourWithAlpha(fg, 0.12));
    colour("accent", r.accent);
    colour("accentText", text(r.accent, controls));
    // The plain tones serve dots and border lines; the Text and OnWash variants are the same tones
    // adjusted for reading.
    colour("red", r.red);
    colour("green", r.green);
    colour("yellow", r.yellow);
    colour("redText", text(r.red, plain));
    colour("greenText", text(r.green, plain));
    colour("yellowText", text(r.yellow, plain));
    colour("redOnWash", text(r.red, {wash[0]}));
    colour("greenOnWash", text(r.green, {wash[1]}));
    colour("yellowOnWash", text(r.yellow, {wash[2]}));
    // Filled in a tone with the background colour as text: the fill moves.
    colour("redFill", text(r.red, {bg}));
    colour("yellowFill", text(r.yellow, {bg}));
    colour("priorityStar", priorityStarColour(r, false));
    colour("priorityStarMuted", priorityStarColour(r, true));
    colour("redWash", colourWithAlpha(r.red, 0.14));
    colour("greenWash", colourWithAlpha(r.green, 0.14));
    colour("yellowWash", colourWithAlpha(r.yellow, 0.14));
    colour("fillNormal", colourWithAlpha(fg, r.normalFillAlpha));
    colour("fillHover", colourWithAlpha(fg, r.hoverFillAlpha));
    colour("fillSelected", colourWithAlpha(fg, r.selectedFillAlpha));
    colour("fillPressed", colourWithAlpha(fg, r.pressedFillAlpha));
    colour("fillSelection", colourWithAlpha(fg, r.selectionFillAlpha));
    colour("borderNormal", colourWithAlpha(fg, r.normalBorderAlpha));
    colour("borderHover", colourWithAlpha(fg, r.hoverBorderAlpha));
    colour("activeBorder", withContrast(r.activeBorder, {bg}, kLargeTextContrast));
    colour("menuBorder", r.menuBorder);
    colour("menuSelText",
           text(r.menuSelectedText, {on(colourWithAlpha(fg, r.menuSelectedFillAlpha))}));
    colour("tooltipBorder", r.tooltipBorder);
    colour("menuSelFill", colourWithAlpha(fg, r.menuSelectedFillAlpha));

    number("r", r.cornerRadius);
    number("bw", r.borderWidth);
    t.insert(QStringLiteral("fontFamily"), r.fontFamily);

    number("fCaption", roleSizeFor(r, QStringLiteral("caption")));
    number("fSmall", roleSizeFor(r, QStringLiteral("body-small")));
    number("fBody", roleSizeFor(r, QStringLiteral("body")));
    number("fTitle", roleSizeFor(r, QStringLiteral("title")));
    number("fHeading", roleSizeFor(r, QStringLiteral("heading")));
    number("fHeadline", roleSizeFor(r, QStringLiteral("headline")));

    const double u = spacingUnit(r);
    number("padX", atLeastOne(u * 10));
    number("padY", atLeastOne(u * 6));
    number("inputPadY", atLeastOne(u * 5));
    number("pttH", atLeastOne(u * 34));
    // Half of the rounded dot size, by integer division: 8 gives 4.
    number("dotR", atLeastOne(u * 8) / 2);

    // k is the knob's outer size. The style sheet adds the border outside the width, so it is
    // taken off twice: at unit 1, 14 - 2 * 2 leaves 10, and knobM is (14 - 4) / 2 = 5. At 0.25,
    // the smallest unit the theme ranges allow, k and track are both 4, so knob is 2 and knobM 0,
    // neither negative.
    const int k = atLeastOne(u * 14);
    const int track = roundedAtLeast(u * 4, 4);
    const int b = atLeastOne(u * 2);
    number("knob", k - 2 * b);
    number("knobB", b);
    number("knobM", (k - track) / 2);
    number("knobR", k / 2);
    number("track", track);
    number("trackR", track / 2);

    // A new {sN} in the template needs its number added here.
    for (int n : {2, 4, 6, 8, 10, 12, 14, 16, 20, 24, 72})
        number(QStringLiteral("s%1").arg(n), atLeastOne(n * u));

    t.insert(QStringLiteral("glyphUp"), glyphs.up);
    t.insert(QStringLiteral("glyphDown"), glyphs.down);
    t.insert(QStringLiteral("glyphCheck"), glyphs.check);
    t.insert(QStringLiteral("glyphCheckAccent"), glyphs.checkAccent);
    return t;
}

QString replaceTokens(const QString &text, const TokenMap &tokens) {
    static const QRegularExpression brace(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString out;
    out.reserve(text.size() + text.size() / 2);
    qsizetype last = 0;
    auto it = brace.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        const auto found = tokens.constFind(m.captured(1));
        // last stays where it was, so an unknown token is copied unchanged with the next piece of
        // text.
        if (found == tokens.constEnd()) continue;
        out += QStringView(text).mid(last, m.capturedStart() - last);
        out += *found;
        last = m.capturedEnd();
    }
    // Adds what follows the last replaced token, or the whole text when nothing was replaced.
    out += QStringView(text).mid(last);
    return out;
}
