// Contrast: the measure itself, the lightness adjustment, and every text
// colour of the generated style sheet against the background it is drawn
// on, for the built-in palette and the colour sets of the themes Omarchy
// ships, dark and light.
#include "theme/colour_parse.h"
#include "theme/contrast.h"
#include "theme/stylesheet.h"
#include "theme/theme_sources.h"
#include "theme/tokens.h"

#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// Turns the sheet's rgba text into the solid colour seen on screen by laying it over bg, since
// contrast can only be measured between opaque colours. Text in another form gives an invalid
// QColor, which callers must test for.
QColor parseCss(const QString &value, const QColor &bg) {
    static const QRegularExpression rgba(
        QStringLiteral("rgba\\((\\d+), (\\d+), (\\d+), ([0-9.]+)\\)"));
    const auto m = rgba.match(value);
    if (!m.hasMatch()) return QColor(); // transparent, none
    QColor c(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    c.setAlphaF(m.captured(4).toDouble());
    return overBase(c, bg);
}

struct Rule {
    QString selector;
    QHash<QString, QString> decls;
};

// Splits the generated sheet into rules, in sheet order. It reads only the plain layout the
// generator writes: a selector starting on its own line, no nested braces, and the closing brace
// last on its line.
QList<Rule> parseSheet(const QString &sheet) {
    QList<Rule> rules;
    // The multiline option lets ^ and $ match at each line; without it they would match only at
    // the ends of the whole sheet.
    static const QRegularExpression rule(QStringLiteral("^([^{/]+)\\{([^}]*)\\}\\s*$"),
                                         QRegularExpression::MultilineOption);
    auto it = rule.globalMatch(sheet);
    while (it.hasNext()) {
        const auto m = it.next();
        Rule r;
        r.selector = m.captured(1).trimmed();
        for (const QString &decl : m.captured(2).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Splitting at the first colon keeps later ones inside the value, and a piece without
            // a property name is skipped. If a property is repeated within a rule the last one
            // counts, as in CSS.
            const qsizetype colon = decl.indexOf(QLatin1Char(':'));
            if (colon > 0)
                r.decls.insert(decl.left(colon).trimmed(), decl.mid(colon + 1).trimmed());
        }
        rules << r;
    }
    return rules;
}

// Selectors whose background is no text's background, and states whose
// text need not be legible (disabled).
bool noText(const QString &selector) {
    // Plain substring tests, so a new selector that happens to contain one of these words drops
    // out of the legibility check unnoticed.
    for (const char *part : {"::", "rule", "\"dot\"", "QSplitter", "QSlider", "QScrollBar",
                             ":disabled", "QMainWindow", "QTabWidget"})
        if (selector.contains(QLatin1String(part))) return true;
    return false;
}

// Colour keys and values as a theme file would give them. A theme may leave keys out, and the
// record then keeps its own defaults for them.
struct ThemeColours {
    const char *name;
    QList<std::pair<const char *, const char *>> keys;
};

// The colour sets of the themes Omarchy ships (their published palettes),
// the light test theme of the screenshot test, and none (built-in).
const QList<ThemeColours> &themes() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const QList<ThemeColours> list{
        {"built-in", {}},
        {"light test theme",
         {{"mode", "light"},
          {"background", "#f4f1e8"},
          {"foreground", "#2b2b2b"},
          {"accent", "#1f6feb"}}},
        {"tokyo-night",
         {{"background", "#1a1b26"},
          {"foreground", "#a9b1d6"},
          {"color1", "#f7768e"},
          {"color2", "#9ece6a"},
          {"color3", "#e0af68"},
          {"accent", "#7aa2f7"}}},
        {"catppuccin",
         {{"background", "#1e1e2e"},
          {"foreground", "#cdd6f4"},
          {"color1", "#f38ba8"},
          {"color2", "#a6e3a1"},
          {"color3", "#f9e2af"},
          {"accent", "#89b4fa"}}},
        {"catppuccin-latte",
         {{"background", "#eff1f5"},
          {"foreground", "#4c4f69"},
          {"color1", "#d20f39"},
          {"color2", "#40a02b"},
          {"color3", "#df8e1d"},
          {"accent", "#1e66f5"}}},
        {"everforest",
         {{"background", "#2d353b"},
          {"foreground", "#d3c6aa"},
          {"color1", "#e67e80"},
          {"color2", "#a7c080"},
          {"color3", "#dbbc7f"},
          {"accent", "#7fbbb3"}}},
        {"gruvbox",
         {{"background", "#282828"},
          {"foreground", "#ebdbb2"},
          {"color1", "#cc241d"},
          {"color2", "#98971a"},
          {"color3", "#d79921"},
          {"accent", "#458588"}}},
        {"kanagawa",
         {{"background", "#1f1f28"},
          {"foreground", "#dcd7ba"},
          {"color1", "#c34043"},
          {"color2", "#76946a"},
          {"color3", "#c0a36e"},
          {"accent", "#ff9e3b"}}},
        {"nord",
         {{"background", "#2e3440"},
          {"foreground", "#d8dee9"},
          {"color1", "#bf616a"},
          {"color2", "#a3be8c"},
          {"color3", "#ebcb8b"},
          {"accent", "#81a1c1"}}},
        {"rose-pine (dawn)",
         {{"background", "#faf4ed"},
          {"foreground", "#575279"},
          {"color1", "#b4637a"},
          {"color2", "#286983"},
          {"color3", "#ea9d34"},
          {"accent", "#907aa9"}}},
        {"flexoki-light",
         {{"background", "#fffcf0"},
          {"foreground", "#100f0f"},
          {"color1", "#af3029"},
          {"color2", "#66800b"},
          {"color3", "#ad8301"},
          {"accent", "#205ea6"}}},
        {"ristretto",
         {{"background", "#2c2525"},
          {"foreground", "#e6d9db"},
          {"color1", "#fd6883"},
          {"color2", "#adda78"},
          {"color3", "#f9cc6c"},
          {"accent", "#f38d70"}}},
    };
    return list;
}

} // namespace

