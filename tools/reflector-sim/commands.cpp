// The line commands read from stdin and the control FIFO.
#include "reflector-sim/events.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <cstdlib>
#include <sstream>

namespace sim {

// Matches logged-in, live clients by exact, case-sensitive call sign. The loop does not stop at
// the first hit, so the newest entry in clients_ wins; null means nobody matched.
Client *Server::find_client(const std::string &call) {
    Client *found = nullptr;
    for (auto &c : clients_)
        if (!c->dead && c->logged_in() && c->call == call) found = c.get();
    return found;
}

// Turns the client argument of a command into a list. "all" takes live clients in whatever phase
// they are, a call sign needs a finished login, and "#12" picks connection 12 even before login.
// The number is compared as text, so "#012" does not match it.
std::vector<Client *> Server::select_clients(const std::string &who) {
    std::vector<Client *> out;
    for (auto &c : clients_) {
        if (c->dead) continue;
        if (who == "all" || (c->logged_in() && c->call == who) ||
            (who.size() > 1 && who[0] == '#' && std::to_string(c->conn) == who.substr(1)))
            out.push_back(c.get());
    }
    return out;
}

// Accepts a whole decimal word within [lo, hi]. "12x" fails because strtoll stops at the x.
// Overflowing input is clamped by strtoll to the end of its range, which is outside the limits the
// callers pass. On failure out is left alone, so a caller's default survives.
static bool to_int(const std::string &s, long long lo, long long hi, long long &out) {
    char *end = nullptr;
    long long v = strtoll(s.c_str(), &end, 10);
    if (s.empty() || *end || v < lo || v > hi) return false;
    out = v;
    return true;
}

void Server::command(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string t; in >> t;)
        w.push_back(t);
    // A first word starting with '#' makes the line a remark, so "#CONN" can only appear as an
    // argument. Words from >> are not empty, which makes w[0][0] valid here.
    if (w.empty() || w[0][0] == '#') return;
    auto fail = [&](const std::string &why) {
        events().emit(Event("command_error").str("line", line).str("text", why));
    };
    // The text after the first `skip` words, as typed.
    auto rest = [&](size_t skip) {
        // Each round steps over blanks and then over one word. For "notice AB hello  there",
        // rest(2) gives "hello  there" with both inner spaces kept, which joining the split words
        // would lose. If the line ends too early the result is empty.
        size_t pos = 0;
        for (size_t i = 0; i < skip; ++i) {
            pos = line.find_first_not_of(" \t", pos);
            pos = line.find_first_of(" \t", pos);
            if (pos == std::string::npos) return std::string();
        }
        pos = line.find_first_not_of(" \t", pos);
        return pos == std::string::npos ? std::string() : line.substr(pos);
    };
    const std::string &cmd = w[0];
    // Emitted before the command runs, so in the event stream the command comes ahead of its
    // effects and of a possible command_error.
    events().emit(Event("command").str("line", line));

