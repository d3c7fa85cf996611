// The theme's tokens and style sheet on arbitrary theme files: the input is
// a colour file and a shell file (split at the first NUL byte). Property:
// the style sheet is complete and drawable — no token of the map is left
// in braces, every size is a whole number inside the clamped range (so no
// theme can make the window's pixmaps explode), every colour is a valid
// rgba(), and replacing tokens in an arbitrary text never touches a brace
// pair that names no token.
#include "theme/stylesheet.h"
#include "theme/theme_record.h"
#include "theme/theme_sources.h"
#include "theme/tokens.h"
#include "theme/toml_reader.h"

#include <QRegularExpression>

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *nul = (const char *)memchr(data, 0, size);
    const size_t split = nul ? (size_t)(nul - (const char *)data) : size;
    const QString colours = QString::fromUtf8((const char *)data, (qsizetype)split);
    const QString shell =
        nul ? QString::fromUtf8(nul + 1, (qsizetype)(size - split - 1)) : QString();
    ThemeRecord r;
    const TomlMap colourMap = parseTomlSubset(colours);
    if (!colourMap.isEmpty()) applyColourKeys(&r, colourMap);
    applyShellKeys(&r, parseTomlSubset(shell));
    const GlyphPaths glyphs{QStringLiteral("/g/up.svg"), QStringLiteral("/g/down.svg"),
                            QStringLiteral("/g/check.svg"), QStringLiteral("/g/check-accent.svg")};
    const TokenMap tokens = buildTokens(r, glyphs);
    const QString sheet = buildStyleSheet(tokens);

    static const QRegularExpression brace(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    for (auto it = brace.globalMatch(sheet); it.hasNext();)
        if (tokens.contains(it.next().captured(1))) abort();

    // Sizes: whole numbers from 0 (integer halves of 1) to the largest a
    // clamped theme allows.
    const int biggest = (int)(72 * kThemeUnitMax + 1);
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    static const QRegularExpression rgba(
        QStringLiteral("^rgba\\((\\d+), (\\d+), (\\d+), (\\d\\.\\d{3})\\)$"));
    for (auto it = tokens.constBegin(); it != tokens.constEnd(); ++it) {
        const QString &v = it.value();
        if (it.key() == QLatin1String("fontFamily") || it.key().startsWith(QLatin1String("glyph")))
            continue;
        if (number.match(v).hasMatch()) {
            bool ok = false;
            const int n = v.toInt(&ok);
            if (!ok || n > std::max(biggest, kThemeFontMax * 2)) abort();
            continue;
        }
        const auto m = rgba.match(v);
        if (!m.hasMatch()) abort();
        for (int i = 1; i <= 3; i++)
            if (m.captured(i).toInt() > 255) abort();
        if (m.captured(4).toDouble() > 1.0) abort();
    }
    const double u = spacingUnit(r);
    if (!(u > 0 && u <= kThemeUnitMax)) abort();

    // The shell text as a template: brace pairs that name no token stay.
    const QString replaced = replaceTokens(shell, tokens);
    for (auto it = brace.globalMatch(shell); it.hasNext();) {
        const QString whole = it.next().captured(0);
        if (!tokens.contains(whole.mid(1, whole.size() - 2)) && !replaced.contains(whole)) abort();
    }
    return 0;
}
