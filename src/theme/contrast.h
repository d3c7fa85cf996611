// Contrast between colours as the accessibility guidelines measure it, and
// the nearest colour of the same hue and saturation that reaches a wanted
// contrast: a theme's pair that falls short keeps its colours' character
// and only changes lightness.
#pragma once
#include <QColor>
#include <QList>

// Relative luminance, 0 (black) to 1 (white).
double relativeLuminance(const QColor &c);

// (lighter + 0.05) / (darker + 0.05): 1 to 21. Alphas are ignored.
double contrastRatio(const QColor &a, const QColor &b);

// `c` with its alpha drawn over the opaque `base`.
QColor overBase(const QColor &c, const QColor &base);

// Normal text wants 4.5:1, large text (24 px, or 18.66 px bold) and the
// parts of controls 3:1.
constexpr double kTextContrast = 4.5;
constexpr double kLargeTextContrast = 3.0;

// `c` (opaque) when it reaches `ratio` against every colour of `backgrounds`;
// otherwise the colour of its hue and saturation whose HSL lightness is the
// least changed one that does (towards black on light backgrounds, towards
// white on dark ones; the other way when that cannot reach it).
QColor withContrast(const QColor &c, const QList<QColor> &backgrounds, double ratio);
