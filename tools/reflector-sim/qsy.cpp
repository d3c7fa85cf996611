// QSY: moving the QSO on a talkgroup to another one. A client asks with
// RequestQsy (109) for a talkgroup or, with 0, for a free one of the random
// QSY range; a talkgroup with an auto-QSY time is moved by the reflector
// itself once a QSO on it has run that long. Every client on the old
// talkgroup that speaks protocol 2 or later gets RequestQsy with the new one.
#include "reflector-sim/events.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <algorithm>

namespace sim {

void Server::handle_qsy_request(Client &c, const uint8_t *body, size_t n) {
    Reader r(body + 2, n - 2);
    uint32_t tg = r.u32();
    if (!r.ok) {
        events().emit(
            Event("malformed").str("call", c.call).str("name", "RequestQsy").num("length", n));
        send_error(c, "Protocol error", "malformed RequestQsy");
        return;
    }
    events().emit(
        Event("qsy_request").str("call", c.call).num("tg", tg).num("from", c.selected_tg));
    if (c.selected_tg == 0) {
        // The reflector only writes this in its own log.
        events().emit(
            Event("qsy_refused").str("call", c.call).str("reason", "no talkgroup selected"));
        return;
    }
    qsy(c.selected_tg, tg, c.call);
}

static bool in_use(const std::vector<std::unique_ptr<Client>> &clients, uint32_t tg) {
    for (const auto &c : clients) {
        if (c->dead) continue;
        if (c->selected_tg == tg ||
            std::find(c->monitored.begin(), c->monitored.end(), tg) != c->monitored.end())
            return true;
    }
    return false;
}

// A talkgroup of the range nobody selects, monitors or talks on, picked at
// random; 0 when the range is empty or every one of them is in use.
uint32_t Server::free_qsy_tg() {
    const uint32_t count = set_.qsy_count;
    if (count == 0) return 0;
    const uint32_t start = uint32_t(rng_() % count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t tg = set_.qsy_first + (start + i) % count;
        if (!in_use(clients_, tg) && !floors_.count(tg) && !activity_.count(tg)) return tg;
    }
    return 0;
}

bool Server::qsy(uint32_t from, uint32_t to, const std::string &by) {
    if (to == 0) to = free_qsy_tg();
    if (to == 0) {
        events().emit(Event("qsy_refused")
                          .str("call", by)
                          .num("from", from)
                          .str("reason", set_.qsy_count ? "no free talkgroup" : "no QSY range"));
        return false;
    }
    Bytes f;
    put_u32(f, to);
    Bytes frame = make_frame(MSG_REQUEST_QSY, f);
    std::vector<std::string> sent, skipped;
    for (auto &c : clients_) {
        if (c->dead || c->ignoring || c->phase != Client::Phase::Session) continue;
        if (c->selected_tg != from) continue;
        if (c->proto_major < 2) {
            skipped.push_back(c->call);
            continue;
        }
        send_frame(*c, frame);
        sent.push_back(c->call);
    }
    activity_.erase(from);
    events().emit(Event("qsy")
                      .num("from", from)
                      .num("to", to)
                      .str("by", by)
                      .strs("sent_to", sent)
                      .strs("skipped", skipped));
    return true;
}

// A QSO's activity runs from its first talker until the talkgroup has been
// quiet for qso-idle-ms.
void Server::note_activity(uint32_t tg, int64_t now) {
    Activity &a = activity_[tg];
    if (a.since_ms == 0 || now - a.last_ms > set_.qso_idle_ms) a.since_ms = now;
    a.last_ms = now;
}

// Auto-QSY: once a QSO has run for its talkgroup's time, it is moved as soon
// as nobody holds the floor (a station is not cut off mid-over).
void Server::qsy_timers(int64_t now) {
    std::vector<uint32_t> due, over;
    for (auto &[tg, a] : activity_) {
        if (floors_.count(tg)) continue;
        if (now - a.last_ms > set_.qso_idle_ms) {
            over.push_back(tg);
            continue;
        }
        auto it = set_.auto_qsy_after_s.find(tg);
        if (it != set_.auto_qsy_after_s.end() && now - a.since_ms >= it->second * 1000)
            due.push_back(tg);
    }
    for (uint32_t tg : over)
        activity_.erase(tg);
    for (uint32_t tg : due)
        if (!qsy(tg, 0, "auto")) activity_.erase(tg);
}

} // namespace sim
