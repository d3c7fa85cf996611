// Filling the theme record from the colour and shell files.
#include "tests/theme/test_support.h"
#include "theme/colour_parse.h"
#include "theme/theme_sources.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Stands in for a parsed file, so the tests below reach the key handling without the parser or the
// disk. Shell keys are written as section, dot, key, as in "font.title".
TomlMap mapOf(std::initializer_list<std::pair<const char *, const char *>> items) {
    TomlMap m;
    for (const auto &[k, v] : items)
        m.insert(QString::fromUtf8(k), QString::fromUtf8(v));
    return m;
}

// Starts from a default record, so whatever the keys do not set or derive shows its built-in
// value.
ThemeRecord withColours(const TomlMap &colours) {
    ThemeRecord r;
    applyColourKeys(&r, colours);
    return r;
}

} // namespace

TEST(ColourFile, NoKeysKeepsTheBuiltInPalette) {
    // An empty map must leave the record alone: themeFound stays false, and orange and muted,
    // which are derived once colours are given, equal those of a default record.
    ThemeRecord r = withColours({});
    const ThemeRecord builtIn;
    EXPECT_FALSE(r.themeFound);
    EXPECT_TRUE(r.dark);
    EXPECT_EQ(hexRgb(r.background), "#1a1b26");
    EXPECT_EQ(hexRgb(r.foreground), "#a9b1d6");
    EXPECT_EQ(hexRgb(r.accent), "#7aa2f7");
    EXPECT_EQ(r.orange, builtIn.orange);
    EXPECT_EQ(r.muted, builtIn.muted);
}

TEST(ColourFile, OnlyBackgroundAndForegroundDeriveTheShades) {
    // Grey inputs give three equal channels, so each shade can be checked with one sum: the
    // background is 32, the foreground 224, and 192 lies between them.
    const ThemeRecord r =
        withColours(mapOf({{"background", "#202020"}, {"foreground", "#e0e0e0"}}));
    EXPECT_TRUE(r.themeFound);
    // 224 - 0.60 * 192 = 108.8, rounded to 109, which is 0x6d.
    EXPECT_EQ(hexRgb(r.muted), "#6d6d6d");             // fg 60 % towards bg
    EXPECT_EQ(hexRgb(r.selection), "#3d3d3d");         // bg 15 % towards fg
    EXPECT_EQ(hexRgb(r.darkBackground), "#181818");    // bg 25 % towards black
    EXPECT_EQ(hexRgb(r.darkerBackground), "#121212");  // bg 45 % towards black
    EXPECT_EQ(hexRgb(r.lighterBackground), "#2f2f2f"); // bg 8 % towards fg
    EXPECT_EQ(hexRgb(r.darkForeground), "#8a8a8a");    // fg 45 % towards bg
    // 224 + 0.08 * 31 = 226.48, rounded to 226, which is 0xe2.
    EXPECT_EQ(hexRgb(r.lightForeground), "#e2e2e2");   // fg 8 % towards white
    EXPECT_EQ(hexRgb(r.brightForeground), "#e5e5e5");  // fg 15 % towards white
    EXPECT_EQ(hexRgb(r.orange), "#ec937b");            // built-in red halfway to yellow
    EXPECT_EQ(hexRgb(r.accent), "#7aa2f7");            // the blue
    EXPECT_TRUE(r.dark);
}