TEST(Contrast, MeasureAndAdjustment) {
    // The ends of the scale: (1 + 0.05) / (0 + 0.05) = 21 for black on white, and 1 for two equal
    // colours. The grey between them falls just short of the 4.5 that WCAG asks of normal text.
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(QColor("#777777"), Qt::white), 4.48, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::white), 1.0, 1e-9);
    struct Case {
        const char *text, *background;
    } cases[] = {
        {"#f4f1e8", "#f7768e"}, // cream on pink: the fill is what moves in the sheet
        {"#e0af68", "#f4f1e8"}, // yellow on cream
        {"#9ece6a", "#f4f1e8"}, // green on cream
        {"#414868", "#1a1b26"}, // muted on dark
        {"#a9b1d6", "#1a1b26"}, // already fine: unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QColor in(c.text), bg(c.background);
        // Takes a list of backgrounds, so one text colour can be fitted to several at once; here
        // there is just one.
        const QColor out = withContrast(in, {bg}, kTextContrast);
        EXPECT_GE(contrastRatio(out, bg), kTextContrast);
        // A colour that already passes must come back exactly as it was. Otherwise only the
        // lightness may move, and the hue is compared just for colours with some saturation, as
        // that of a near grey means little.
        if (contrastRatio(in, bg) >= kTextContrast) {
            EXPECT_EQ(out, in);
        } else if (in.hslSaturationF() > 0.1) {
            EXPECT_NEAR(out.hslHueF(), in.hslHueF(), 0.02) << "hue kept";
        }
    }
}

