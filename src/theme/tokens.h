// Sizes and the token map the style sheet template is filled from.
#pragma once
#include "theme/theme_record.h"

#include <QColor>
#include <QHash>
#include <QList>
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

// The backgrounds a control's text and marks are drawn on: the window's
// background and the hover, selected and pressed fills over it.
QList<QColor> controlBackgrounds(const ThemeRecord &r);

// The priority star painted on a talkgroup button: the theme's yellow, made
// darker or lighter where it falls short of 3:1 (a mark, not text) on any of
// the control backgrounds; a muted talkgroup's star is dimmer, within the
// same bound. Also the tokens "priorityStar" and "priorityStarMuted".
QColor priorityStarColour(const ThemeRecord &r, bool muted);

using TokenMap = QHash<QString, QString>;

TokenMap buildTokens(const ThemeRecord &r, const GlyphPaths &glyphs);

// Replaces every {name} whose name is a token; other brace pairs stay.
QString replaceTokens(const QString &text, const TokenMap &tokens);
