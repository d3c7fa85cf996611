// Sizes and the token map the style sheet template is filled from.
#pragma once
#include "theme/theme_record.h"

#include <QHash>
#include <QString>

struct GlyphPaths {
    QString up;
    QString down;
    QString check;       // check mark in the background colour
    QString checkAccent; // check mark in the menu selected text colour
};

// Spacing unit: spacing scale × (scales with font ? max(base / 12, 1/12) : 1),
// at most kThemeUnitMax.
double spacingUnit(const ThemeRecord &r);

// max(1, round(n × u)).
int scaledPxFor(const ThemeRecord &r, double n);

// Pixel size of a font role: caption, body-small, body, title, heading
// (the role map first, else the base size times the role factor) or
// headline (always base × 1.667).
int roleSizeFor(const ThemeRecord &r, const QString &role);

using TokenMap = QHash<QString, QString>;

TokenMap buildTokens(const ThemeRecord &r, const GlyphPaths &glyphs);

// Replaces every {name} whose name is a token; other brace pairs stay.
QString replaceTokens(const QString &text, const TokenMap &tokens);
