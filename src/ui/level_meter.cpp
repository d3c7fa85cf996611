/*
 * Draws a level as a coloured bar by copying from two prepared pixmaps, the empty track and the
 * full bar, and reports the same level to screen readers as a percentage. A new level enters
 * through setShownLevel(), which drops moves too small to see and asks for a repaint of the
 * changed span. paintEvent() then brings the pixmaps up to date and joins them at the level's end.
 * Both sides take that position from endOf(), so the span marked for repaint and the bar drawn
 * agree.
 */
#include "ui/level_meter.h"

#include "theme/omarchy_theme.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Clamps first, then rounds to the nearest percent: 0.456 gives 46, and 1.3 gives 100.
int percentOf(float level) {
    return (int)std::lround(std::clamp(level, 0.0f, 1.0f) * 100.0f);
}

// Screen readers see the meter as a progress bar whose value is the level
// in percent.
class MeterAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit MeterAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}

    void *interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return LevelMeter::tr("%1%").arg(percentOf(meter()->level));
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return percentOf(meter()->level); }
    // Does nothing: the level is an output, so assistive technology cannot set it.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    // The cast holds because meterFactory() creates this interface only for the class name
    // LevelMeter.
    LevelMeter *meter() const { return static_cast<LevelMeter *>(widget()); }
};

QAccessibleInterface *meterFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("LevelMeter") && object && object->isWidgetType())
        return new MeterAccessible(static_cast<QWidget *>(object));
    // Null leaves the object to the other accessibility factories.
    return nullptr;
}

} // namespace

LevelMeter::LevelMeter(QWidget *parent) : QWidget(parent) {
    // The static's initializer runs once per process, at the first meter, so further meters do not
    // install the factory again.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(meterFactory);
        return true;
    }();
    (void)factoryInstalled;
    setFocusPolicy(Qt::NoFocus);
    // The meter paints its own background (the window's), so moving it
    // repaints the meter alone and not the window and sidebar behind it.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

bool LevelMeter::setShownLevel(float shown) {
    const float from = level;
    const qreal oldEnd = endOf(from), newEnd = endOf(shown);
    // Measured in device pixels. On a bar 120 wide at ratio 1 a step of 0.004 moves the end 0.48
    // pixels and is dropped, while 0.01 moves it 1.2 and is taken. A dropped step leaves level as
    // it was, so a slow drift adds up until it shows.
    const bool visible = std::fabs(newEnd - oldEnd) * devicePixelRatioF() >= 0.5;
    const bool moved =
        (std::fabs(shown - from) >= kMinStep && visible) || (shown == 0.0f && from != 0.0f);
    if (!moved) return false;
    level = shown;
    // Only the span between the old and the new end changes (a pixel more
    // on each side for the partly covered one); above and below the track
    // both images are the background.
    const QRectF bar = barRect();
    // Ends at 30.4 and 42.6 give left 29 and right 44, a strip 15 pixels wide.
    const int left = (int)std::floor(std::min(oldEnd, newEnd)) - 1;
    const int right = (int)std::ceil(std::max(oldEnd, newEnd)) + 1;
    const int top = (int)std::floor(bar.top()) - 1;
    const int bottom = (int)std::ceil(bar.bottom()) + 1;
    update(QRect(left, top, right - left, bottom - top).intersected(rect()));
    if (QAccessible::isActive()) {
        const int percent = percentOf(level);
        // Many small moves share one percentage, and only a new one is announced; the initial -1
        // lets the first through.
        if (percent != announcedPercent_) {
            announcedPercent_ = percent;
            QAccessibleValueChangeEvent event(this, percent);
            QAccessible::updateAccessibility(&event);
        }
    }
    return true;
}

QSize LevelMeter::sizeHint() const {
    return {scaledPx(120), scaledPx(14)};
}

QSize LevelMeter::minimumSizeHint() const {
    return {scaledPx(40), scaledPx(6)};
}

QRectF LevelMeter::barRect() const {
    const qreal t = scaledPx(6);
    return {0, (height() - t) / 2.0, (qreal)width(), t};
}

