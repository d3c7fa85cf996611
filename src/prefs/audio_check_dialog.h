// "Check my audio": runs the audio check (six seconds from the microphone,
// through the transmit chain and Opus, played back) and shows its verdict in
// plain words with the figures and a picture of the level over time against
// the target band. Opened from the Audio page and the window's More menu; the
// window also opens it with the result of a check started on the FIFO.
#pragma once
#include "shell/station.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTimer;

// The level of each 20 ms of the check as heard (speech and the rest in two
// colours) on a scale of -60 to 0 dBFS, with the target band shaded.
class AudioCheckPlot : public QWidget {
    Q_OBJECT
  public:
    explicit AudioCheckPlot(QWidget *parent = nullptr);
    void setResult(const Station::AudioCheckResult &result);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    Station::AudioCheckResult result_;
    bool have_ = false;
};

class AudioCheckDialog : public QDialog {
    Q_OBJECT
  public:
    // `station` may be null (nothing runs then).
    explicit AudioCheckDialog(Station *station, QWidget *parent = nullptr);

    // Starts a check and follows it.
    void start();
    // Shows a finished check's result.
    void showResult(const Station::AudioCheckResult &result);

  private:
    void follow();

    Station *station_ = nullptr;
    QLabel *verdict_ = nullptr;
    QLabel *details_ = nullptr;
    AudioCheckPlot *plot_ = nullptr;
    QPushButton *again_ = nullptr;
    QTimer *timer_ = nullptr;
    uint32_t seen_ = 0; // results counted when this check started
};
