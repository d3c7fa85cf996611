#include "ui/time_text.h"

#include <QCoreApplication>

namespace {

QString tf(const char *text) {
    return QCoreApplication::translate("TimeFmt", text);
}

QString twoDigits(int64_t n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatButtonAge(int64_t heardMs, int64_t now) {
    if (heardMs == 0) return {};
    if (heardMs >= now) return tf("now");
    const int64_t age = now - heardMs;
    if (age < 60000) return tf("%1s").arg(age / 1000);
    if (age < 3600000) return tf("%1m").arg(age / 60000);
    if (age < 86400000) return tf("%1h").arg(age / 3600000);
    return tf("%1d").arg(age / 86400000);
}

QString spokenButtonAge(int64_t heardMs, int64_t now) {
    if (heardMs == 0) return {};
    if (heardMs >= now) return tf("just now");
    const int64_t age = now - heardMs;
    const auto words = [](int64_t n, const char *one, const char *many) {
        return n == 1 ? tf(one) : tf(many).arg(n);
    };
    if (age < 60000) return words(age / 1000, "1 second ago", "%1 seconds ago");
    if (age < 3600000) return words(age / 60000, "1 minute ago", "%1 minutes ago");
    if (age < 86400000) return words(age / 3600000, "1 hour ago", "%1 hours ago");
    return words(age / 86400000, "1 day ago", "%1 days ago");
}

QString formatDuration(int64_t s) {
    if (s < 0) s = 0;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(twoDigits((s % 3600) / 60))
            .arg(twoDigits(s % 60));
    if (s < 60) return tf("%1s").arg(s);
    return QStringLiteral("%1:%2").arg(s / 60).arg(twoDigits(s % 60));
}

QString formatRecentAge(int64_t endMs, int64_t now) {
    if (endMs == 0) return {};
    if (endMs >= now || now - endMs <= 4999) return tf("just now");
    const int64_t age = now - endMs;
    if (age < 60000) return tf("%1s ago").arg(age / 1000);
    if (age < 3600000) return tf("%1m ago").arg(age / 60000);
    if (age < 86400000) return tf("%1h ago").arg(age / 3600000);
    return tf("%1d ago").arg(age / 86400000);
}
