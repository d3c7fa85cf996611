// LevelMeter: a thin horizontal bar showing an audio level from 0 to 1.
//
// It keeps no time of its own: the window's meter tick works out the
// decaying level and hands it over through setShownLevel(), which repaints
// only when the bar would visibly move, and then only the span between the
// old and the new end of the bar. The track and the full bar are drawn once
// per size and theme into pixmaps; a repaint copies parts of them.
#pragma once
#include <QPixmap>
#include <QWidget>

class LevelMeter : public QWidget {
    Q_OBJECT
  public:
    // Smallest move of the level worth a repaint.
    static constexpr float kMinStep = 0.004f;

    explicit LevelMeter(QWidget *parent = nullptr);

    // The level drawn, 0..1 (the writer clamps). Written by the meter tick,
    // followed by a repaint request; setShownLevel() does both.
    float level = 0.0f;

    // Takes `shown` when it differs from the drawn level by kMinStep or
    // more and moves the bar's end by half a pixel or more, or when it
    // drops to exactly 0 (so a bar at rest is really empty). Returns
    // whether the level changed and a repaint was asked for.
    bool setShownLevel(float shown);

    // A tick across the bar at this level (0: none), e.g. the target level.
    void setMark(float at);
    float mark() const { return mark_; }

    // Nothing drawn but the track.
    bool atRest() const { return level <= 0.0f; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    // The bar's track across the widget, and where a level ends on it.
    QRectF barRect() const;
    qreal endOf(float shown) const;
    // Draws the track and the full bar into the pixmaps when the size,
    // the pixel ratio or the theme's colours changed since the last time.
    void prepareImages();

    QPixmap track_, full_;
    QString imagesKey_;         // size, pixel ratio and colours the pixmaps show
    int announcedPercent_ = -1; // last value told to assistive technology
    float mark_ = 0.0f;
};