TEST(ColourFile, FirstKeyOfEachRowWins) {
    // The accent comes from accent, then color4, then blue; the background from background, then
    // color0; orange from bright_yellow, then color11. Without either of those, orange is mixed
    // halfway between red and yellow: #ff0000 and #ffff00 give a green of 127.5, rounded to 0x80.
    // A value that does not parse leaves the built-in colour.
    struct Case {
        TomlMap colours;
        const char *accent;
        const char *background;
        const char *orange;
    } cases[] = {
        {mapOf({{"accent", "#ff0000"}, {"color4", "#00ff00"}}), "#ff0000", "#1a1b26", "#ec937b"},
        {mapOf({{"color4", "#00ff00"}}), "#00ff00", "#1a1b26", "#ec937b"},
        {mapOf({{"blue", "#0000ff"}, {"color4", "#00ff00"}}), "#00ff00", "#1a1b26", "#ec937b"},
        {mapOf({{"blue", "#0000ff"}}), "#0000ff", "#1a1b26", "#ec937b"},
        {mapOf({{"color0", "#111111"}, {"color11", "#abcdef"}}), "#7aa2f7", "#111111", "#abcdef"},
        {mapOf({{"background", "#222222"},
                {"color0", "#111111"},
                {"bright_yellow", "#010203"},
                {"color11", "#abcdef"}}),
         "#7aa2f7", "#222222", "#010203"},
        {mapOf({{"red", "#ff0000"}, {"yellow", "#ffff00"}}), "#7aa2f7", "#1a1b26", "#ff8000"},
        {mapOf({{"background", "not a colour"}}), "#7aa2f7", "#1a1b26", "#ec937b"},
    };
    for (const Case &c : cases) {
        const ThemeRecord r = withColours(c.colours);
        SCOPED_TRACE(QStringList(c.colours.keys()).join(',').toStdString());
        EXPECT_EQ(hexRgb(r.accent), c.accent);
        EXPECT_EQ(hexRgb(r.background), c.background);
        EXPECT_EQ(hexRgb(r.orange), c.orange);
    }
}

TEST(ColourFile, ModeDecidesDarkOrLight) {
    // A mode key outranks the background, and its case does not matter. Any other non-empty word,
    // such as "sepia", means dark even on white. An empty or absent mode leaves the choice to the
    // brightness of the background, where #7f7f7f still counts as dark.
    struct Case {
        const char *mode; // nullptr: no key
        const char *background;
        bool dark;
    } cases[] = {
        {"light", "#000000", false}, {"LIGHT", "#000000", false}, {"dark", "#ffffff", true},
        {"sepia", "#ffffff", true},  {"", "#ffffff", false},      {nullptr, "#ffffff", false},
        {nullptr, "#f4f1e8", false}, {nullptr, "#101010", true},  {nullptr, "#7f7f7f", true},
    };
    for (const Case &c : cases) {
        TomlMap m = mapOf({{"background", c.background}});
        if (c.mode) m.insert("mode", c.mode);
        SCOPED_TRACE(std::string(c.mode ? c.mode : "(none)") + " " + c.background);
        EXPECT_EQ(withColours(m).dark, c.dark);
    }
}

TEST(ShellFile, NumbersAreClampedRoundedOrIgnored) {
    ThemeRecord r;
    applyShellKeys(&r, mapOf({{"controls.normal-fill-alpha", "2"},
                              {"controls.hover-cursor-fill-alpha", "-0.5"},
                              {"controls.selected-fill-alpha", "abc"},
                              {"controls.pressed-fill-alpha", "inf"},
                              {"controls.selection-fill-alpha", "0.5"},
                              {"controls.normal-border-width", "1.6"},
                              {"menu.selected-background-alpha", "0.3"},
                              {"font.base-size", "13.4"},
                              {"spacing.scale", "1.25"},
                              {"spacing.scale-with-font", "no"},
                              {"font.title", "20"},
                              {"font.caption", "big"}}));
    // Alphas outside 0 to 1 are clamped: 2 becomes 1 and -0.5 becomes 0. Text that is no finite
    // number, like "abc" or "inf", is ignored, so those two fields keep their defaults of 0.18 and
    // 0.22.
    EXPECT_DOUBLE_EQ(r.normalFillAlpha, 1.0);
    EXPECT_DOUBLE_EQ(r.hoverFillAlpha, 0.0);
    EXPECT_DOUBLE_EQ(r.selectedFillAlpha, 0.18);
    EXPECT_DOUBLE_EQ(r.pressedFillAlpha, 0.22);
    EXPECT_DOUBLE_EQ(r.selectionFillAlpha, 0.5);
    // Whole-number fields round to the nearest value: 1.6 gives 2 here, and 13.4 gives a base size
    // of 13 below.
    EXPECT_EQ(r.borderWidth, 2);
    EXPECT_DOUBLE_EQ(r.menuSelectedFillAlpha, 0.3);
    EXPECT_EQ(r.baseFontSize, 13);
    EXPECT_DOUBLE_EQ(r.spacingScale, 1.25);
    EXPECT_FALSE(r.spacingScalesWithFont);
    // Font keys other than base-size are stored by role under the name after the dot. A value that
    // is no number adds no entry, so a lookup can tell "not set" from a size.
    EXPECT_EQ(r.roleFontSizes.value("title"), 20);
    EXPECT_FALSE(r.roleFontSizes.contains("caption"));
    EXPECT_FALSE(r.roleFontSizes.contains("base-size"));

    for (const char *word : {"true", "1", "yes", "TRUE"}) {
        ThemeRecord s;
        // The default is true, so it has to be switched off first or the accepted words would
        // prove nothing.
        s.spacingScalesWithFont = false;
        applyShellKeys(&s, mapOf({{"spacing.scale-with-font", word}}));
        EXPECT_TRUE(s.spacingScalesWithFont) << word;
    }
    ThemeRecord kept;
    // An unknown word is neither yes nor no and keeps the default.
    applyShellKeys(&kept, mapOf({{"spacing.scale-with-font", "maybe"}}));
    EXPECT_TRUE(kept.spacingScalesWithFont);
}

