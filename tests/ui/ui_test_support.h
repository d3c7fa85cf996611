// Helpers shared by the widget tests: station views written by hand, the
// test theme's colours and pixel counting on rendered widgets.
#pragma once
#include "shell/station_view.h"
#include "tests/support/log_capture.h"

#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdlib>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

inline void PrintTo(const QString &s, std::ostream *os) {
    *os << '"' << s.toStdString() << '"';
}

// The colours of the theme test_main.cpp applies; each is easy to tell apart.
namespace testcolour {
inline const QColor bg{0x10, 0x14, 0x20};
inline const QColor fg{0xc8, 0xc8, 0xc8};
inline const QColor green{0x00, 0xd0, 0x40};
inline const QColor yellow{0xf0, 0xc0, 0x00};
inline const QColor red{0xff, 0x20, 0x40};
inline const QColor accent{0x30, 0x80, 0xff};
} // namespace testcolour

inline bool nearColour(QColor a, QColor b, int tolerance = 12) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Paints the widget (and its children) over the window background.
inline QImage renderOn(QWidget *w, const QColor &background = testcolour::bg) {
    QImage img(w->size(), QImage::Format_ARGB32);
    img.fill(background);
    w->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
    return img;
}

// Pixels near colour `c` inside `area` (the whole image when empty).
inline int countNear(const QImage &img, const QColor &c, QRect area = {}, int tolerance = 12) {
    if (area.isNull()) area = img.rect();
    area &= img.rect();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (nearColour(img.pixelColor(x, y), c, tolerance)) ++n;
    return n;
}

// Separate blobs of colour `c` (8-connected, at least 3 pixels) inside
// `area`.
inline int blobsOf(const QImage &img, const QColor &c, QRect area = {}, int tolerance = 40) {
    if (area.isNull()) area = img.rect();
    area &= img.rect();
    std::vector<char> seen((size_t)img.width() * img.height(), 0);
    const auto hit = [&](int x, int y) {
        return area.contains(x, y) && !seen[(size_t)y * img.width() + x] &&
               nearColour(img.pixelColor(x, y), c, tolerance);
    };
    int blobs = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!hit(x, y)) continue;
            int size = 0;
            std::vector<QPoint> stack{{x, y}};
            seen[(size_t)y * img.width() + x] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                ++size;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const QPoint q = p + QPoint(dx, dy);
                        if (!hit(q.x(), q.y())) continue;
                        seen[(size_t)q.y() * img.width() + q.x()] = 1;
                        stack.push_back(q);
                    }
            }
            if (size >= 3) ++blobs;
        }
    return blobs;
}

// Deletes what deleteLater() scheduled.
inline void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A station view the test writes by hand; nextParts() tells what changed
// since the view was last shown, as the station does (everything the first
// time).
class ViewFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kT0 = 10000000;

    ViewFixture() {
        view.hasCore = true;
        view.callsign = QStringLiteral("SM0OWN");
    }
    ViewParts nextParts() {
        const ViewParts parts = shownOnce ? viewDifference(shown, view) : kAllViewParts;
        shown = view;
        shownOnce = true;
        return parts;
    }

    LogCapture quiet{LOG_ERR};
    StationView view;
    StationView shown;
    bool shownOnce = false;
    int64_t now = kT0;
};
