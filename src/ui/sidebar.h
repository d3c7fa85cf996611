// Sidebar: the column on the left of the main window.
//
// From top to bottom: the selected talkgroup as a headline with the lock
// button, a hint after an automatic move, one TalkgroupButton per
// switchable talkgroup (and one for the talkgroup a QSY moved the selection
// to, while it is selected and not a switchable one), and the audio block with the microphone and
// speaker meters, the output mute button and the volume slider.
//
// The window's model tick calls refresh(now); its meter tick feeds the
// meters through stepMeters() (or writes heldMic / heldSpeaker and the
// meters itself). Everything is read from the core and only touched when it
// changed.
#pragma once
#include <QList>
#include <QString>
#include <QWidget>

#include <cstdint>

class LevelMeter;
class QLabel;
class QSlider;
class QToolButton;
class QVBoxLayout;
class TalkgroupButton;
struct rlv_app;

class Sidebar : public QWidget {
    Q_OBJECT
  public:
    // `core` may be null (window-only mode): then nothing is read or called.
    explicit Sidebar(rlv_app *core, QWidget *parent = nullptr);

    // Builds the talkgroup buttons from the switchable list; does nothing
    // when the list (talkgroups and their shown priorities) is unchanged.
    void rebuildTalkgroups();

    // Headline, lock, move hint, buttons, volume and mute from the core;
    // `now` is the monotonic time in milliseconds.
    void refresh(int64_t now);

    // One meter tick: each held level rises to its input at once and
    // otherwise decays by a quarter, dropping to 0 below 0.001; the meter
    // shows it clamped to 1 when it moved visibly. Returns true when both
    // meters are at rest (held and shown 0), so the caller may slow down.
    bool stepMeters(float micInput, float speakerInput);

    // The buttons in display order.
    const QList<TalkgroupButton *> &talkgroupButtons() const { return buttons_; }
    // The button of a QSY talkgroup that is not switchable, or null.
    TalkgroupButton *qsyButton() const { return qsyButton_; }

    LevelMeter *micMeter = nullptr;
    LevelMeter *speakerMeter = nullptr;
    // Decaying levels kept between meter ticks (not clamped).
    float heldMic = 0.0f;
    float heldSpeaker = 0.0f;

  private:
    QWidget *makeMeterRow(QChar glyph, const QString &tip, LevelMeter **meter);
    void setLockState(bool locked);
    void setMuteState(bool muted);
    void applyOrder(bool byLastHeard);
    TalkgroupButton *makeButton(uint32_t tg, int32_t priority);
    void dropQsyButton();
    void refreshQsyButton();
    void onLockClicked();
    void onMuteClicked();
    void onVolumeChanged(int value);

    rlv_app *core_ = nullptr;
    QLabel *headline_ = nullptr;
    QLabel *movedHint_ = nullptr;
    QToolButton *lockButton_ = nullptr;
    QVBoxLayout *listLayout_ = nullptr;
    QWidget *listWidget_ = nullptr;
    QToolButton *muteButton_ = nullptr;
    QSlider *volumeSlider_ = nullptr;
    QList<TalkgroupButton *> buttons_;     // display order
    QList<TalkgroupButton *> configOrder_; // switchable-list order
    TalkgroupButton *qsyButton_ = nullptr; // after the others
    QString signature_;
    bool lockShownValid_ = false;
    bool lockShown_ = false;
    bool mutedShownValid_ = false;
    bool mutedShown_ = false;
};