TEST(ShellFile, ResolvesGradientsReferencesAndWords) {
    ThemeRecord r;
    r.muted = QColor(0x41, 0x48, 0x68);
    // A value may name another key, and the lookup follows it for a limited number of steps. r1
    // passes through r2, r3 and r4 to reach #112233 and still resolves; r0 needs one step more and
    // gets the fallback. "self" and the loop pair never reach a colour, so they end in the
    // fallback as well.
    const TomlMap shell = mapOf({
        {"hyprland.active-border", "rgba(33ccffee) rgba(00ff99ee) 45deg"},
        {"menu.border", "hyprland.active-border"},
        {"r0", "r1"},
        {"r1", "r2"},
        {"r2", "r3"},
        {"r3", "r4"},
        {"r4", "#112233"},
        {"self", "self"},
        {"loop-a", "loop-b"},
        {"loop-b", "loop-a"},
        {"named", "urgent"},
    });
    // Differs from the literal colours in the table, so a fallback cannot pass for a resolved
    // value.
    const QColor fallback(1, 2, 3);
    struct Case {
        const char *value;
        QColor expected;
    } cases[] = {
        {"rgba(33ccffee) rgba(00ff99ee) 45deg", QColor(0x33, 0xcc, 0xff, 0xee)},
        {"90deg rgb(10, 20, 30) rgb(1, 1, 1)", QColor(10, 20, 30)},
        {"  #abcdef  ", QColor(0xab, 0xcd, 0xef)},
        {"menu.border", QColor(0x33, 0xcc, 0xff, 0xee)}, // two references deep
        {"r1", QColor(0x11, 0x22, 0x33)},                // three references
        {"r0", fallback},                                // four: past the depth limit
        {"self", fallback},
        {"loop-a", fallback},
        {"named", r.red},
        {"Foreground", r.foreground},
        {"text", r.foreground},
        {"background", r.background},
        {"ACCENT", r.accent},
        {"urgent", r.red},
        {"muted", r.muted},
        {"45deg", fallback},
        {"", fallback},
        {"orange", fallback},
    };
    // Of a gradient only the first colour counts, and the angle may stand before or after the
    // colours. In the eight-digit form the alpha comes last: 33ccffee has alpha 0xee. Colour words
    // ignore case and read the record passed in. "orange" is a field of the record but not such a
    // word, so it gives the fallback.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(resolveShellColour(shell, r, QString::fromUtf8(c.value), fallback), c.expected);
    }
}

