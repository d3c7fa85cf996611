// LevelMeter: a thin horizontal bar showing an audio level from 0 to 1.
//
// It keeps no time of its own: the window's meter tick works out the
// decaying level and hands it over through setShownLevel(), which repaints
// only when the bar would visibly move.
#pragma once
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
    // more, or when it drops to exactly 0 (so a bar at rest is really
    // empty). Returns whether the level changed and a repaint was asked for.
    bool setShownLevel(float shown);

    // Nothing drawn but the track.
    bool atRest() const { return level <= 0.0f; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    int announcedPercent_ = -1; // last value told to assistive technology
};
