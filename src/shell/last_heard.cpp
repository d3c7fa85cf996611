#include "shell/last_heard.h"

#include <algorithm>

namespace {

void record(QList<HeardStationView> &list, const QString &call, uint32_t tg, int64_t lengthMs,
            int64_t endMs, int64_t endUtcMs) {
    HeardStationView entry;
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].call.compare(call, Qt::CaseInsensitive) == 0) {
            entry = list.takeAt(i);
            break;
        }
    }
    entry.call = call;
    entry.tg = tg;
    entry.overs += 1;
    entry.lastLengthMs = lengthMs;
    entry.endMs = endMs;
    entry.endUtcMs = endUtcMs;
    list.prepend(entry);
    while (list.size() > kLastHeardMax)
        list.removeLast();
}

} // namespace

QList<HeardStationView> noteOvers(QList<HeardStationView> list, const StationView &before,
                                  const StationView &next, int64_t now, int64_t utcNow) {
    // Talkers gone since `before`: their overs ended now.
    QList<TalkerView> ended;
    for (const TalkerView &t : before.talkers)
        if (!next.talkers.contains(t)) ended << t;
    // Overs the history gained: the core's end time; the ones whose talker
    // was seen take their length from its start.
    QList<HeardView> gained;
    for (const HeardView &h : next.history) {
        if (before.history.contains(h)) break; // newest first: the rest were there
        gained << h;
    }
    std::reverse(gained.begin(), gained.end()); // oldest first
    for (const HeardView &h : gained) {
        int64_t length = 0;
        for (qsizetype i = 0; i < ended.size(); ++i) {
            if (ended[i].call == h.call && ended[i].tg == h.tg) {
                length = std::max<int64_t>(0, h.endMs - ended[i].startMs);
                ended.removeAt(i);
                break;
            }
        }
        const int64_t ago = std::max<int64_t>(0, now - h.endMs);
        record(list, h.call, h.tg, length, h.endMs, utcNow - ago);
    }
    // Talkers that left without an over in the history (a reconnect
    // dropped the table): their over ended now.
    for (const TalkerView &t : ended)
        record(list, t.call, t.tg, std::max<int64_t>(0, now - t.startMs), now, utcNow);
    return list;
}
