// The audio channel: registration, opening and checking client datagrams,
// sealing datagrams to clients, UDP heartbeats and datagram faults.
#include "reflector-sim/events.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace sim {

static std::string addr_text(const sockaddr_in &a) {
    char ip[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
    return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

// Both sides are in network byte order, so they compare without conversion.
static bool same_addr(const sockaddr_in &a, const sockaddr_in &b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// Reads what has queued up on the socket and passes each datagram through the drop counter and
// then the impairment stage. It relies on recvfrom failing once the queue is empty, which needs a
// non-blocking socket; the limit of 1000 hands control back even while datagrams keep coming.
void Server::udp_readable() {
    uint8_t buf[4096];
    for (int i = 0; i < 1000; ++i) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        ssize_t n =
            recvfrom(udp_fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A positive count drops that many datagrams and runs down to 0; a negative one never
        // changes and drops them all. With 2, the events report 1 and then 0 still to drop, and
        // the third datagram passes.
        if (udp_drop_rx_ != 0) {
            if (udp_drop_rx_ > 0) --udp_drop_rx_;
            events().emit(Event("udp_dropped_rx")
                              .str("from", addr_text(from))
                              .num("bytes", n)
                              .num("still_to_drop", udp_drop_rx_));
            continue;
        }
        udp_deliver(impair_.pass(Way::Up, buf, size_t(n), from, now_ms()));
    }
}

// The direction is read from each datagram, so one list may mix both ways: upward ones go into the
// parser, the others out of the socket.
void Server::udp_deliver(const std::vector<Datagram> &datagrams) {
    for (const Datagram &g : datagrams) {
        if (g.way == Way::Up)
            udp_datagram(g.bytes.data(), g.bytes.size(), g.addr);
        else
            sendto(udp_fd_, g.bytes.data(), g.bytes.size(), 0,
                   reinterpret_cast<const sockaddr *>(&g.addr), sizeof g.addr);
    }
}

// Finds the client, opens the datagram with that client's key, checks the sequence and hands the
// plaintext to udp_payload. Counter 0 is a registration and finds its client by id; any other
// counter finds it by the address stored at registration.
void Server::udp_datagram(const uint8_t *d, size_t n, const sockaddr_in &from) {
    if (n < 4) {
        events().emit(Event("udp_short").str("from", addr_text(from)).num("bytes", int64_t(n)));
        return;
    }
    uint32_t counter = get_u32(d);
    Bytes pt;
    if (counter == 0) {
        // Registration: the client id travels in the clear after the counter.
        if (n < 6 + 8) {
            events().emit(Event("udp_short").str("from", addr_text(from)).num("bytes", int64_t(n)));
            return;
        }
        uint16_t id = get_u16(d + 4);
        Client *c = nullptr;
        for (auto &o : clients_)
            if (!o->dead && o->phase == Client::Phase::Session && o->client_id == id) c = o.get();
        if (!c) {
            events().emit(Event("udp_unknown").str("from", addr_text(from)).num("client_id", id));
            return;
        }
        uint32_t seq = 0;
        // The id in the clear only picks a candidate. The tag has to match before anything in the
        // client changes, or a datagram sealed with another key could redirect its audio.
        if (!udp_open_from_client(c->c2s, c->client_id, d, n, pt, seq)) {
            events().emit(
                Event("udp_bad_auth").str("call", c->call).num("seq", 0).num("bytes", int64_t(n)));
            return;
        }
        // Returning before udp_last_rx_ms is refreshed lets the UDP timeout of an ignored client
        // run on.
        if (c->ignoring) return;
        bool repeat = c->udp_registered;
        // A client may repeat its registration, for example when the answer got lost, as long as
        // no higher sequence number has been accepted. After sequence 1 a counter of 0 is a
        // replay.
        if (repeat && c->udp_have_seq && c->udp_last_seq > 0) {
            events().emit(Event("udp_replayed").str("call", c->call).num("seq", 0));
            return;
        }
        c->udp_registered = true;
        c->udp_addr = from;
        c->udp_have_seq = true;
        c->udp_last_seq = 0;
        c->udp_last_rx_ms = now_ms();
        events().emit(Event("udp_register")
                          .str("call", c->call)
                          .num("client_id", id)
                          .str("from", addr_text(from))
                          .flag("repeat", repeat));
        // The answer must follow the lines above, since udp_send refuses an unregistered client
        // and sends to udp_addr.
        if (!c->silent) {
            udp_send(*c, UDP_HEARTBEAT);
            events().emit(
                Event("udp_heartbeat_tx").str("call", c->call).str("why", "registration"));
        }
        udp_payload(*c, pt);
        return;
    }
    Client *c = nullptr;
    for (auto &o : clients_)
        if (!o->dead && o->udp_registered && same_addr(o->udp_addr, from)) c = o.get();
    if (!c) {
        events().emit(Event("udp_unknown").str("from", addr_text(from)).num("seq", counter));
        return;
    }
    uint32_t seq = 0;
    if (!udp_open_from_client(c->c2s, c->client_id, d, n, pt, seq)) {
        events().emit(Event("udp_bad_auth")
                          .str("call", c->call)
                          .num("seq", counter)
                          .num("bytes", int64_t(n)));
        return;
    }
    if (c->ignoring) return;
    // Only rising numbers are accepted, so a datagram overtaken on the way is dropped as well.
    // After 7, both 7 and 5 are refused, 8 passes and 10 passes with 2 reported missing. This test
    // also keeps the subtraction below from wrapping.
    if (c->udp_have_seq && seq <= c->udp_last_seq) {
        events().emit(Event("udp_replayed")
                          .str("call", c->call)
                          .num("seq", seq)
                          .num("last", c->udp_last_seq));
        return;
    }
    if (c->udp_have_seq && seq - c->udp_last_seq > 1)
        events().emit(Event("udp_gap")
                          .str("call", c->call)
                          .num("seq", seq)
                          .num("missing", seq - c->udp_last_seq - 1));
    c->udp_last_seq = seq;
    c->udp_have_seq = true;
    c->udp_last_rx_ms = now_ms();
    udp_payload(*c, pt);
}

// The plaintext starts with a 2-byte type. Audio adds a 2-byte length before the Opus data; the
// other types need nothing more.
void Server::udp_payload(Client &c, const Bytes &pt) {
    if (pt.size() < 2) {
        events().emit(
            Event("udp_short").str("call", c.call).num("plaintext_bytes", int64_t(pt.size())));
        return;
    }
    uint16_t type = get_u16(pt.data());
    switch (type) {
    case UDP_HEARTBEAT:
        events().emit(Event("udp_heartbeat_rx").str("call", c.call));
        return;
    case UDP_AUDIO: {
        // The size test comes first so that the length field can be read at all. A length of 60
        // needs at least 64 bytes of plaintext; extra bytes at the end are ignored.
        if (pt.size() < 4 || size_t(get_u16(pt.data() + 2)) + 4 > pt.size()) {
            events().emit(Event("udp_malformed")
                              .str("call", c.call)
                              .num("plaintext_bytes", int64_t(pt.size())));
            return;
        }
        client_audio(c, pt.data() + 4, get_u16(pt.data() + 2));
        return;
    }
    case UDP_END_OF_OVER:
        events().emit(Event("udp_end_of_over").str("call", c.call).num("tg", c.selected_tg));
        client_end_of_over(c, "end of over");
        return;
    default:
        events().emit(Event("udp_unknown_type").str("call", c.call).num("type", type));
        return;
    }
}

// Sends bytes that are already sealed, without touching the counter, which lets udp_fault repeat
// or swap datagrams. The send time is noted before the impairment stage, so a datagram lost there
// still puts off the idle heartbeat.
void Server::udp_send_raw(Client &c, const Bytes &datagram) {
    if (datagram.empty()) return;
    c.udp_last_tx_ms = now_ms();
    udp_deliver(
        impair_.pass(Way::Down, datagram.data(), datagram.size(), c.udp_addr, c.udp_last_tx_ms));
}

// Returns the sealed bytes so that a caller can send them again, or an empty vector when the
// client's state or a cipher failure prevented sending.
Bytes Server::udp_send(Client &c, uint16_t type, const uint8_t *payload, size_t n) {
    if (!c.udp_registered || c.dead || c.silent || c.ignoring) return {};
    Bytes pt;
    put_u16(pt, type);
    if (type == UDP_AUDIO) put_u16(pt, uint16_t(n));
    if (n) pt.insert(pt.end(), payload, payload + n);
    Bytes d = udp_seal_to_client(c.s2c, c.s2c_counter, pt.data(), pt.size());
    if (d.empty()) return {};
    // The counter is part of the nonce, so it must move on after each sealed datagram; a failed
    // seal uses up no number.
    ++c.s2c_counter;
    udp_send_raw(c, d);
    return d;
}

void Server::udp_timers(Client &c, int64_t now) {
    if (c.udp_registered && now - c.udp_last_tx_ms >= set_.udp_hb_ms) {
        udp_send(c, UDP_HEARTBEAT);
        events().emit(Event("udp_heartbeat_tx").str("call", c.call).str("why", "idle"));
    }
    // This also covers clients that never registered; the event's flag tells the two cases apart.
    if (now - c.udp_last_rx_ms >= set_.udp_timeout_ms) {
        events().emit(
            Event("udp_timeout").str("call", c.call).flag("registered", c.udp_registered));
        send_error(c, "UDP heartbeat timeout", "UDP timeout");
    }
}

// Datagram faults. Each one is self-contained, so the client's reaction can
// be checked at once: "forge" sends a heartbeat with one flipped ciphertext
// bit, "replay" a heartbeat followed by the very same bytes, "lose" skips
// `count` sequence numbers before a heartbeat, "reorder" sends the next two
// heartbeats in swapped order.
void Server::udp_fault(const std::string &what, Client &c, int count) {
    if (!c.udp_registered) {
        events().emit(Event("command_error")
                          .str("text", "udp " + what + ": " + c.call + " is not registered"));
        return;
    }
    Bytes pt;
    put_u16(pt, UDP_HEARTBEAT);
    uint32_t first = c.s2c_counter;
    if (what == "forge") {
        // The tag sits before the data, so the last byte is ciphertext. The counter stays where it
        // is, and the next real datagram carries this same number without a gap.
        Bytes d = udp_seal_to_client(c.s2c, c.s2c_counter, pt.data(), pt.size());
        d.back() ^= 0x01;
        udp_send_raw(c, d);
    } else if (what == "replay") {
        Bytes d = udp_send(c, UDP_HEARTBEAT);
        udp_send_raw(c, d);
    } else if (what == "lose") {
        // With the counter at 10 and a count of 3, the heartbeat goes out as 13 and the counter
        // ends at 14.
        c.s2c_counter += uint32_t(count);
        udp_send(c, UDP_HEARTBEAT);
    } else if (what == "reorder") {
        // Both are sealed in order and sent the other way round: from 20, the client gets 21, then
        // 20, and the next datagram is 22.
        Bytes a = udp_seal_to_client(c.s2c, c.s2c_counter, pt.data(), pt.size());
        Bytes b = udp_seal_to_client(c.s2c, c.s2c_counter + 1, pt.data(), pt.size());
        c.s2c_counter += 2;
        udp_send_raw(c, b);
        udp_send_raw(c, a);
    }
    events().emit(Event("fault")
                      .str("name", "udp-" + what)
                      .str("call", c.call)
                      .num("first_seq", first)
                      .num("next_seq", c.s2c_counter));
}

} // namespace sim