    if (cmd == "quit") {
        quit_ = true;
        return;
    }
    if (cmd == "talk") {
        long long tg = 0, secs = 0;
        // The upper limit for the talkgroup is the largest 32-bit value, so the cast to uint32_t
        // below cannot cut it short.
        if (w.size() < 4 || !to_int(w[1], 1, 0xFFFFFFFFLL, tg) || !to_int(w[3], 1, 3600, secs))
            return fail("usage: talk TG CALL SECONDS [tone HZ | file PATH]");
        AudioSource src;
        // Four words leave src at its default. A tone or file needs a sixth word, and the file
        // path is taken with rest(5), so it may contain spaces.
        if (w.size() >= 6 && w[4] == "tone") {
            double hz = atof(w[5].c_str());
            // atof returns 0 for text that is not a number, so "tone abc" is refused by the lower
            // bound.
            if (hz <= 0 || hz >= 8000) return fail("tone must be between 0 and 8000 Hz");
            src.tone_hz = hz;
        } else if (w.size() >= 6 && w[4] == "file") {
            if (!load_raw_s16le(rest(5), src.file))
                return fail("cannot read raw audio from " + rest(5));
        } else if (w.size() != 4) {
            return fail("usage: talk TG CALL SECONDS [tone HZ | file PATH]");
        }
        start_station(uint32_t(tg), w[2], int(secs), src);
        return;
    }
    if (cmd == "join" || cmd == "leave") {
        if (w.size() != 2) return fail("usage: " + cmd + " CALL");
        if (cmd == "join")
            join_station(w[1]);
        else
            leave_station(w[1]);
        return;
    }
    if (cmd == "sign") {
        if (w.size() != 2) return fail("usage: sign CALL");
        sign_request_of(w[1]);
        return;
    }
    if (cmd == "set") {
        if (w.size() < 3) return fail("usage: set NAME VALUE");
        // An empty string from apply means success; other text is the reason to report. The value
        // is the rest of the line, so it may hold spaces.
        std::string why = set_.apply(w[1], rest(2));
        if (!why.empty()) return fail(why);
        events().emit(Event("setting").str("name", w[1]).str("value", rest(2)));
        return;
    }
    if (cmd == "impair") {
        std::string why = impair_.command({w.begin() + 1, w.end()}, now_ms());
        if (!why.empty()) return fail(why);
        return;
    }
    if (cmd == "status") {
        for (auto &c : clients_) {
            if (c->dead) continue;
            events().emit(Event("client")
                              .num("conn", c->conn)
                              .str("call", c->call)
                              .num("client_id", c->client_id)
                              .flag("logged_in", c->logged_in())
                              .flag("udp_registered", c->udp_registered)
                              .num("selected_tg", c->selected_tg)
                              .nums("monitored", c->monitored)
                              .flag("silent", c->silent)
                              .flag("ignoring", c->ignoring));
        }
        for (auto &[tg, f] : floors_)
            events().emit(
                Event("floor").num("tg", tg).str("call", f.call).flag("station", f.conn == 0));
        for (auto &[call, r] : requests_)
            events().emit(
                Event("request").str("call", call).flag("signed", r && r->cert != nullptr));
        // Closes the listing, so a reader of the events knows that no further client, floor or
        // request follows for this status.
        events().emit(Event("status_end").num("clients", int64_t(clients_.size())));
        return;
    }
    if (cmd == "qsy") {
        long long from = 0, to = 0;
        // TO may be left out, and to then stays 0. A typed 0 is refused by the range, so qsy()
        // sees 0 only when no target was given.
        if (w.size() < 2 || w.size() > 3 || !to_int(w[1], 1, 0xFFFFFFFFLL, from) ||
            (w.size() == 3 && !to_int(w[2], 1, 0xFFFFFFFFLL, to)))
            return fail("usage: qsy FROM [TO]");
        qsy(uint32_t(from), uint32_t(to), "command");
        return;
    }
    if (cmd == "udp") {
        if (w.size() >= 3 && w[1] == "drop-rx") {
            long long n = 0;
            // udp_drop_rx_ holds -1 for "all", 0 for "off" and otherwise the number given.
            if (w[2] == "all")
                udp_drop_rx_ = -1;
            else if (w[2] == "off")
                udp_drop_rx_ = 0;
            else if (to_int(w[2], 0, 1000000, n))
                udp_drop_rx_ = int(n);
            else
                return fail("usage: udp drop-rx N|all|off");
            events().emit(Event("fault").str("name", "udp-drop-rx").num("count", udp_drop_rx_));
            return;
        }
        if (w.size() < 3)
            return fail(
                "usage: udp forge|replay|reorder CALL, udp lose CALL N, udp drop-rx N|all|off");
        // Only "lose" takes a count from the line; forge, replay and reorder go to udp_fault with
        // 1.
        long long count = 1;
        if (w[1] == "lose") {
            if (w.size() != 4 || !to_int(w[3], 1, 1000000, count))
                return fail("usage: udp lose CALL N");
        } else if (w[1] != "forge" && w[1] != "replay" && w[1] != "reorder") {
            return fail("unknown udp fault " + w[1]);
        }
        auto targets = select_clients(w[2]);
        if (targets.empty()) return fail("no client " + w[2]);
        for (Client *c : targets)
            udp_fault(w[1], *c, int(count));
        return;
    }

