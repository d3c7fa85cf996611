// Colour values as the theme files write them, and the small colour maths
// the theme uses.
#pragma once
#include <QColor>
#include <QString>

// Parses "transparent", "#RRGGBB", "#RRGGBBAA", "rgb(RRGGBB)",
// "rgba(RRGGBBAA)", "rgb(r, g, b)" and "rgba(r, g, b, a)". Returns false and
// leaves *out alone for anything else (colour names included).
bool parseColourValue(const QString &text, QColor *out);

// a + (b - a) * t per RGB channel, fully opaque.
QColor mixColour(const QColor &a, const QColor &b, double t);

// "#rrggbb", lower case, alpha dropped.
QString hexRgb(const QColor &c);

// "rgba(r, g, b, a)" with the alpha as a fraction with three decimals.
QString cssRgba(const QColor &c);

// The colour with its alpha multiplied by `a` clamped to 0..1.
QColor colourWithAlpha(const QColor &c, double a);

// HSL lightness, 0..1.
double colourLightness(const QColor &c);
