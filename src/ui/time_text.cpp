/*
 * Turns millisecond timestamps and second counts into short translated texts. The age functions
 * return an empty text for a time of 0, handle a time at or after `now` next, and then divide by
 * the largest unit that fits. Integer division rounds down, so 119999 ms is still one minute.
 * Callers pass both times in; no clock is read here.
 */
#include "ui/time_text.h"

#include <QCoreApplication>

namespace {

struct TimeFmt {
    Q_DECLARE_TR_FUNCTIONS(TimeFmt)
};

// Pads to at least two digits: 7 gives "07", while 123 would stay "123".
QString twoDigits(int64_t n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatButtonAge(int64_t heardMs, int64_t now) {
    if (heardMs == 0) return {};
    if (heardMs >= now) return TimeFmt::tr("now");
    const int64_t age = now - heardMs;
    // Each limit is the first age of the next unit: 59999 ms gives "59s" and 60000 ms gives "1m".
    if (age < 60000) return TimeFmt::tr("%1s").arg(age / 1000);
    if (age < 3600000) return TimeFmt::tr("%1m").arg(age / 60000);
    if (age < 86400000) return TimeFmt::tr("%1h").arg(age / 3600000);
    return TimeFmt::tr("%1d").arg(age / 86400000);
}

QString spokenButtonAge(int64_t heardMs, int64_t now) {
    if (heardMs == 0) return {};
    if (heardMs >= now) return TimeFmt::tr("just now");
    const int64_t age = now - heardMs;
    // English runs without a translation file, so one is its own text; every
    // other count takes the plural form of the language (%n).
    if (age < 60000) {
        // The limit above keeps n below 60, so the cast loses nothing. An age under 1000 ms gives
        // 0, which takes the plural text.
        const int n = (int)(age / 1000);
        return n == 1 ? TimeFmt::tr("1 second ago") : TimeFmt::tr("%n seconds ago", nullptr, n);
    }
    if (age < 3600000) {
        const int n = (int)(age / 60000);
        return n == 1 ? TimeFmt::tr("1 minute ago") : TimeFmt::tr("%n minutes ago", nullptr, n);
    }
    if (age < 86400000) {
        const int n = (int)(age / 3600000);
        return n == 1 ? TimeFmt::tr("1 hour ago") : TimeFmt::tr("%n hours ago", nullptr, n);
    }
    const int n = (int)(age / 86400000);
    return n == 1 ? TimeFmt::tr("1 day ago") : TimeFmt::tr("%n days ago", nullptr, n);
}

// Negative lengths count as 0. For example, 59 gives "59s", 60 gives "1:00" and 3725 gives
// "1:02:05".
QString formatDuration(int64_t s) {
    if (s < 0) s = 0;
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(twoDigits((s % 3600) / 60))
            .arg(twoDigits(s % 60));
    if (s < 60) return TimeFmt::tr("%1s").arg(s);
    return QStringLiteral("%1:%2").arg(s / 60).arg(twoDigits(s % 60));
}

QString formatRecentAge(int64_t endMs, int64_t now) {
    if (endMs == 0) return {};
    // Because of this limit the smallest count shown below is "5s ago".
    if (endMs >= now || now - endMs <= 4999) return TimeFmt::tr("just now");
    const int64_t age = now - endMs;
    if (age < 60000) return TimeFmt::tr("%1s ago").arg(age / 1000);
    if (age < 3600000) return TimeFmt::tr("%1m ago").arg(age / 60000);
    if (age < 86400000) return TimeFmt::tr("%1h ago").arg(age / 3600000);
    return TimeFmt::tr("%1d ago").arg(age / 86400000);
}
