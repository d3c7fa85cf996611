// The window's log sink: masks personal data, keeps the last 2000 lines for
// the log pane, appends them to the log file and copies them to stderr.
#pragma once
#include <QList>
#include <QObject>
#include <QString>

struct GuiLogEntry {
    int level = 0;
    QString line;
};

void gui_log_sink(int level, const char *text, void *ctx);

// Masks e-mail addresses and cuts coordinates to four decimals.
QString gui_log_mask(const QString &text);

// The newest `max` buffered lines, oldest first.
QList<GuiLogEntry> gui_log_snapshot(int max);
// Increases after every line added to the buffer.
quint64 gui_log_generation();
// Tells about new lines: linesAdded() is emitted on the thread that logged,
// so listeners connect with a queued connection.
class GuiLogNotifier : public QObject {
    Q_OBJECT
  signals:
    void linesAdded();
};
GuiLogNotifier *gui_log_notifier();

// Forgets every buffered line (tests).
void gui_log_clear();
