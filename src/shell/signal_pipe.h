// SIGINT, SIGTERM and SIGHUP through a self-pipe: the handler writes the signal
// number as one byte; the main thread reads it from a socket notifier.
#pragma once
#include <QObject>

class SignalPipe : public QObject {
    Q_OBJECT
  public:
    explicit SignalPipe(QObject *parent);
    ~SignalPipe() override;
    // Creates the pipe, the notifier and installs the handlers; false when
    // the pipe cannot be created (the signals then keep their default action).
    bool install();

  signals:
    void caught(int signal_number);
};
