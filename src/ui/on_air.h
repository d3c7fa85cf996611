// OnAirPanel: what is on the air right now, above the push-to-talk button.
//
// Your own transmission with its talkgroup, its length and the time left
// before the transmit time-out; else the station talking now (the one on the
// selected talkgroup first), large, with its talkgroup, the over's length
// and whether you hear it; for a few seconds after a refused push-to-talk,
// why it was refused. Hidden while nothing is on the air.
//
// Each change of what it says is also told to assistive technology
// (Announcer), without moving the focus.
#pragma once
#include "shell/station_view.h"

#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QTimer;

// "TX · TG 91" while transmitting, "DL1SIM · TG 91" while a station talks
// (the one on the selected talkgroup first), else empty: the window title
// and the tray tooltip carry it.
QString onAirSummary(const StationView &view);

// A refused push-to-talk in words: the headline and the detail line.
QString refusalHeadline(const TxRefusal &why);
QString refusalDetail(const TxRefusal &why);

class OnAirPanel : public QWidget {
    Q_OBJECT
  public:
    explicit OnAirPanel(QWidget *parent = nullptr);

    // Shows the view; `now` is the monotonic time in milliseconds.
    void showView(const StationView &view, ViewParts parts, int64_t now);
    // Moves the timers (the window's one-second clock).
    void showTimes(int64_t now);
    // Shows why push-to-talk did not start, for kRefusalMs or until a
    // transmission starts.
    void showRefusal(const TxRefusal &why, int64_t now);

    static constexpr int kRefusalMs = 8000;
    // How long a refusal stays (tests shorten it).
    void setRefusalMs(int ms);

    QString headline() const;
    QString detail() const;
    // The tone of what is shown: "tx", "warn" or "" (a station talking).
    QString tone() const { return tone_; }

  signals:
    // What the panel says changed in substance (not a timer's tick): the
    // words for a screen reader.
    void announce(const QString &text);

  private:
    void render(int64_t now);

    StationView view_;
    QLabel *headline_ = nullptr;
    QLabel *detail_ = nullptr;
    QTimer *refusalTimer_ = nullptr;
    bool refused_ = false;
    TxRefusal refusal_;
    QString tone_;
    QString announced_;
};
