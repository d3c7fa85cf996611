// Talkgroups: who holds the floor, who hears TalkerStart/TalkerStop, where
// audio goes, and the analysis of each over a client sends.
#include "reflector-sim/events.h"
#include "reflector-sim/pki.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <algorithm>

namespace sim {

static bool monitors(const Client &c, uint32_t tg) {
    return std::find(c.monitored.begin(), c.monitored.end(), tg) != c.monitored.end();
}

// TalkerStart/TalkerStop go to every station that selected or monitors the
// talkgroup, and to the talker itself.
void Server::send_talker(uint16_t type, uint32_t tg, const std::string &call, int talker_conn) {
    Bytes f;
    put_u32(f, tg);
    put_str16(f, call);
    Bytes frame = make_frame(type, f);
    for (auto &c : clients_) {
        if (c->dead || c->ignoring || c->phase != Client::Phase::Session) continue;
        // One condition covers all three reasons, so a client that both selected and monitors the
        // talkgroup gets a single frame.
        if (c->selected_tg == tg || monitors(*c, tg) || c->conn == talker_conn)
            send_frame(*c, frame);
    }
}

bool Server::is_monitored(const Client &c, uint32_t tg) const {
    return monitors(c, tg);
}

// A station that starts to listen to a talkgroup mid-over learns who talks.
void Server::tell_current_talker(Client &c, uint32_t tg, bool newly_heard) {
    if (!newly_heard || tg == 0 || c.phase != Client::Phase::Session) return;
    auto it = floors_.find(tg);
    // The talker itself is skipped: it already had its TalkerStart from take_floor().
    if (it == floors_.end() || it->second.conn == c.conn) return;
    Bytes f;
    put_u32(f, tg);
    put_str16(f, it->second.call);
    send_frame(c, make_frame(MSG_TALKER_START, f));
}

// Claims a free floor and announces it. On a held floor nothing changes, and the result only says
// whether this same connection and call hold it, so a talker can call this for each packet. The
// audio time is not refreshed here; client_audio() does that. Connection 0 is reported as a
// station and is exempt from the timeout in floor_timers().
bool Server::take_floor(uint32_t tg, const std::string &call, int conn) {
    auto it = floors_.find(tg);
    if (it != floors_.end()) return it->second.conn == conn && it->second.call == call;
    Floor f;
    f.call = call;
    f.conn = conn;
    f.start_ms = f.last_audio_ms = now_ms();
    floors_[tg] = f;
    note_activity(tg, f.start_ms);
    events().emit(Event("talker_start").num("tg", tg).str("call", call).flag("station", conn == 0));
    send_talker(MSG_TALKER_START, tg, call, conn);
    return true;
}

void Server::release_floor(uint32_t tg, const std::string &reason) {
    auto it = floors_.find(tg);
    if (it == floors_.end()) return;
    // Copied because erase() ends the iterator, while the call, connection and start time are
    // still needed below.
    Floor f = it->second;
    floors_.erase(it);
    note_activity(tg, now_ms());
    for (auto &c : clients_) {
        if (c->dead || c->phase != Client::Phase::Session) continue;
        if (c->conn == f.conn) {
            // The reason text steers the protocol here: only the exact words "end of over" bring
            // the talker an acknowledgement, so a floor released for "audio timeout" sends none.
            if (reason == "end of over") udp_send(*c, UDP_END_OF_OVER_ACK);
        } else if (c->selected_tg == tg) {
            udp_send(*c, UDP_END_OF_OVER);
        }
    }
    send_talker(MSG_TALKER_STOP, tg, f.call, f.conn);
    // The duration runs from the claim to the release, so after a timeout it includes the silent
    // wait: last audio 3000 ms in and a 2000 ms timeout give at least 5000.
    events().emit(Event("talker_stop")
                      .num("tg", tg)
                      .str("call", f.call)
                      .flag("station", f.conn == 0)
                      .str("reason", reason)
                      .num("duration_ms", now_ms() - f.start_ms));
}

void Server::relay_audio(uint32_t tg, int from_conn, const uint8_t *opus, size_t n) {
    for (auto &c : clients_) {
        if (c->dead || c->conn == from_conn || c->phase != Client::Phase::Session) continue;
        // Audio needs the talkgroup to be selected. A client that merely monitors it gets the
        // talker messages but no audio.
        if (c->selected_tg == tg) udp_send(*c, UDP_AUDIO, opus, n);
    }
}

void Server::client_audio(Client &c, const uint8_t *opus, size_t n) {
    uint32_t tg = c.selected_tg;
    // Counted before the checks below, so the total includes dropped packets, while over_packets
    // counts accepted ones only.
    uint64_t total = ++c.audio_total[tg];
    if (tg == 0) {
        events().emit(Event("audio_dropped")
                          .str("call", c.call)
                          .num("tg", 0)
                          .str("reason", "no talkgroup selected"));
        return;
    }
    // The first accepted packet claims the floor; no separate request comes before it. A refusal
    // means an entry exists, so the holder lookup below does not create one.
    if (!take_floor(tg, c.call, c.conn)) {
        events().emit(Event("audio_dropped")
                          .str("call", c.call)
                          .num("tg", tg)
                          .str("reason", "floor taken")
                          .str("holder", floors_[tg].call));
        return;
    }
    // Each accepted packet pushes back the deadline that floor_timers() checks.
    floors_[tg].last_audio_ms = now_ms();
    // A fresh analysis starts when none is running or the talkgroup differs, and the counter
    // restarts so that its first packet reports count 1.
    if (!c.over || c.over_tg != tg) {
        c.over = std::make_unique<OverAnalysis>();
        c.over_tg = tg;
        c.over_packets = 0;
    }
    c.over->add_packet(opus, n);
    ++c.over_packets;
    events().emit(Event("audio")
                      .str("call", c.call)
                      .num("tg", tg)
                      .num("count", c.over_packets)
                      .num("total", int64_t(total))
                      .num("seq", c.udp_last_seq)
                      .num("opus_bytes", int64_t(n)));
    relay_audio(tg, c.conn, opus, n);
}

void Server::client_end_of_over(Client &c, const std::string &reason) {
    // The over remembers its own talkgroup, because the client may have selected another one since
    // it began. Without an over, the selected talkgroup is used and only the floor can be
    // released.
    uint32_t tg = c.over ? c.over_tg : c.selected_tg;
    if (c.over) {
        OverSummary s = c.over->finish();
        Event e("over_end");
        e.str("call", c.call)
            .num("tg", tg)
            .str("reason", reason)
            .num("packets", s.packets)
            .num("bad_packets", s.bad_packets)
            .num("duration_ms", s.duration_ms)
            .real("rms", s.rms)
            .real("rms_dbfs", s.rms_dbfs)
            .real("freq_hz", s.freq_hz)
            .num("peak", s.peak);
        if (!opt_.record_dir.empty()) {
            // The sequence number keeps names apart within a run, even when one client talks twice
            // on the same talkgroup. It advances even if the write fails; the event then has no
            // file field.
            std::string path = opt_.record_dir + "/over-" + std::to_string(++over_seq_) + "-" +
                               c.call + "-tg" + std::to_string(tg) + ".raw";
            std::string data;
            // Samples are stored low byte first whatever the host's byte order: 0x1234 becomes 34
            // 12, and -2 becomes FE FF.
            for (int16_t v : c.over->pcm()) {
                data.push_back(char(v & 0xFF));
                data.push_back(char((v >> 8) & 0xFF));
            }
            if (write_file(path, data, 0644)) e.str("file", path);
        }
        events().emit(e);
        c.over.reset();
        c.over_packets = 0;
    }
    // A client whose audio was refused may also end an over, so the floor is released only if this
    // connection holds it.
    auto it = floors_.find(tg);
    if (it != floors_.end() && it->second.conn == c.conn) release_floor(tg, reason);
}

void Server::floor_timers(int64_t now) {
    std::vector<uint32_t> stale;
    // Stale talkgroups are collected first because releasing a floor erases from floors_, which
    // would break this loop.
    for (auto &[tg, f] : floors_)
        if (f.conn != 0 && now - f.last_audio_ms >= set_.floor_timeout_ms) stale.push_back(tg);
    for (uint32_t tg : stale) {
        int conn = floors_[tg].conn;
        Client *holder = nullptr;
        for (auto &c : clients_)
            if (c->conn == conn) holder = c.get();
        // A holder with a running over goes through client_end_of_over(), so its summary is
        // emitted before the floor is released. Otherwise, for instance when the holder is no
        // longer in clients_, the floor is released directly.
        if (holder && holder->over && holder->over_tg == tg)
            client_end_of_over(*holder, "audio timeout");
        else
            release_floor(tg, "audio timeout");
    }
}

} // namespace sim
