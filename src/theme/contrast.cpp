/*
 * Measures the contrast of colour pairs and searches for a lightness that reaches a wanted ratio.
 * Ratios come from linear-light luminance, while the search moves in HSL lightness, so each
 * candidate is converted back to RGB and measured against all backgrounds.
 */
#include "theme/contrast.h"

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB curve; 10 (0.039) still takes the linear piece, 11 (0.043) the power one.
double channel(int v) {
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double worstRatio(const QColor &c, const QList<QColor> &backgrounds) {
    // 21 is black against white, the highest ratio possible, so an empty list also yields 21.
    double worst = 21.0;
    for (const QColor &b : backgrounds)
        worst = std::min(worst, contrastRatio(c, b));
    return worst;
}

QColor withLightness(const QColor &c, double lightness) {
    float h = 0, s = 0, l = 0, a = 0;
    c.getHslF(&h, &s, &l, &a);
    return QColor::fromHslF(h, s, std::clamp(lightness, 0.0, 1.0), 1.0f).toRgb();
}

} // namespace

double relativeLuminance(const QColor &c) {
    return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

double contrastRatio(const QColor &a, const QColor &b) {
    const double la = relativeLuminance(a), lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The result is opaque, which contrastRatio needs because it ignores alpha: white at alpha 128
// over black gives 128 per channel.
QColor overBase(const QColor &c, const QColor &base) {
    const double a = c.alphaF();
    auto mix = [a](int top, int under) {
        return std::clamp((int)std::lround(under + (top - under) * a), 0, 255);
    };
    return QColor(mix(c.red(), base.red()), mix(c.green(), base.green()),
                  mix(c.blue(), base.blue()));
}

QColor withContrast(const QColor &c, const QList<QColor> &backgrounds, double ratio) {
    const QColor opaque(c.red(), c.green(), c.blue());
    if (backgrounds.isEmpty() || worstRatio(opaque, backgrounds) >= ratio) return opaque;
    // The average only picks the direction. Near luminance 0.18 black and white contrast about
    // equally, 4.6:1 and 4.57:1.
    double average = 0;
    for (const QColor &b : backgrounds)
        average += relativeLuminance(b);
    average /= backgrounds.size();
    // Away from the backgrounds first: darker on light ones.
    const double first = average > 0.18 ? -1.0 : 1.0;
    const double start = c.lightnessF();
    QColor best = opaque;
    double bestRatio = worstRatio(opaque, backgrounds);
    for (double direction : {first, -first}) {
        for (int step = 1; step <= 100; ++step) {
            const double l = start + direction * step * 0.01;
            // The small margin keeps rounding errors from skipping pure black or white;
            // withLightness clamps the excess.
            if (l < -0.001 || l > 1.001) break;
            const QColor candidate = withLightness(opaque, l);
            const double r = worstRatio(candidate, backgrounds);
            if (r >= ratio) return candidate;
            if (r > bestRatio) {
                best = candidate;
                bestRatio = r;
            }
        }
    }
    // Neither direction reached the ratio, so this is the best colour seen and may still fall
    // short.
    return best;
}
