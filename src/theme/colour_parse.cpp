/*
 * Turns colour text into QColor values and back, and does small per-channel arithmetic on colours.
 * The parser tries one spelling after another; the first pattern that matches decides, so a bad
 * number inside it fails the whole parse instead of falling through.
 */
#include "theme/colour_parse.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// The patterns have already checked for two hex digits at `at`; a failed conversion would read as
// 0, not as an error.
int hexByte(const QString &s, int at) {
    return s.mid(at, 2).toInt(nullptr, 16);
}

} // namespace

bool parseColourValue(const QString &text, QColor *out) {
    const QString v = text.trimmed();
    if (v.compare(QLatin1String("transparent"), Qt::CaseInsensitive) == 0) {
        *out = QColor(0, 0, 0, 0);
        return true;
    }
    // Eight digits carry the alpha last, while QColor's own eight-digit text puts it first, so
    // they are split by hand: #11223380 gives alpha 128.
    static const QRegularExpression hashForm(QStringLiteral("^#([0-9A-Fa-f]{6}|[0-9A-Fa-f]{8})$"));
    if (const auto m = hashForm.match(v); m.hasMatch()) {
        const QString h = m.captured(1);
        *out = QColor(hexByte(h, 0), hexByte(h, 2), hexByte(h, 4),
                      h.size() == 8 ? hexByte(h, 6) : 255);
        return true;
    }
    static const QRegularExpression hexFunc(
        QStringLiteral("^rgba?\\(\\s*([0-9A-Fa-f]{6})([0-9A-Fa-f]{2})?\\s*\\)$"));
    if (const auto m = hexFunc.match(v); m.hasMatch()) {
        const QString h = m.captured(1);
        const int alpha = m.captured(2).isEmpty() ? 255 : hexByte(m.captured(2), 0);
        *out = QColor(hexByte(h, 0), hexByte(h, 2), hexByte(h, 4), alpha);
        return true;
    }
    static const QRegularExpression decFunc(QStringLiteral(
        "^rgba?\\(\\s*(\\d+)\\s*,\\s*(\\d+)\\s*,\\s*(\\d+)\\s*(?:,\\s*([0-9.]+)\\s*)?\\)$"));
    if (const auto m = decFunc.match(v); m.hasMatch()) {
        int rgb[3] = {0, 0, 0};
        for (int i = 0; i < 3; ++i) {
            bool ok = false;
            const int n = m.captured(i + 1).toInt(&ok);
            // The pattern allows any number of digits: `ok` catches int overflow, the range check
            // catches 256.
            if (!ok || n > 255) return false;
            rgb[i] = n;
        }
        int alpha = 255;
        if (!m.captured(4).isEmpty()) {
            bool ok = false;
            const double a = m.captured(4).toDouble(&ok);
            if (!ok || !std::isfinite(a)) return false;
            // Up to 1 it is a fraction; above 1 it is already 0..255.
            const double byte = a > 1.0 ? a : a * 255.0;
            // 0.5 gives 127.5 and rounds to 128, 1 gives 255, 2 stays 2, and 300 is cut to 255.
            alpha = std::clamp(static_cast<int>(std::lround(byte)), 0, 255);
        }
        *out = QColor(rgb[0], rgb[1], rgb[2], alpha);
        return true;
    }
    return false;
}

QColor mixColour(const QColor &a, const QColor &b, double t) {
    // The clamp stops a t outside 0..1 at the channel limits; 10 and 20 at 0.25 give 13.
    auto ch = [t](int x, int y) {
        return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
    };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()), 255);
}

QString hexRgb(const QColor &c) {
    return QColor(c.red(), c.green(), c.blue()).name(QColor::HexRgb).toLower();
}

QString cssRgba(const QColor &c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

QColor colourWithAlpha(const QColor &c, double a) {
    QColor out = c;
    // Scales the alpha already there: 0.5 with a = 0.5 ends near 0.25.
    out.setAlphaF(std::clamp(c.alphaF() * std::clamp(a, 0.0, 1.0), 0.0, 1.0));
    return out;
}

double colourLightness(const QColor &c) {
    return c.toHsl().lightnessF();
}
