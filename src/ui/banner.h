// The window's notice bars: a clickable one-line message in a tone ("warn",
// "error", "ok"), and the bar that offers a restart after the configuration
// file changed.
#pragma once
#include <QString>
#include <QWidget>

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