// Follows each theme the way the program does, from keys to record, tokens and finished sheet, and
// then measures the rules of that sheet. A poor colour is thus found wherever along the way it
// arises.
TEST(Contrast, EveryTextOfTheStyleSheetIsLegibleInEveryShippedTheme) {
    for (const ThemeColours &theme : themes()) {
        SCOPED_TRACE(theme.name);
        ThemeRecord record;
        TomlMap colours;
        for (const auto &[key, value] : theme.keys)
            colours.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        applyColourKeys(&record, colours);
        // Empty glyph paths will do, because images play no part in the colours measured.
        const TokenMap tokens = buildTokens(record, GlyphPaths{});
        const QList<Rule> rules = parseSheet(buildStyleSheet(tokens));
        // Guards against passing on nothing: if the sheet's layout changed and parseSheet no
        // longer recognised it, the loop below would have little or nothing to check.
        ASSERT_GT(rules.size(), 50);
        // The background is made solid over white first, since the other colours are then laid
        // over it.
        const QColor bg = parseCss(tokens.value(QStringLiteral("bg")), Qt::white);
        const QColor fg = parseCss(tokens.value(QStringLiteral("fg")), bg);

        // The background of a banner's tone, for the labels inside it.
        auto bannerBackground = [&](const QString &selector) {
            for (const char *tone : {"ok", "error"})
                if (selector.contains(QStringLiteral("[tone=\"%1\"]").arg(tone)))
                    for (const Rule &r : rules)
                        if (r.selector ==
                            QStringLiteral("*[role=\"banner\"][tone=\"%1\"]").arg(tone))
                            return parseCss(r.decls.value("background"), bg);
            for (const Rule &r : rules)
                if (r.selector == QLatin1String("*[role=\"banner\"]"))
                    return parseCss(r.decls.value("background"), bg);
            return bg;
        };

        int checked = 0;
        for (const Rule &r : rules) {
            if (noText(r.selector)) continue;
            const bool hasColour = r.decls.contains("color");
            QColor under = parseCss(r.decls.value("background"), bg);
            // No background, or a transparent one, means that what lies behind shows through.
            if (!under.isValid())
                under = r.selector.contains(QLatin1String("[role=\"banner\"]"))
                            ? bannerBackground(r.selector)
                            : bg;
            // Rules that set neither colour, only fonts or spacing for example, have nothing to
            // measure.
            if (!hasColour && !r.decls.contains("background")) continue;
            // A background without a text colour of its own carries the
            // ordinary text.
            const QColor text = hasColour ? parseCss(r.decls.value("color"), under) : fg;
            if (!text.isValid()) continue;
            // A rule without a font size gives 0, which counts as small text and so has to meet
            // the stricter limit.
            const int px = r.decls.value("font-size").remove("px").toInt();
            const bool bold = r.decls.value("font-weight") == QLatin1String("bold");
            // Large means 24 px, or 19 px when bold. Bold text of 20 px may use the lower limit,
            // while plain text of 20 px may not.
            const double wanted =
                (px >= 24 || (bold && px >= 19)) ? kLargeTextContrast : kTextContrast;
            EXPECT_GE(contrastRatio(text, under), wanted)
                << r.selector.toStdString() << ": " << hexRgb(text).toStdString() << " on "
                << hexRgb(under).toStdString();
            ++checked;
        }
        // The second guard against an empty pass: too many selectors skipped by noText, or colours
        // parseCss cannot read, would show up here.
        EXPECT_GT(checked, 40);
        // The focus border is a control's part: 3:1.
        EXPECT_GE(contrastRatio(parseCss(tokens.value("activeBorder"), bg), bg),
                  kLargeTextContrast);
        // The priority star painted on a talkgroup button (plain and muted)
        // is a mark: 3:1 on the button's every background.
        for (const char *name : {"priorityStar", "priorityStarMuted"}) {
            const QColor star = parseCss(tokens.value(name), bg);
            ASSERT_TRUE(star.isValid()) << name;
            // The flag is taken from the token's name, so a further star token must end in Muted
            // exactly when it stands for the muted star.
            const bool muted = QString::fromLatin1(name).endsWith(QLatin1String("Muted"));
            // The star's colour reaches the screen through priorityStarColour, not through a rule
            // of the sheet. Measuring the token proves something only as long as both give the
            // same colour.
            EXPECT_EQ(hexRgb(star), hexRgb(priorityStarColour(record, muted)))
                << name << ": the painted colour is the token's";
            for (const char *fill : {"bg", "fillHover", "fillSelected", "fillPressed"}) {
                // Fills may be translucent, so each is laid over the window background before it
                // is compared with the star.
                const QColor under = parseCss(tokens.value(fill), bg);
                EXPECT_GE(contrastRatio(star, under), kLargeTextContrast)
                    << name << " on " << fill << ": " << hexRgb(star).toStdString() << " on "
                    << hexRgb(under).toStdString();
            }
        }
    }
}
