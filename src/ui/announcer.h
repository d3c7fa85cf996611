// Announcer: tells a screen reader what just happened, without moving the
// focus. A notification the size of nothing: each announcement becomes its
// accessible name and shows it anew, which screen readers speak as they
// speak a notification appearing.
#pragma once
#include <QString>
#include <QWidget>

class Announcer : public QWidget {
    Q_OBJECT
  public:
    explicit Announcer(QWidget *parent = nullptr);

    void announce(const QString &text);
    // The last announcement.
    const QString &text() const { return text_; }

  private:
    QString text_;
};
