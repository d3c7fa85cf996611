// The window's notice bars: a clickable one-line message in a tone ("warn",
// "error", "ok"), the bar that offers a restart after the configuration
// file changed, and the one that offers to follow a QSY.
#pragma once
#include <QString>
#include <QWidget>

#include <cstdint>

class QLabel;
class QPushButton;

// A word-wrapping label with role "banner" and the tone, hidden, that the
// window dismisses on click (it installs itself as event filter).
QLabel *makeBanner(const QString &tone, QWidget *parent);

// "Configuration changed. Restart to apply it." with "Restart now" and
// "Later". "Later" hides the bar; "Restart now" emits restartClicked().
class RestartBanner : public QWidget {
    Q_OBJECT
  public:
    explicit RestartBanner(QWidget *parent = nullptr);

  signals:
    void restartClicked();

  private:
    QPushButton *restartButton = nullptr;
    QPushButton *laterButton = nullptr;
};

// Under the notice banner while a QSY request is offered rather than
// followed: "Go to TG N" and "Stay on TG M". Shown by setOffer with a
// talkgroup, hidden with 0.
class QsyOfferBar : public QWidget {
    Q_OBJECT
  public:
    explicit QsyOfferBar(QWidget *parent = nullptr);
    void setOffer(uint32_t tg, uint32_t from);
    uint32_t offer() const { return offer_; }

  signals:
    void goClicked();
    void stayClicked();

  private:
    QPushButton *goButton = nullptr;
    QPushButton *stayButton = nullptr;
    uint32_t offer_ = 0;
    uint32_t from_ = 0;
};