    // The rest act on connected clients: a call sign, "#CONN" or "all".
    if (w.size() < 2) return fail("unknown command or missing client: " + line);
    auto targets = select_clients(w[1]);
    if (targets.empty()) return fail("no client " + w[1]);
    for (Client *c : targets) {
        // Handling an earlier target can close a later one: close_client broadcasts the departure,
        // and a failed send in that broadcast closes its receiver. The list was made before that,
        // so each client is checked again.
        if (c->dead) continue;
        if (cmd == "close") {
            events().emit(
                Event("fault").str("name", "close").str("call", c->call).num("conn", c->conn));
            close_client(*c, "closed by command");
        } else if (cmd == "silent") {
            // No third word means on; a third word other than "on" switches it off. While silent,
            // send_frame drops unforced frames and client_timers skips the heartbeat checks.
            // Restarting last_rx_ms at the end keeps the quiet time from counting as a timeout at
            // once.
            bool on = w.size() < 3 || w[2] == "on";
            c->silent = on;
            if (!on) c->last_rx_ms = now_ms();
            events().emit(
                Event("fault").str("name", on ? "silent" : "silent-off").str("call", c->call));
        } else if (cmd == "oversize") {
            Bytes f;
            // The header announces one byte more than kMaxFrameBody, but only the two type bytes
            // follow. It is built by hand because the length must not match the content.
            put_u32(f, kMaxFrameBody + 1);
            put_u16(f, MSG_HEARTBEAT);
            send_frame(*c, f, true);
            events().emit(Event("fault")
                              .str("name", "oversize")
                              .str("call", c->call)
                              .num("length", kMaxFrameBody + 1));
        } else if (cmd == "error") {
            events().emit(Event("fault").str("name", "error").str("call", c->call));
            send_error(*c, rest(2), "error message sent");
        } else if (cmd == "notice") {
            // The same message type as "error", but without send_error: the client is neither
            // ignored nor scheduled for a drop, so its session continues.
            Bytes f;
            put_str16(f, rest(2));
            send_frame(*c, make_frame(MSG_ERROR, f), true);
            events().emit(
                Event("fault").str("name", "notice").str("call", c->call).str("text", rest(2)));
        } else if (cmd == "downgrade") {
            // Version 2.0 is sent unless both numbers are given.
            long long major = 2, minor = 0;
            if (w.size() >= 4 && (!to_int(w[2], 0, 65535, major) || !to_int(w[3], 0, 65535, minor)))
                return fail("usage: downgrade CALL [MAJOR MINOR]");
            Bytes f;
            put_u16(f, uint16_t(major));
            put_u16(f, uint16_t(minor));
            send_frame(*c, make_frame(MSG_PROTO_VER_DOWNGRADE, f), true);
            events().emit(Event("fault")
                              .str("name", "downgrade")
                              .str("call", c->call)
                              .num("major", major)
                              .num("minor", minor));
        } else if (cmd == "renew") {
            if (!c->logged_in()) return fail(c->call + " is not logged in");
            renew_certificate(*c);
        } else if (cmd == "heartbeat") {
            send_frame(*c, make_frame(MSG_HEARTBEAT), true);
            events().emit(Event("heartbeat_tx").str("call", c->call).str("why", "command"));
        } else if (cmd == "send" || cmd == "sendraw") {
            Bytes b;
            if (w.size() < 3 || !from_hex(rest(2), b)) return fail("usage: " + cmd + " CALL HEX");
            // "send" puts the length in front, "sendraw" sends the bytes as they are. Two hex
            // bytes become a six-byte frame with "send", and the event reports 6.
            if (cmd == "send") {
                Bytes f;
                put_u32(f, uint32_t(b.size()));
                f.insert(f.end(), b.begin(), b.end());
                b = f;
            }
            send_frame(*c, b, true);
            events().emit(Event("fault")
                              .str("name", cmd)
                              .str("call", c->call)
                              .num("bytes", int64_t(b.size())));
        } else {
            // An unknown word gets here only after a client was found; without a match the
            // complaint is about the client instead.
            return fail("unknown command " + cmd);
        }
    }
}

} // namespace sim
