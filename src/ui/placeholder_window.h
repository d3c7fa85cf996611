// A small stand-in main window: the configuration path and the log lines.
// It lives until the full main window replaces it.
#pragma once
#include <QWidget>

class QLabel;
class QPlainTextEdit;
struct rlv_app;

class PlaceholderWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PlaceholderWindow(rlv_app *core, QWidget *parent = nullptr);
    void setConfigPath(const QString &path);

  signals:
    void restartRequested();

  public slots:
    void onCoreChanged();

  private:
    void refreshLog();

    rlv_app *core_ = nullptr;
    QLabel *state_ = nullptr;
    QLabel *config_ = nullptr;
    QPlainTextEdit *log_ = nullptr;
    quint64 log_seen_ = 0;
};
