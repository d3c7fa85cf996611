/*
 * Keeps the newest log lines in memory and passes each on to the log file and stderr.
 * gui_log_sink() masks and stamps a line, stores and files it under the log lock, then raises the
 * generation count and signals the notifier. Readers can compare the count to see whether lines
 * were added, and take a copy with gui_log_snapshot().
 */
#include "shell/gui_log.h"

#include "base/log.h"

#include <QDateTime>
#include <QRegularExpression>

#include <atomic>
#include <cstdio>

namespace {
QList<GuiLogEntry> g_lines; // guarded by the log lock
std::atomic<quint64> g_generation{0};
constexpr int kMaxLines = 2000;
} // namespace

// Keeps the first character and the domain of an e-mail address. Numbers with six or more decimals
// are cut, not rounded, to four: 12.345678 becomes 12.3456, while 12.34567 stays as it is.
QString gui_log_mask(const QString &text) {
    static const QRegularExpression email(
        QStringLiteral("\\b([A-Za-z0-9._%+-])[A-Za-z0-9._%+-]*(@[A-Za-z0-9.-]+\\.[A-Za-z]{2,})"));
    static const QRegularExpression coord(QStringLiteral("(-?\\d{1,3}\\.\\d{4})\\d{2,}"));
    QString out = text;
    if (out.contains(QLatin1Char('@'))) out.replace(email, QStringLiteral("\\1***\\2"));
    if (out.contains(QLatin1Char('.'))) out.replace(coord, QStringLiteral("\\1"));
    return out;
}

void gui_log_sink(int level, const char *text, void *) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss"));
    const QString masked = gui_log_mask(QString::fromUtf8(text));
    const QString line = stamp + QStringLiteral(" [") + QLatin1String(log_level_name(level)) +
                         QStringLiteral("] ") + masked;
    const QByteArray utf8 = line.toUtf8();
    log_lock();
    g_lines.append(GuiLogEntry{level, line});
    // Drops the oldest lines: at 2001 entries the first one goes.
    if (g_lines.size() > kMaxLines) g_lines.remove(0, g_lines.size() - kMaxLines);
    log_file_put_locked(utf8.constData());
    log_unlock();
    g_generation.fetch_add(1, std::memory_order_release);
    // Emitted after the unlock, so a directly connected slot can call gui_log_snapshot(), which
    // takes the same lock.
    emit gui_log_notifier()->linesAdded();
    const QByteArray local = line.toLocal8Bit();
    fprintf(stderr, "%s\n", local.constData());
    fflush(stderr);
}

QList<GuiLogEntry> gui_log_snapshot(int max) {
    log_lock();
    // Asking for 500 of 2000 lines copies entries 1500 to 1999, oldest first; asking for more than
    // there are gives them all.
    const int n = qMin(max, (int)g_lines.size());
    QList<GuiLogEntry> out = g_lines.mid(g_lines.size() - n);
    log_unlock();
    return out;
}

GuiLogNotifier *gui_log_notifier() {
    // Created on the first call; the language makes sure this happens once, even with several
    // threads logging.
    static GuiLogNotifier notifier;
    return &notifier;
}

quint64 gui_log_generation() {
    return g_generation.load(std::memory_order_acquire);
}

void gui_log_clear() {
    log_lock();
    g_lines.clear();
    log_unlock();
}
