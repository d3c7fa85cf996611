/*
 * Locates the theme's files and turns their parsed key maps into a ThemeRecord. The paths come
 * first, then the colour map goes through applyColourKeys and after it the shell map through
 * applyShellKeys, which takes fallbacks and named colours from the record the first step filled.
 * Values that are absent or do not parse leave a default or a derived colour in place, so a
 * partial theme still gives a full record. The corner radius and the monospace family come from
 * outside the theme files, through the last two functions.
 */
#include "theme/theme_sources.h"

#include "theme/colour_parse.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// An unset variable and an empty one both give an empty string, so callers cannot tell them apart.
QString envText(const char *name) {
    return QString::fromLocal8Bit(qgetenv(name));
}

// The first key of `keys` present in the map; its colour when it parses.
// Returns nullopt when no key is present or the present one does not parse.
std::optional<QColor> pickColour(const TomlMap &map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        const auto it = map.constFind(QLatin1String(key));
        if (it == map.constEnd()) continue;
        QColor c;
        if (parseColourValue(*it, &c)) return c;
        // A malformed "background" does not let "color0" stand in for it: the search ends here and
        // the caller's default applies.
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<double> readReal(const TomlMap &map, const QString &key) {
    const auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    bool ok = false;
    const double v = it->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Leaves the field as it was when the key is missing or unreadable; otherwise 1.7 becomes 1.0 and
// -0.2 becomes 0.0.
void readAlpha(const TomlMap &map, const char *key, double *field) {
    if (const auto v = readReal(map, QLatin1String(key))) *field = std::clamp(*v, 0.0, 1.0);
}

// Rounds a size read from a file into the range a window can be drawn with.
int roundedSize(double v, int low, int high) {
    // Clamping comes before rounding so the result fits an int however large the input: with the
    // font range, 5000 gives 48 and 12.5 gives 13.
    return static_cast<int>(std::lround(std::clamp(v, (double)low, (double)high)));
}

QColor shellColour(const TomlMap &shell, const ThemeRecord &record, const char *key,
                   const QColor &fallback) {
    const auto it = shell.constFind(QLatin1String(key));
    if (it == shell.constEnd()) return fallback;
    return resolveShellColour(shell, record, *it, fallback, 0);
}

// A border colour with its alpha multiplied by the matching "-alpha" key.
QColor borderColour(const TomlMap &shell, const ThemeRecord &record, const char *key,
                    const char *alphaKey, const QColor &fallback) {
    const QColor c = shellColour(shell, record, key, fallback);
    // The alpha applies to whichever colour was chosen, the fallback included: "menu.border-alpha"
    // alone still fades the inherited border colour.
    double a = 1.0;
    if (const auto v = readReal(shell, QLatin1String(alphaKey))) a = *v;
    return colourWithAlpha(c, a);
}

} // namespace

// With a directory from the environment nameFile stays empty, which readThemeName and
// themeWatchCandidates rely on. stateDir is filled in both cases.
ThemePaths currentThemePaths() {
    ThemePaths p;
    p.stateDir = envText("HOME") + QStringLiteral("/.local/state/omarchy/current");
    const QString fromEnv = envText("RLV_OMARCHY_THEME_DIR");
    if (!fromEnv.isEmpty()) {
        p.themeDir = fromEnv;
        p.fromEnvironment = true;
    } else {
        p.themeDir = p.stateDir + QStringLiteral("/theme");
        p.nameFile = p.stateDir + QStringLiteral("/theme.name");
    }
    p.colourFile = p.themeDir + QStringLiteral("/colors.toml");
    p.shellFile = p.themeDir + QStringLiteral("/shell.toml");
    return p;
}

QString readThemeName(const ThemePaths &paths) {
    // cleanPath drops a trailing slash, without which "/themes/dusk/" would give an empty file
    // name instead of "dusk".
    if (paths.fromEnvironment) return QFileInfo(QDir::cleanPath(paths.themeDir)).fileName();
    return QString::fromUtf8(readThemeFile(paths.nameFile)).trimmed();
}

// Paths are not checked for existence, so the caller must cope with absent ones. fonts.conf is
// listed because it can change the answer of fc-match while the theme files stay the same.
QStringList themeWatchCandidates(const ThemePaths &paths) {
    const QString home = envText("HOME");
    QStringList out{paths.colourFile, paths.shellFile};
    if (!paths.nameFile.isEmpty()) out << paths.nameFile;
    out << home + QStringLiteral("/.config/fontconfig/fonts.conf")
        << home + QStringLiteral("/.config/hypr/looknfeel.lua") << paths.themeDir;
    return out;
}

void applyColourKeys(ThemeRecord *r, const TomlMap &c) {
    // One key of any name is enough to count as a theme. A map holding just "mode" keeps the base
    // colours but still recomputes the derived ones below.
    r->themeFound = !c.isEmpty();
    if (!r->themeFound) return;

    // These eight keep the record's present value when nothing usable is found. They must be read
    // before the derived colours, which mix them or fall back on them.
    if (auto v = pickColour(c, {"background", "color0"})) r->background = *v;
    if (auto v = pickColour(c, {"foreground", "color7"})) r->foreground = *v;
    if (auto v = pickColour(c, {"red", "color1"})) r->red = *v;
    if (auto v = pickColour(c, {"green", "color2"})) r->green = *v;
    if (auto v = pickColour(c, {"yellow", "color3"})) r->yellow = *v;
    if (auto v = pickColour(c, {"blue", "color4"})) r->blue = *v;
    if (auto v = pickColour(c, {"magenta", "color5"})) r->magenta = *v;
    if (auto v = pickColour(c, {"cyan", "color6"})) r->cyan = *v;

    const QColor bg = r->background;
    const QColor fg = r->foreground;
    const QColor black(0, 0, 0);
    const QColor white(255, 255, 255);
    r->orange = pickColour(c, {"orange", "bright_yellow", "color11"})
                    .value_or(mixColour(r->red, r->yellow, 0.5));
    // "color4" also feeds blue, but there "blue" comes first. With both keys set and no "accent",
    // the accent takes color4 while blue takes its own key.
    r->accent = pickColour(c, {"accent", "color4"}).value_or(r->blue);
    r->muted = pickColour(c, {"muted", "color8"}).value_or(mixColour(fg, bg, 0.60));
    r->selection =
        pickColour(c, {"selection", "selection_background"}).value_or(mixColour(bg, fg, 0.15));
    r->darkBackground = pickColour(c, {"dark_background"}).value_or(mixColour(bg, black, 0.25));
    r->darkerBackground = pickColour(c, {"darker_background"}).value_or(mixColour(bg, black, 0.45));
    r->lighterBackground = pickColour(c, {"lighter_background"}).value_or(mixColour(bg, fg, 0.08));
    r->darkForeground = pickColour(c, {"dark_foreground"}).value_or(mixColour(fg, bg, 0.45));
    r->lightForeground = pickColour(c, {"light_foreground"}).value_or(mixColour(fg, white, 0.08));
    r->brightForeground =
        pickColour(c, {"bright_foreground", "color15"}).value_or(mixColour(fg, white, 0.15));

    // A given mode outranks the background: "light" in any case means light and any other word
    // means dark. Without one, a background lightness below 0.5 means dark.
    const QString mode = c.value(QStringLiteral("mode")).trimmed().toLower();
    if (!mode.isEmpty())
        r->dark = mode != QLatin1String("light");
    else
        r->dark = colourLightness(bg) < 0.5;
}

QColor resolveShellColour(const TomlMap &shell, const ThemeRecord &record, const QString &value,
                          const QColor &fallback, int depth) {
    // Splits at white space outside parentheses: "rgba(1, 2, 3, 0.5) accent 45deg" gives three
    // parts, with the colour function kept whole.
    static const QRegularExpression splitter(QStringLiteral("\\s+(?![^(]*\\))"));
    const QStringList parts = value.trimmed().split(splitter, Qt::SkipEmptyParts);
    QString word;
    // Takes the first part that is not an angle, so "45deg #ff0000 #00ff00" gives "#ff0000". An
    // empty value or a lone angle leaves the word empty.
    for (const QString &part : parts) {
        if (!part.endsWith(QLatin1String("deg"))) {
            word = part;
            break;
        }
    }
    if (word.isEmpty()) return fallback;

    // Keys of the shell file come before the theme words, so a key named like one of them
    // redirects it. A key that names itself is not followed, and a longer loop ends after four
    // steps, where the word is read as a colour or gives the fallback. Keys match as written,
    // theme words in any case.
    if (depth < 4) {
        const auto it = shell.constFind(word);
        if (it != shell.constEnd() && *it != word)
            return resolveShellColour(shell, record, *it, fallback, depth + 1);
    }

    const QString lower = word.toLower();
    if (lower == QLatin1String("foreground") || lower == QLatin1String("text"))
        return record.foreground;
    if (lower == QLatin1String("background")) return record.background;
    if (lower == QLatin1String("accent")) return record.accent;
    if (lower == QLatin1String("urgent")) return record.red;
    if (lower == QLatin1String("muted")) return record.muted;

    QColor c;
    if (parseColourValue(word, &c)) return c;
    return fallback;
}

void applyShellKeys(ThemeRecord *r, const TomlMap &s) {
    readAlpha(s, "controls.normal-fill-alpha", &r->normalFillAlpha);
    readAlpha(s, "controls.hover-cursor-fill-alpha", &r->hoverFillAlpha);
    readAlpha(s, "controls.selected-fill-alpha", &r->selectedFillAlpha);
    readAlpha(s, "controls.pressed-fill-alpha", &r->pressedFillAlpha);
    readAlpha(s, "controls.selection-fill-alpha", &r->selectionFillAlpha);
    readAlpha(s, "controls.normal-border-alpha", &r->normalBorderAlpha);
    readAlpha(s, "controls.hover-cursor-border-alpha", &r->hoverBorderAlpha);
    readAlpha(s, "controls.focus-border-alpha", &r->focusBorderAlpha);
    if (const auto v = readReal(s, QStringLiteral("controls.normal-border-width")))
        r->borderWidth = roundedSize(*v, 0, kThemeBorderMax);

    // Order matters from here on: the menu and tooltip borders fall back on
    // activeBorderForeground, and the popup border on activeBorder. A file that sets just
    // "hyprland.active-border" therefore recolours popups too.
    r->activeBorder = shellColour(s, *r, "hyprland.active-border", r->accent);
    r->activeBorderForeground =
        shellColour(s, *r, "hyprland.active-border-foreground", r->foreground);
    r->menuBorder =
        borderColour(s, *r, "menu.border", "menu.border-alpha", r->activeBorderForeground);
    r->menuSelectedText = shellColour(s, *r, "menu.selected-text", r->accent);
    readAlpha(s, "menu.selected-background-alpha", &r->menuSelectedFillAlpha);
    r->tooltipBorder =
        borderColour(s, *r, "tooltip.border", "tooltip.border-alpha", r->activeBorderForeground);
    r->popupBorder = borderColour(s, *r, "popups.border", "popups.border-alpha", r->activeBorder);

    if (const auto v = readReal(s, QStringLiteral("font.base-size")))
        r->baseFontSize = roundedSize(*v, kThemeFontMin, kThemeFontMax);
    if (const auto v = readReal(s, QStringLiteral("spacing.scale")))
        r->spacingScale = std::clamp(*v, kThemeScaleMin, kThemeScaleMax);
    // Any other word, or a missing key, keeps the present setting.
    const QString withFont = s.value(QStringLiteral("spacing.scale-with-font")).trimmed().toLower();
    if (withFont == QLatin1String("true") || withFont == QLatin1String("1") ||
        withFont == QLatin1String("yes"))
        r->spacingScalesWithFont = true;
    else if (withFont == QLatin1String("false") || withFont == QLatin1String("0") ||
             withFont == QLatin1String("no"))
        r->spacingScalesWithFont = false;

    const QLatin1String fontPrefix("font.");
    // The rest of the key becomes the role name, so "font.title" set to 15 stores 15 under "title"
    // for roleSizeFor. These are pixel sizes that do not grow with the base size, which is skipped
    // here because it is not a role.
    for (auto it = s.constBegin(); it != s.constEnd(); ++it) {
        if (!it.key().startsWith(fontPrefix) || it.key() == QLatin1String("font.base-size"))
            continue;
        const QString role = it.key().mid(fontPrefix.size());
        if (role.isEmpty()) continue;
        if (const auto v = readReal(s, it.key()))
            r->roleFontSizes.insert(role, roundedSize(*v, kThemeFontMin, kThemeFontMax));
    }
}

// Writes the radius only when it returns true. {"int": 40} gives 32 and a negative number gives 0;
// an "int" that is not a whole number also counts as an answer of 0.
bool parseRoundingAnswer(const QByteArray &json, int *radius) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) return false;
    const QJsonObject obj = doc.object();
    if (!obj.contains(QLatin1String("int"))) return false;
    *radius = std::clamp(obj.value(QLatin1String("int")).toInt(0), 0, kThemeRadiusMax);
    return true;
}

// Blocks the calling thread while fc-match runs. Failure to start, a timeout, a bad exit and an
// unknown family all end in the generic name.
QString queryMonospaceFamily() {
    const QString fallback = QStringLiteral("monospace");
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(QStringLiteral("fc-match"),
            {QStringLiteral("-f"), QStringLiteral("%{family[0]}"), QStringLiteral("monospace")});
    if (!p.waitForFinished(1500)) {
        // waitForFinished also fails when the program could not start, and then there is nothing
        // to kill. After a timeout the short second wait lets the killed process end before its
        // QProcess is destroyed.
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(500);
        }
        return fallback;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return fallback;
    const QString family = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // fontconfig can name a family that Qt does not list, so the answer is used only on an exact
    // match.
    if (family.isEmpty() || !QFontDatabase::families().contains(family)) return fallback;
    return family;
}
