#include "ui/level_meter.h"

#include "theme/omarchy_theme.h"

#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QAccessibleWidget>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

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
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

  private:
    LevelMeter *meter() const { return static_cast<LevelMeter *>(widget()); }
};

QAccessibleInterface *meterFactory(const QString &className, QObject *object) {
    if (className == QLatin1String("LevelMeter") && object && object->isWidgetType())
        return new MeterAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

LevelMeter::LevelMeter(QWidget *parent) : QWidget(parent) {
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
    const bool moved = std::fabs(shown - level) >= kMinStep || (shown == 0.0f && level != 0.0f);
    if (!moved) return false;
    level = shown;
    update();
    if (QAccessible::isActive()) {
        const int percent = percentOf(level);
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

void LevelMeter::paintEvent(QPaintEvent *) {
    const ThemeRecord &theme = OmarchyTheme::instance()->record();
    QPainter p(this);
    p.fillRect(rect(), theme.background);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    const qreal t = scaledPx(6);
    const QRectF bar(0, (height() - t) / 2.0, width(), t);
    QPainterPath pill;
    pill.addRoundedRect(bar, t / 2.0, t / 2.0);
    p.fillPath(pill, withAlpha(theme.foreground, theme.selectedFillAlpha));

    if (level <= 0.0f) return;
    QLinearGradient gradient(bar.topLeft(), bar.topRight());
    gradient.setColorAt(0.0, theme.green);
    gradient.setColorAt(0.62, theme.green);
    gradient.setColorAt(0.82, theme.yellow);
    gradient.setColorAt(1.0, theme.red);
    p.save();
    p.setClipPath(pill);
    p.fillRect(QRectF(bar.left(), bar.top(), std::min(level, 1.0f) * bar.width(), bar.height()),
               gradient);
    p.restore();
}