TEST(ShellFile, BorderColoursDefaultAndTakeTheirAlpha) {
    ThemeRecord r;
    r.accent = QColor(0xff, 0x00, 0x00);
    r.foreground = QColor(0xee, 0xee, 0xee);
    // With no hyprland keys, the active border falls back to the accent and its foreground partner
    // to the foreground. The menu, popup and tooltip borders build on these two, so they depend on
    // the record's colours being set first.
    applyShellKeys(&r, mapOf({{"menu.border", "rgba(00ff0080)"},
                              {"menu.border-alpha", "0.5"},
                              {"popups.border-alpha", "0.25"},
                              {"tooltip.border-alpha", "7"},
                              {"menu.selected-text", "not a colour"}}));
    EXPECT_EQ(r.activeBorder, QColor(0xff, 0x00, 0x00));           // the accent
    EXPECT_EQ(r.activeBorderForeground, QColor(0xee, 0xee, 0xee)); // the foreground
    EXPECT_EQ(hexRgb(r.menuBorder), "#00ff00");
    // The colour's own alpha and the border-alpha key are multiplied: 0x80 is 128 of 255, about
    // 0.502, and half of that is about 0.251.
    EXPECT_NEAR(r.menuBorder.alphaF(), 128.0 / 255.0 * 0.5, 0.002);
    EXPECT_EQ(hexRgb(r.popupBorder), "#ff0000"); // the active border
    EXPECT_NEAR(r.popupBorder.alphaF(), 0.25, 0.002);
    EXPECT_EQ(r.tooltipBorder, QColor(0xee, 0xee, 0xee));    // alpha clamped to 1
    EXPECT_EQ(r.menuSelectedText, QColor(0xff, 0x00, 0x00)); // unparsable: the accent

    // Shows which default each border follows: the popup takes the active border, while the menu
    // and the tooltip take the active border's foreground.
    ThemeRecord chained;
    applyShellKeys(&chained, mapOf({{"hyprland.active-border", "rgb(1, 2, 3) rgb(4, 5, 6) 90deg"},
                                    {"hyprland.active-border-foreground", "accent"}}));
    EXPECT_EQ(chained.activeBorder, QColor(1, 2, 3));
    EXPECT_EQ(chained.popupBorder, QColor(1, 2, 3));
    EXPECT_EQ(chained.menuBorder, chained.accent);
    EXPECT_EQ(chained.tooltipBorder, chained.accent);
}