void LevelMeter::setMark(float at) {
    at = std::clamp(at, 0.0f, 1.0f);
    if (at == mark_) return;
    mark_ = at;
    // Repaints the whole meter, since the tick has to vanish at its old place and appear at the
    // new one, over the full height.
    update();
}

qreal LevelMeter::endOf(float shown) const {
    const QRectF bar = barRect();
    return bar.left() + std::clamp(shown, 0.0f, 1.0f) * bar.width();
}

void LevelMeter::prepareImages() {
    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    const qreal ratio = devicePixelRatioF();
    const QString key = QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                            .arg(width())
                            .arg(height())
                            .arg(ratio)
                            .arg(theme.background.rgba())
                            .arg(theme.foreground.rgba())
                            .arg(theme.green.rgba())
                            .arg(theme.yellow.rgba())
                            .arg(theme.red.rgba())
                            .arg(theme.selectedFillAlpha);
    if (key == imagesKey_) return;
    imagesKey_ = key;

    const QRectF bar = barRect();
    QPainterPath pill;
    pill.addRoundedRect(bar, bar.height() / 2.0, bar.height() / 2.0);
    // The gradient spans the whole bar, not the lit part, so a given place keeps its colour at
    // whatever level. On a bar 120 wide green holds up to 74.4, yellow peaks at 98.4 and red is
    // reached at the right end.
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    gradient.setColorAt(0.0, theme.green);
    gradient.setColorAt(0.62, theme.green);
    gradient.setColorAt(0.82, theme.yellow);
    gradient.setColorAt(1.0, theme.red);
    auto draw = [&](bool full) {
        // At least one pixel each way: a widget of zero size would otherwise give a null pixmap,
        // which cannot be painted on.
        QPixmap image((size() * ratio).expandedTo(QSize(1, 1)));
        image.setDevicePixelRatio(ratio);
        // The widget is marked as painting opaquely, so these images must cover the background
        // outside the pill as well.
        image.fill(theme.background);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.fillPath(pill, withAlpha(theme.foreground, theme.selectedFillAlpha));
        if (full) {
            p.setClipPath(pill);
            p.fillRect(bar, gradient);
        }
        return image;
    };
    track_ = draw(false);
    full_ = draw(true);
}

void LevelMeter::paintEvent(QPaintEvent *event) {
    // The full bar left of the level's end, the track right of it, and the
    // pixel the end falls in blended between the two.
    prepareImages();
    QPainter p(this);
    const qreal ratio = track_.devicePixelRatio();
    const QRect dirty = event->rect();
    auto copy = [&](const QRect &area, const QPixmap &from) {
        const QRect part = area.intersected(dirty);
        if (part.isEmpty()) return;
        // Pixmap sources are in device pixels: at ratio 2 a part at x 10, 15 wide, is read from x
        // 20, 30 wide.
        const QRect source =
            QRectF(QPointF(part.topLeft()) * ratio, QSizeF(part.size()) * ratio).toRect();
        p.drawPixmap(part, from, source);
    };
    const qreal end = level > 0.0f ? endOf(level) : 0.0;
    const int whole = (int)std::floor(end);
    copy(QRect(0, 0, whole, height()), full_);
    // The track goes down first in the pixel that is then blended. Level 0.43 on a width of 120
    // ends at 51.6: columns 0 to 50 come from the full bar, and column 51 gets it at opacity 0.6
    // over the track.
    copy(QRect(whole, 0, width() - whole, height()), track_);
    if (end > whole) {
        p.setOpacity(end - whole);
        copy(QRect(whole, 0, 1, height()), full_);
    }
    if (mark_ > 0.0f) {
        // Undoes the blend's opacity, which would otherwise make the tick translucent.
        p.setOpacity(1.0);
        const qreal x = std::round(endOf(mark_));
        p.fillRect(QRectF(x - 0.5 * scaledPx(2), 0, scaledPx(2), height()),
                   OmarchyTheme::instance()->record().foreground);
    }
}
