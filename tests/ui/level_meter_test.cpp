// The level meter: the repaint threshold, and what a level looks like.
#include "tests/ui/ui_test_support.h"
#include "ui/level_meter.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QPaintEvent>

#include <gtest/gtest.h>

namespace {

class PaintCounter : public QObject {
  public:
    int paints = 0;
    QRegion painted; // what the paint events asked for since the last reset
    bool eventFilter(QObject *, QEvent *e) override {
        if (e->type() == QEvent::Paint) {
            ++paints;
            painted += static_cast<QPaintEvent *>(e)->region();
        }
        return false;
    }
};

} // namespace

TEST(LevelMeter, TakesALevelOnlyWhenItMovesEnough) {
    struct Case {
        float from, to;
        bool takes;
    } cases[] = {
        {0.0f, 0.003f, false},
        {0.0f, 0.004f, true},
        {0.5f, 0.5035f, false},
        {0.5f, 0.4959f, true},
        {0.5f, 1.0f, true},
        {0.0f, 0.0f, false},
        // A small remainder is still cleared when the level falls to zero,
        // so a silent meter really is empty.
        {0.0013f, 0.0f, true},
        {0.0013f, 0.002f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
        LevelMeter meter;
        meter.level = c.from;
        EXPECT_EQ(meter.setShownLevel(c.to), c.takes);
        EXPECT_FLOAT_EQ(meter.level, c.takes ? c.to : c.from);
        EXPECT_EQ(meter.atRest(), meter.level == 0.0f);
    }
}

TEST(LevelMeter, RepaintsOnlyForVisibleMoves) {
    QWidget window;
    window.resize(200, 40);
    auto *meter = new LevelMeter(&window);
    meter->setGeometry(10, 10, 120, 14);
    PaintCounter counter;
    meter->installEventFilter(&counter);
    window.show();
    QApplication::processEvents();
    counter.paints = 0;

    // Each step paints exactly when the meter takes the new level.
    struct Step {
        float to;
        bool paints;
    } steps[] = {{0.3f, true}, {0.303f, false}, {0.306f, true}, {0.309f, false}, {0.3f, true},
                 {0.2f, true}, {0.2f, false},   {0.0f, true},   {0.002f, false}, {0.0f, false}};
    for (const Step &s : steps) {
        SCOPED_TRACE(s.to);
        counter.paints = 0;
        EXPECT_EQ(meter->setShownLevel(s.to), s.paints);
        QApplication::processEvents();
        EXPECT_EQ(counter.paints > 0, s.paints);
    }
}

// A move repaints only the span between the old and the new end of the bar,
// and that span is enough: the old picture with the span painted over is
// the new picture, pixel for pixel.
TEST(LevelMeter, RepaintsOnlyTheSpanThatChanges) {
    QWidget window;
    window.resize(260, 40);
    auto *meter = new LevelMeter(&window);
    meter->setGeometry(10, 10, 200, 30);
    PaintCounter counter;
    meter->installEventFilter(&counter);
    window.show();
    QApplication::processEvents();

    struct Move {
        float from, to;
    } moves[] = {{0.0f, 0.3f}, {0.3f, 0.5f},    {0.5f, 0.2f},  {0.2f, 1.0f},
                 {1.0f, 0.0f}, {0.0f, 0.0125f}, {0.6f, 0.61f}, {0.995f, 0.3f}};
    for (const Move &m : moves) {
        SCOPED_TRACE(testing::Message() << m.from << " -> " << m.to);
        meter->level = m.from;
        const QImage before = renderOn(meter);
        QApplication::processEvents();
        counter.painted = QRegion();
        ASSERT_TRUE(meter->setShownLevel(m.to));
        QApplication::processEvents();
        const QRect span = counter.painted.boundingRect();
        ASSERT_FALSE(span.isEmpty());
        // Not the whole meter: a pixel or two around the two ends, and only
        // the rows of the track.
        const float lo = std::min(m.from, m.to) * 200, hi = std::max(m.from, m.to) * 200;
        EXPECT_GE(span.left(), (int)lo - 2);
        EXPECT_LE(span.right(), (int)hi + 2);
        EXPECT_LT(span.height(), 30);

        // The span painted alone over the old picture.
        QImage patched = before;
        meter->render(&patched, span.topLeft(), QRegion(span), QWidget::DrawChildren);
        EXPECT_EQ(patched, renderOn(meter)) << "something outside the span changed";
    }
}

TEST(LevelMeter, DrawsTheTrackAndAGradientUpToTheLevel) {
    LevelMeter meter;
    meter.resize(200, 30);
    const int midY = 15;
    const QRect leftEnd(4, midY - 1, 10, 3), rightEnd(186, midY - 1, 10, 3);

    meter.level = 0.0f;
    QImage img = renderOn(&meter);
    EXPECT_EQ(countNear(img, testcolour::green, {}, 40), 0);
    // The track is there: the bar's row differs from the background.
    EXPECT_FALSE(nearColour(img.pixelColor(100, midY), testcolour::bg, 2));
    // Centred: rows well above and below the bar stay background.
    EXPECT_TRUE(nearColour(img.pixelColor(100, 2), testcolour::bg, 0));
    EXPECT_TRUE(nearColour(img.pixelColor(100, 27), testcolour::bg, 0));

    meter.level = 0.3f;
    img = renderOn(&meter);
    EXPECT_GT(countNear(img, testcolour::green, leftEnd, 40), 20);
    EXPECT_EQ(countNear(img, testcolour::green, QRect(70, 0, 130, 30), 40), 0);
    EXPECT_EQ(countNear(img, testcolour::red, {}, 60), 0);

    meter.level = 1.0f;
    img = renderOn(&meter);
    EXPECT_GT(countNear(img, testcolour::green, leftEnd, 40), 20);
    EXPECT_GT(countNear(img, testcolour::red, rightEnd, 60), 10);
    // Yellow shows around 0.82 of the width.
    EXPECT_GT(countNear(img, testcolour::yellow, QRect(160, midY - 1, 8, 3), 40), 3);
}

TEST(LevelMeter, AssistiveTechnologySeesAValueInPercent) {
    LevelMeter meter;
    meter.setAccessibleName(QStringLiteral("Speaker level"));
    meter.level = 0.42f;
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(&meter);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->role(), QAccessible::ProgressBar);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Speaker level"));
    QAccessibleValueInterface *value = a->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->currentValue().toInt(), 42);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
}