TEST(Rounding, AnswerParsing) {
    // A JSON object with an "int" key is an answer even when its value is unusable: -3, 2.5 and
    // the string "7" all give 0. Without that key, or with anything but an object, there is no
    // answer. The difference matters to the live theme, which keeps its old radius only when there
    // is no answer.
    struct Case {
        const char *json;
        bool answered;
        int radius;
    } cases[] = {
        {R"({"option":"decoration:rounding","int":10,"set":true})", true, 10},
        {R"({"int":0})", true, 0},
        {R"({"int":-3})", true, 0},
        {R"({"int":2.5})", true, 0},
        {R"({"int":"7"})", true, 0},
        {R"({"float":1.0})", false, 0},
        {R"([10])", false, 0},
        {"no json here", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        // 99 is a marker: when there is no answer, the caller's variable must stay untouched.
        int radius = 99;
        EXPECT_EQ(parseRoundingAnswer(QByteArray(c.json), &radius), c.answered);
        EXPECT_EQ(radius, c.answered ? c.radius : 99);
    }
}

TEST(ThemePaths, EnvironmentOrTheCurrentOmarchyTheme) {
    {
        ScopedEnv home("HOME", "/home/op");
        // The trailing slash is kept, which gives the double slash in the file path below, but it
        // must not turn the theme name into an empty string.
        ScopedEnv dir("RLV_OMARCHY_THEME_DIR", "/themes/kanagawa/");
        const ThemePaths p = currentThemePaths();
        EXPECT_EQ(p.colourFile, "/themes/kanagawa//colors.toml");
        EXPECT_EQ(readThemeName(p), "kanagawa");
        // Candidates are listed without these files having been created here; choosing the ones
        // that exist is a later step.
        const QStringList watch = themeWatchCandidates(p);
        EXPECT_TRUE(watch.contains("/home/op/.config/fontconfig/fonts.conf"));
        EXPECT_TRUE(watch.contains("/home/op/.config/hypr/looknfeel.lua"));
        EXPECT_TRUE(watch.contains("/themes/kanagawa/"));
    }
    {
        ScopedEnv home("HOME", "/home/op");
        // An empty variable counts as not set, so the path under HOME is used.
        ScopedEnv dir("RLV_OMARCHY_THEME_DIR", "");
        const ThemePaths p = currentThemePaths();
        EXPECT_EQ(p.themeDir, "/home/op/.local/state/omarchy/current/theme");
        EXPECT_EQ(p.shellFile, "/home/op/.local/state/omarchy/current/theme/shell.toml");
        EXPECT_TRUE(
            themeWatchCandidates(p).contains("/home/op/.local/state/omarchy/current/theme.name"));
    }
}

TEST(ShellFile, SizesAndScalesStayInADrawableRange) {
    struct Case {
        const char *key, *value;
        // A pointer to member lets one loop check different integer fields of the record.
        int ThemeRecord::*field;
        int expect;
    };
    // The value 1e300 does not fit an int, and converting it would be undefined, so the limit has
    // to apply while the number is still floating point. Zero and negative font sizes rise to the
    // minimum, whereas a border may be 0 wide.
    const Case ints[] = {
        {"font.base-size", "5000", &ThemeRecord::baseFontSize, kThemeFontMax},
        {"font.base-size", "480", &ThemeRecord::baseFontSize, kThemeFontMax},
        {"font.base-size", "1e300", &ThemeRecord::baseFontSize, kThemeFontMax},
        {"font.base-size", "0", &ThemeRecord::baseFontSize, kThemeFontMin},
        {"font.base-size", "-40", &ThemeRecord::baseFontSize, kThemeFontMin},
        {"controls.normal-border-width", "1000", &ThemeRecord::borderWidth, kThemeBorderMax},
        {"controls.normal-border-width", "-3", &ThemeRecord::borderWidth, 0},
    };
    for (const Case &c : ints) {
        ThemeRecord r;
        applyShellKeys(&r, mapOf({{c.key, c.value}}));
        EXPECT_EQ(r.*c.field, c.expect) << c.key << " = " << c.value;
    }
    ThemeRecord r;
    applyShellKeys(&r, mapOf({{"spacing.scale", "400"}, {"font.title", "5000"}}));
    EXPECT_DOUBLE_EQ(r.spacingScale, kThemeScaleMax);
    EXPECT_EQ(r.roleFontSizes.value("title"), kThemeFontMax);
    // Applied to the same record, so the new values must replace the maxima stored just before,
    // including the entry for the title role.
    applyShellKeys(&r, mapOf({{"spacing.scale", "0"}, {"font.title", "-1"}}));
    EXPECT_DOUBLE_EQ(r.spacingScale, kThemeScaleMin);
    EXPECT_EQ(r.roleFontSizes.value("title"), kThemeFontMin);
    int radius = 0;
    ASSERT_TRUE(parseRoundingAnswer(R"({"int": 100000})", &radius));
    EXPECT_EQ(radius, kThemeRadiusMax);
}

TEST(ThemeFiles, OnlySmallRegularFilesAreReadAndNothingBlocks) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray line = "accent = \"#112233\"\n";
    // The file is closed when the lambda returns, so its content is complete before the path is
    // used for reading.
    auto write = [&](const QString &name, const QByteArray &data) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
        return f.fileName();
    };
    // Pads the line with newlines to exactly kThemeFileMax bytes. The accent line comes first here
    // and in the longer file, so reading just the first part of that one would still find the
    // colour; it must be refused as a whole.
    QByteArray justFits = line;
    justFits.append(QByteArray(kThemeFileMax - line.size(), '\n'));
    QByteArray tooBig = justFits + "\n";
    const QString fifo = dir.filePath("fifo.toml");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.filePath("zero.toml");
    // The link leads to a device that never reaches an end of file, so the check has to look at
    // the target and not at the link.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    struct Case {
        const char *what;
        QString path;
        bool read;
    };
    const Case cases[] = {
        {"small file", write("small.toml", line), true},
        {"exactly 64 KiB", write("fits.toml", justFits), true},
        {"one byte more", write("big.toml", tooBig), false},
        {"20 MiB", write("huge.toml", QByteArray(20 << 20, '#')), false},
        {"a FIFO nobody writes", fifo, false},
        {"a link to /dev/zero", zero, false},
        {"a directory", dir.path(), false},
        {"missing", dir.filePath("none.toml"), false},
    };
    for (const Case &c : cases) {
        QElapsedTimer t;
        t.start();
        const TomlMap m = readTomlFile(c.path);
        EXPECT_LT(t.elapsed(), 500) << c.what;
        // The accent value tells whether the file was read: a refused or missing file gives a map
        // without it. The time limit above catches a reader that blocks.
        EXPECT_EQ(m.value("accent") == "#112233", c.read) << c.what;
    }
}
