// Sidebar: the column on the left of the main window.
//
// From top to bottom: the selected talkgroup as a headline with the lock
// button, a hint after an automatic move, one TalkgroupButton per
// switchable talkgroup (and one for the talkgroup a QSY moved the selection
// to, while it is selected and not a switchable one), and the audio block with the microphone and
// speaker meters, the output mute button and the volume slider, which a low
// window leaves out.
//
// It shows the station's view and acts through the station; the window's
// clock moves the ages and the move hint, its meter tick feeds the meters
// through stepMeters().
#pragma once
#include "shell/station_view.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class LevelMeter;
class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;
class Station;
class TalkgroupButton;

class Sidebar : public QWidget {
    Q_OBJECT
  public:
    // `station` may be null (window-only mode, tests): clicks then do nothing.
    explicit Sidebar(Station *station, QWidget *parent = nullptr);

    // Shows the `parts` of `view` that changed; `now` is the monotonic time
    // in milliseconds. The talkgroup buttons are rebuilt only when the list
    // (talkgroups and their shown priorities) changed.
    void showView(const StationView &view, ViewParts parts, int64_t now);
    // Ages and the move hint against `now` (the window's clock).
    void showTimes(int64_t now);

    // The meter tick's period, and how much of a held level is left after
    // one tick: a fall from full to 0.1 takes about a quarter of a second
    // (20 frames a second are smooth for a bar this thin).
    static constexpr int kMeterTickMs = 50;
    static constexpr float kMeterDecay = 0.65f;

    // One meter tick: each held level rises to its input at once and
    // otherwise decays by kMeterDecay, but not below its input, dropping to
    // 0 below 0.001; the meter
    // shows it clamped to 1 when it moved visibly. Returns true when both
    // meters are at rest (held and shown 0), so the caller may slow down.
    // `ms` is the time since the last tick; the decay follows it.
    bool stepMeters(float micInput, float speakerInput, int ms = kMeterTickMs);

    // The buttons in display order.
    const QList<TalkgroupButton *> &talkgroupButtons() const { return buttons_; }
    // The button of a QSY talkgroup that is not switchable, or null.
    TalkgroupButton *qsyButton() const;
    // The talkgroup `step` places after (before, when negative) the selected
    // one in display order, wrapping around; the first (or last) one when
    // none is selected; 0 without buttons.
    uint32_t talkgroupAfter(int step) const;
    // The controls in the order Tab visits them.
    QList<QWidget *> tabChain() const;
    // Whether the audio block (meters, mute, volume) shows: a low window
    // leaves it out.
    bool audioShown() const { return !audioBlock_->isHidden(); }

    LevelMeter *micMeter = nullptr;
    LevelMeter *speakerMeter = nullptr;
    // Decaying levels kept between meter ticks (not clamped).
    float heldMic = 0.0f;
    float heldSpeaker = 0.0f;

  private:
    QWidget *makeMeterRow(QChar glyph, const QString &tip, LevelMeter **meter);
    void setLockState(bool locked);

  protected:
    void resizeEvent(QResizeEvent *event) override;

  signals:
    // The talkgroup buttons were rebuilt or reordered (the tab order follows).
    void orderChanged();

  private:
    void setMuteState(bool muted);
    void applyOrder(bool byLastHeard);
    void rebuildTalkgroups(const QList<TalkgroupView> &list);
    // Tooltips naming each button's Ctrl+digit key in display order.
    void updateKeyHints();
    // Scrolls the selected talkgroup's button into view.
    void keepSelectedVisible();
    TalkgroupButton *makeButton(uint32_t tg, int priority);

    Station *station_ = nullptr;
    StationView shown_;
    QLabel *headline_ = nullptr;
    QLabel *movedHint_ = nullptr;
    QToolButton *lockButton_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QWidget *listWidget_ = nullptr;
    class QScrollArea *scroll_ = nullptr;
    QWidget *audioBlock_ = nullptr; // meters, mute, volume
    QToolButton *muteButton_ = nullptr;
    QSlider *volumeSlider_ = nullptr;
    QList<TalkgroupButton *> buttons_;     // display order
    QList<TalkgroupButton *> configOrder_; // switchable-list order
    QString signature_;
};
