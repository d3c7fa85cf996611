// The control channel: accepting, the exchange in clear, TLS, login and the
// logged-in session of each client.
#include "reflector-sim/events.h"
#include "reflector-sim/json.h"
#include "reflector-sim/pki.h"
#include "reflector-sim/protocol.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim {

// Takes connections until accept4 fails, which is how an emptied backlog shows up. The listening
// socket must be non-blocking, or the last round would hang the server.
void Server::accept_clients() {
    for (;;) {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        int fd = accept4(listen_fd_, reinterpret_cast<sockaddr *>(&a), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        int one = 1;
        // Switches off Nagle's algorithm, so small frames such as heartbeats are not held back to
        // be merged with later ones.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->conn = next_conn_++;
        c->fd = fd;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
        c->peer = std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
        // All three clocks start at the connection, so the login and idle limits in client_timers
        // are measured from here and not from zero.
        c->connected_ms = c->last_rx_ms = c->last_tx_ms = now_ms();
        events().emit(Event("connect").num("conn", c->conn).str("peer", c->peer));
        clients_.push_back(std::move(c));
    }
}

// Queues the frame and tries to send it at once. force gets a frame past the silent state, which
// the fault commands and error messages need. A failed write closes the client in here, so c may
// be dead on return. last_tx_ms marks the queueing, even if the bytes have to wait.
void Server::send_frame(Client &c, const Bytes &frame, bool force) {
    if (c.dead || (c.silent && !force)) return;
    c.out.insert(c.out.end(), frame.begin(), frame.end());
    c.last_tx_ms = now_ms();
    flush(c);
}

// Does the output work that fits the phase: clear bytes before TLS, the handshake, then encrypted
// bytes. Unsent data stays in c.out in its order. While impair_ holds the control channel nothing
// moves, and the queue waits for a later call.
void Server::flush(Client &c) {
    if (c.dead || impair_.control_held(now_ms())) return;
    if (c.phase == Client::Phase::PreTls) {
        while (!c.out.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
            // SIGPIPE could end the process.
            ssize_t n = send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(c.out.begin(), c.out.begin() + n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The socket buffer is full. What is left stays at the front of c.out for the next
            // flush.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            close_client(c, std::string("send failed: ") + strerror(errno));
            return;
        }
        // Reached only with an empty queue, so the StartEncryption frame has gone out in clear
        // before TLS takes over the socket.
        if (c.tls_pending) start_tls(c);
        return;
    }
    if (c.phase == Client::Phase::Handshake) {
        continue_handshake(c);
        return;
    }
    // Cleared first and set again below if the write blocks, so the flag does not outlive the need
    // for it.
    c.want_write = false;
    while (!c.out.empty()) {
        // SSL_get_error also looks at the thread's error queue. An old entry, perhaps from another
        // client, would make a plain "try again" look like a failure.
        ERR_clear_error();
        int n = SSL_write(c.ssl, c.out.data(), int(c.out.size()));
        if (n > 0) {
            c.out.erase(c.out.begin(), c.out.begin() + n);
            continue;
        }
        int e = SSL_get_error(c.ssl, n);
        // TLS may have to read before it can write, so both answers mean waiting, not failure.
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            c.want_write = true;
            return;
        }
        close_client(c, "TLS write failed: " + ssl_error_text());
        return;
    }
}

// Being writable can mean any of three things to do, and flush picks the right one from the phase.
void Server::client_writable(Client &c) {
    flush(c);
}

// Called by flush once the clear queue is empty. The phase changes before the first handshake
// step, so later read and write events go to continue_handshake and no longer to the clear code.
void Server::start_tls(Client &c) {
    c.tls_pending = false;
    c.phase = Client::Phase::Handshake;
    events().emit(Event("tls_start").num("conn", c.conn));
    c.ssl = SSL_new(tls_);
    if (!c.ssl || SSL_set_fd(c.ssl, c.fd) != 1) {
        close_client(c, "SSL_new failed: " + ssl_error_text());
        return;
    }
    // With the "tls" stall the session object exists but SSL_accept is not called, so the client's
    // ClientHello gets no answer.
    if (set_.stall != "tls") continue_handshake(c);
}

// Runs one step of the non-blocking handshake. It is called again on read and write events until
// SSL_accept returns 1, when logged_in takes over, or fails for good.
void Server::continue_handshake(Client &c) {
    if (set_.stall == "tls") return;
    ERR_clear_error();
    int r = SSL_accept(c.ssl);
    if (r == 1) {
        logged_in(c);
        return;
    }
    int e = SSL_get_error(c.ssl, r);
    if (e == SSL_ERROR_WANT_READ) return;
    if (e == SSL_ERROR_WANT_WRITE) {
        c.want_write = true;
        return;
    }
    std::string why = ssl_error_text();
    // A rejected client certificate has its own result code, which adds a readable cause to the
    // general TLS error. It has to be read before close_client frees c.ssl.
    long v = SSL_get_verify_result(c.ssl);
    if (v != X509_V_OK) why += std::string(" (") + X509_verify_cert_error_string(v) + ")";
    events().emit(Event("tls_failed").num("conn", c.conn).str("reason", why));
    close_client(c, "TLS handshake failed");
}

// Reads what the socket has to offer into c.in and then hands it to handle_frames. Depending on
// the phase the bytes come through recv or SSL_read, and a connection that ends still has its
// complete frames handled before it is closed.
void Server::client_readable(Client &c) {
    if (c.phase == Client::Phase::Handshake && set_.stall == "tls") {
        // Stalled on purpose: leave the ClientHello unread, notice only a close
        // or a reset (unread data would hide both from a peek).
        tcp_info info{};
        socklen_t len = sizeof info;
        // A FIN from the client moves the socket to CLOSE_WAIT and a reset to CLOSE, so any state
        // other than ESTABLISHED means it has gone. This works without reading a byte.
        if (getsockopt(c.fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ||
            info.tcpi_state != TCP_ESTABLISHED)
            close_client(c, "closed by client");
        return;
    }
    if (c.phase == Client::Phase::Handshake) {
        c.last_rx_ms = now_ms();
        continue_handshake(c);
        // When the handshake has just finished, go on to the TLS read below. OpenSSL may already
        // hold application data taken from the socket, and the socket would not report that as
        // readable again.
        if (c.dead || c.phase == Client::Phase::Handshake) return;
    }
    if (c.phase == Client::Phase::PreTls) {
        uint8_t buf[16384];
        for (;;) {
            ssize_t n = recv(c.fd, buf, sizeof buf, 0);
            if (n > 0) {
                c.in.insert(c.in.end(), buf, buf + n);
                // StartEncryption is still waiting in the output queue, so one chunk is enough;
                // handle_frames decides what becomes of it.
                if (c.tls_pending) break;
                continue;
            }
            if (n == 0) {
                // The client may have sent its last frames together with the close, so they are
                // handled before the disconnect is reported.
                handle_frames(c);
                close_client(c, "closed by client");
                return;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            close_client(c, std::string("receive failed: ") + strerror(errno));
            return;
        }
    } else {
        uint8_t buf[16384];
        for (;;) {
            ERR_clear_error();
            int n = SSL_read(c.ssl, buf, sizeof buf);
            if (n > 0) {
                c.in.insert(c.in.end(), buf, buf + n);
                // Frames are parsed only after this loop, so a client that sends without pause
                // would make c.in grow as long as data keeps coming. The limit is 4 MiB, or
                // 4194304 bytes.
                if (c.in.size() > 4 * 1024 * 1024) {
                    close_client(c, "input buffer overflow");
                    return;
                }
                continue;
            }
            int e = SSL_get_error(c.ssl, n);
            if (e == SSL_ERROR_WANT_READ) break;
            if (e == SSL_ERROR_WANT_WRITE) {
                c.want_write = true;
                break;
            }
            // Frames that arrived before the end still count. Handling them can close the client,
            // with a reason of its own, so check before giving one here.
            handle_frames(c);
            if (c.dead) return;
            // ZERO_RETURN is an orderly TLS close_notify; SYSCALL means the connection broke off
            // without one.
            close_client(c, e == SSL_ERROR_ZERO_RETURN ? "closed by client"
                            : e == SSL_ERROR_SYSCALL   ? "connection dropped by client"
                                                       : "TLS read failed: " + ssl_error_text());
            return;
        }
    }
    handle_frames(c);
}

// Cuts c.in into frames: a 4-byte length, then a body that starts with a 2-byte type. With 10
// bytes buffered and a first length of 2, that frame takes 6. If the next 4 bytes announce a body
// of 5, they stay for the next read. body points into c.in, so the handlers must not change that
// buffer.
void Server::handle_frames(Client &c) {
    size_t off = 0;
    while (!c.dead && c.in.size() - off >= 4) {
        uint32_t len = get_u32(c.in.data() + off);
        // Checked before waiting for the body, since a false length would otherwise keep the
        // client waiting for data that never comes.
        if (len > kMaxFrameBody) {
            events().emit(Event("oversized_frame")
                              .num("conn", c.conn)
                              .str("call", c.call)
                              .num("length", len));
            close_client(c, "oversized frame from client");
            return;
        }
        if (c.in.size() - off < 4 + size_t(len)) break;
        const uint8_t *body = c.in.data() + off + 4;
        off += 4 + len;
        // Any complete frame counts as a sign of life, even one that is too short or is ignored
        // below.
        c.last_rx_ms = now_ms();
        // Without two bytes there is no type. The handlers also compute n - 2 as an unsigned size,
        // which would wrap to a huge number for a shorter body.
        if (len < 2) continue;
        uint16_t type = get_u16(body);
        // An error or a new certificate has been sent and the drop is scheduled. Frames are still
        // consumed but no longer answered.
        if (c.ignoring) continue;
        if (c.phase == Client::Phase::PreTls) {
            handle_pre_tls(c, type, body, len);
            // The client speaks TLS after our StartEncryption; nothing else
            // belongs in the clear stream.
            if (!c.dead && (c.tls_pending || c.phase != Client::Phase::PreTls)) {
                if (c.in.size() > off)
                    events().emit(Event("warning")
                                      .num("conn", c.conn)
                                      .str("text", "bytes after StartEncryptionRequest dropped"));
                c.in.clear();
                return;
            }
        } else {
            handle_session(c, type, body, len);
        }
    }
    // Handled frames are removed in one go after the loop, and a partial frame moves to the front.
    if (!c.dead) c.in.erase(c.in.begin(), c.in.begin() + std::min(off, c.in.size()));
}

// Answers the exchange in clear. body still includes the type, so the reader starts two bytes in;
// handle_frames guarantees n is at least 2.
void Server::handle_pre_tls(Client &c, uint16_t type, const uint8_t *body, size_t n) {
    Reader r(body + 2, n - 2);
    // Comes before the switch, so no message type gets an answer during this stall,
    // StartEncryptionRequest included.
    if (set_.stall == "pre") {
        events().emit(Event("stalled")
                          .num("conn", c.conn)
                          .str("phase", "pre")
                          .str("type", msg_type_name(type)));
        return;
    }
    switch (type) {
    case MSG_PROTO_VER: {
        uint16_t major = r.u16(), minor = r.u16();
        // A message cut short sets r.ok to false and is stored as version 0.
        c.proto_major = r.ok ? major : 0;
        events().emit(Event("protover")
                          .num("conn", c.conn)
                          .num("major", major)
                          .num("minor", minor)
                          .flag("complete", r.ok));
        const std::string &mode = set_.pretls;
        if (mode == "downgrade" || mode == "downgrade-short") {
            Bytes f;
            put_u16(f, 2);
            // The short variant ends after the major number, giving a body field of 2 bytes where
            // the full one has 4.
            if (mode == "downgrade") put_u16(f, 0);
            send_frame(c, make_frame(MSG_PROTO_VER_DOWNGRADE, f));
            events().emit(Event("fault").str("name", mode).num("conn", c.conn));
            return;
        }
        // rfind with position 0 tests for a prefix. "error:Access denied" sends the text from the
        // sixth character on, "Access denied".
        if (mode.rfind("error:", 0) == 0) {
            send_error(c, mode.substr(6), "error before TLS");
            return;
        }
        if (mode.rfind("raw:", 0) == 0) {
            Bytes raw;
            from_hex(mode.substr(4), raw);
            send_frame(c, raw);
            events().emit(Event("fault")
                              .str("name", "pretls-raw")
                              .num("conn", c.conn)
                              .num("bytes", int64_t(raw.size())));
            return;
        }
        Bytes f;
        // Announces the size and SHA-256 digest of the same text that a CA bundle request returns
        // in full.
        put_u16(f, uint16_t(bundle_pem_.size()));
        std::vector<uint8_t> digest = sha256(bundle_pem_);
        put_vec16(f, digest.data(), digest.size());
        send_frame(c, make_frame(MSG_CA_INFO, f));
        return;
    }
    case MSG_CA_BUNDLE_REQUEST: {
        events().emit(Event("ca_bundle_request").num("conn", c.conn));
        Bytes f;
        put_str16(f, bundle_pem_);
        // The signature covers exactly the bundle text; the issuing certificate follows as a
        // separate field.
        std::vector<uint8_t> sig = sign_sha256(issuing_key_, bundle_pem_);
        put_vec16(f, sig.data(), sig.size());
        put_str16(f, issuing_pem_);
        send_frame(c, make_frame(MSG_CA_BUNDLE_RESPONSE, f));
        return;
    }
    case MSG_START_ENCRYPTION_REQUEST:
        events().emit(Event("start_encryption").num("conn", c.conn));
        // Must be set before send_frame. The flush inside it starts TLS as soon as the queue is
        // empty, and it looks at this flag to do so. On return the phase may therefore already be
        // Handshake.
        c.tls_pending = true;
        send_frame(c, make_frame(MSG_START_ENCRYPTION), true);
        return;
    case MSG_HEARTBEAT:
        events().emit(Event("heartbeat_rx").num("conn", c.conn).str("phase", "pre-tls"));
        return;
    default:
        events().emit(Event("frame_rx")
                          .num("conn", c.conn)
                          .str("phase", "pre-tls")
                          .num("type", type)
                          .str("name", msg_type_name(type))
                          .num("length", int64_t(n)));
        return;
    }
}

// Lists live, announced clients first and the station nodes after them. A client receiving its own
// server info is in the list too, because logged_in marks it as announced before that.
std::vector<std::string> Server::node_list() const {
    std::vector<std::string> nodes;
    for (const auto &c : clients_)
        if (!c->dead && c->announced) nodes.push_back(c->call);
    for (const auto &s : station_nodes_)
        nodes.push_back(s);
    return nodes;
}

// Reaches clients in the Session phase only; one still logging in learns of the others from the
// list in its server info. A failed send closes that receiver, which broadcasts again from within
// this loop. That works because close_client only marks the client dead and leaves clients_
// unchanged.
void Server::broadcast_node(uint16_t type, const std::string &call, int except_conn) {
    Bytes f;
    put_str16(f, call);
    Bytes frame = make_frame(type, f);
    for (auto &o : clients_)
        if (!o->dead && o->conn != except_conn && o->phase == Client::Phase::Session &&
            !o->ignoring)
            send_frame(*o, frame);
}

// Takes over when the handshake is complete. A client without a certificate goes to enrolment. One
// with a certificate is checked for its call sign, gets an id, is announced to the others and then
// receives either a challenge or AuthOk with the server info. The stall settings stop this at
// their point.
void Server::logged_in(Client &c) {
    c.phase = Client::Phase::Login;
    c.login_ms = now_ms();
    // The get1 form adds a reference, so c.cert stays valid after SSL_free and must be released
    // separately.
    c.cert = SSL_get1_peer_certificate(c.ssl);
    c.call = c.cert ? cert_common_name(c.cert) : "";
    events().emit(Event("tls_up")
                      .num("conn", c.conn)
                      .str("cipher", SSL_get_cipher_name(c.ssl))
                      .str("version", SSL_get_version(c.ssl)));
    if (!c.cert) {
        // From now on handle_session passes this client's frames to handle_enrolment.
        c.enrolling = true;
        events().emit(Event("csr_request").num("conn", c.conn));
        send_frame(c, make_frame(MSG_CLIENT_CSR_REQUEST));
        return;
    }
    if (c.call.empty()) {
        send_error(c, "Access denied", "certificate without a call sign");
        return;
    }
    for (auto &o : clients_) {
        // Only announced clients count, so a refused duplicate or an enrolling station with the
        // same call does not block a login.
        if (o.get() != &c && !o->dead && o->announced && o->call == c.call) {
            events().emit(Event("login_refused")
                              .num("conn", c.conn)
                              .str("call", c.call)
                              .str("reason", "already connected"));
            send_error(c, "Access denied", "call sign already connected");
            return;
        }
    }
    // Client ids are never 0: with the shared key, our own nonces carry 00 00
    // where the client's carry its id.
    for (int guard = 0; guard < 70000; ++guard) {
        if (next_client_id_ == 0) next_client_id_ = 1;
        bool used = false;
        // If 5 is next but 5 and 6 are taken, the client gets 7 and the search starts at 8 next
        // time. The guard ends the search even if each id tried is in use.
        for (auto &o : clients_)
            if (!o->dead && o->client_id == next_client_id_) used = true;
        if (!used) break;
        ++next_client_id_;
    }
    c.client_id = next_client_id_++;
    // Set before the server info is built, and it makes close_client tell the others when this
    // client leaves.
    c.announced = true;
    long long age_s = 0, life_s = 0;
    cert_age(c.cert, age_s, life_s);
    events().emit(Event("login")
                      .num("conn", c.conn)
                      .str("call", c.call)
                      .num("client_id", c.client_id)
                      .str("cert_serial", cert_serial_hex(c.cert))
                      .num("cert_age_s", age_s)
                      .num("cert_life_s", life_s));
    // Due at two thirds of the certificate's life, written without division: with a life of 900 s,
    // an age of 600 s gives 1800 >= 1800. The renewal then waits renew_after_ms from login, and
    // client_timers starts it.
    if (set_.renew_after_ms > 0 && life_s > 0 && age_s * 3 >= life_s * 2)
        c.renew_at_ms = c.login_ms + set_.renew_after_ms;
    broadcast_node(MSG_NODE_JOINED, c.call, c.conn);
    if (set_.stall == "login") {
        events().emit(Event("stalled").num("conn", c.conn).str("phase", "login"));
        return;
    }
    if (set_.auth == "challenge") {
        Bytes f(20);
        RAND_bytes(f.data(), 20);
        // handle_session continues the login when the answer arrives; until then neither AuthOk
        // nor server info is sent.
        c.awaiting_auth = true;
        send_frame(c, make_frame(MSG_AUTH_CHALLENGE, f));
        events().emit(Event("auth_challenge").str("call", c.call));
        return;
    }
    send_frame(c, make_frame(MSG_AUTH_OK));
    send_server_info(c);
}

// Sends either the normal message or, with "raw:", a body given in hex. The raw bytes still get a
// proper frame header here, unlike the raw reply before TLS.
void Server::send_server_info(Client &c) {
    Bytes f;
    if (set_.serverinfo.rfind("raw:", 0) == 0) {
        from_hex(set_.serverinfo.substr(4), f);
        events().emit(Event("fault")
                          .str("name", "serverinfo-raw")
                          .str("call", c.call)
                          .num("bytes", int64_t(f.size())));
    } else {
        put_u16(f, 0);
        put_u16(f, c.client_id);
        std::vector<std::string> nodes = node_list();
        // Each list is preceded by its number of entries, so the count must come from the same
        // vector as the names.
        put_u16(f, uint16_t(nodes.size()));
        for (const auto &n : nodes)
            put_str16(f, n);
        put_u16(f, 1);
        put_str16(f, "OPUS");
        events().emit(Event("server_info")
                          .str("call", c.call)
                          .num("client_id", c.client_id)
                          .strs("nodes", nodes)
                          .strs("codecs", {"OPUS"}));
    }
    send_frame(c, make_frame(MSG_SERVER_INFO, f));
}

void Server::handle_node_info(Client &c, const uint8_t *body, size_t n) {
    Reader r(body + 2, n - 2);
    Bytes prefix = r.vec16();
    Bytes key = r.vec16();
    std::string text = r.str16();
    // The sizes must be exact because the copies below use fixed lengths of 6 and 16 bytes.
    if (!r.ok || prefix.size() != 6 || key.size() != 16) {
        events().emit(Event("malformed")
                          .str("call", c.call)
                          .str("name", "NodeInfo")
                          .num("length", int64_t(n)));
        send_error(c, "Protocol error", "malformed NodeInfo");
        return;
    }
    memcpy(c.c2s.prefix, prefix.data(), 6);
    memcpy(c.c2s.key, key.data(), 16);
    Event e("node_info");
    e.str("call", c.call).num("json_bytes", int64_t(text.size())).str("json", text);
    JsonValue v;
    std::string err;
    // Bad JSON is reported in the event but does not end the login; only the key material is
    // required.
    bool valid = json_parse(text, v, err);
    e.flag("valid_json", valid);
    if (valid) {
        e.str("nodeLocation", v.text("nodeLocation")).str("sysop", v.text("sysop"));
        const JsonValue *hidden = v.get("hidden");
        if (hidden && hidden->kind == JsonValue::Bool) e.flag("hidden", hidden->b);
        const JsonValue *qth = v.get("qth");
        // Only the first entry of the array is reported, and only if there is one.
        if (qth && qth->kind == JsonValue::Array && !qth->items.empty()) {
            const JsonValue &q = qth->items[0];
            e.str("qth_name", q.text("name"));
            const JsonValue *pos = q.get("pos");
            if (pos)
                e.str("lat", pos->text("lat"))
                    .str("long", pos->text("long"))
                    .str("loc", pos->text("loc"));
        }
    } else {
        e.str("json_error", err);
    }
    events().emit(e);
    // A later NodeInfo replaces the client's key and is reported, but StartUdpEncryption is not
    // sent again. node_info is also set before the stall below, so repeating the message does not
    // get around that.
    bool first = !c.node_info;
    c.node_info = true;
    if (!first || c.phase != Client::Phase::Login) return;
    if (set_.stall == "udpkey") {
        events().emit(Event("stalled").str("call", c.call).str("phase", "udpkey"));
        return;
    }
    Bytes f;
    // The "server" variant makes a key of its own and sends 20 bytes: 4 of prefix and 16 of key.
    // The last two prefix bytes are zero and are not sent. Otherwise both directions share the
    // client's key and the body is empty.
    if (set_.udp_key == "server") {
        uint8_t p4[4], k[16];
        RAND_bytes(p4, 4);
        RAND_bytes(k, 16);
        memcpy(c.s2c.prefix, p4, 4);
        c.s2c.prefix[4] = c.s2c.prefix[5] = 0;
        memcpy(c.s2c.key, k, 16);
        f.insert(f.end(), p4, p4 + 4);
        f.insert(f.end(), k, k + 16);
    } else {
        c.s2c = c.c2s;
    }
    // The sending counter starts again with the new key, before the client learns that it may use
    // UDP.
    c.s2c_counter = 0;
    c.phase = Client::Phase::Session;
    // client_timers calls udp_timers from this phase on, so the UDP receive time needs a fresh
    // start.
    c.udp_last_rx_ms = now_ms();
    send_frame(c, make_frame(MSG_START_UDP_ENCRYPTION, f));
    events().emit(Event("udp_key_sent").str("call", c.call).str("variant", set_.udp_key));
}

// Serves a client that came without a certificate. Its request is filed under its call sign and
// answered with a challenge, and the reply to that is refused. After "sign", the station gets its
// certificate by sending a request with the same key on a new connection.
void Server::handle_enrolment(Client &c, uint16_t type, const uint8_t *body, size_t n) {
    Reader r(body + 2, n - 2);
    switch (type) {
    case MSG_HEARTBEAT:
        events().emit(Event("heartbeat_rx").num("conn", c.conn).str("phase", "enrolment"));
        return;
    case MSG_CLIENT_CSR: {
        std::string pem = r.str16();
        BIO *bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
        X509_REQ *req =
            r.ok && bio ? PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        // Borrowed from req, not owned. Everything that uses pub must come before X509_REQ_free.
        EVP_PKEY *pub = req ? X509_REQ_get0_pubkey(req) : nullptr;
        std::string call = req ? request_entry(req, NID_commonName) : "";
        // A request is signed with its own key, so verifying it shows that the sender holds the
        // private half. An empty common name is refused because the request is filed under it.
        if (!req || !pub || X509_REQ_verify(req, pub) != 1 || call.empty()) {
            events().emit(Event("malformed")
                              .num("conn", c.conn)
                              .str("name", "ClientCsr")
                              .num("length", int64_t(n)));
            X509_REQ_free(req);
            send_error(c, "Access denied", "bad certificate request");
            return;
        }
        std::string email = request_entry(req, NID_pkcs9_emailAddress);
        std::vector<std::string> san;
        GENERAL_NAMES *names = nullptr;
        STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(req);
        // Without extensions the stack may be null; OpenSSL then gives a count of -1 and the loop
        // does not run.
        for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
            X509_EXTENSION *e = sk_X509_EXTENSION_value(exts, i);
            if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_subject_alt_name)
                names = static_cast<GENERAL_NAMES *>(X509V3_EXT_d2i(e));
        }
        for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
            GENERAL_NAME *g = sk_GENERAL_NAME_value(names, i);
            if (g->type == GEN_EMAIL)
                san.push_back("email:" + std::string(reinterpret_cast<const char *>(
                                                         ASN1_STRING_get0_data(g->d.rfc822Name)),
                                                     size_t(ASN1_STRING_length(g->d.rfc822Name))));
        }
        GENERAL_NAMES_free(names);
        sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
        int bits = EVP_PKEY_get_bits(pub);
        std::string key_type = EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC    ? "EC"
                               : EVP_PKEY_get_base_id(pub) == EVP_PKEY_RSA ? "RSA"
                                                                           : "other";
        // Comes from the request, not from a certificate. It lets the events and later messages of
        // this connection name the station.
        c.call = call;
        events().emit(Event("csr")
                          .num("conn", c.conn)
                          .str("call", call)
                          .str("email", email)
                          .strs("san", san)
                          .str("key", key_type)
                          .num("bits", bits)
                          .num("bytes", int64_t(pem.size())));
        // The lookup creates an empty slot for a new call sign, which is why slot is tested for
        // null below and in other users of requests_.
        std::unique_ptr<Request> &slot = requests_[call];
        // A signed request for the same key: hand out the certificate.
        if (slot && slot->cert && EVP_PKEY_eq(X509_get0_pubkey(slot->cert), pub) == 1) {
            X509_REQ_free(req);
            send_client_cert(c, *slot);
            return;
        }
        // Worked out before the slot may be replaced. The same text sent again keeps its filing
        // time and is reported as not new. A signed request whose key differs is replaced by an
        // unsigned one.
        bool fresh = !slot || slot->pem != pem;
        if (!slot || slot->cert) slot = std::make_unique<Request>();
        if (fresh) slot->filed_ms = now_ms();
        slot->pem = pem;
        slot->email = email;
        X509_REQ_free(req);
        events().emit(
            Event("csr_pending").num("conn", c.conn).str("call", call).flag("new", fresh));
        // As with a station that has no certificate: a challenge nobody can
        // answer without a password.
        Bytes f(20);
        RAND_bytes(f.data(), 20);
        c.awaiting_auth = true;
        send_frame(c, make_frame(MSG_AUTH_CHALLENGE, f));
        events().emit(Event("auth_challenge").str("call", call));
        return;
    }
    case MSG_AUTH_RESPONSE:
        events().emit(Event("auth_response").str("call", c.call).flag("enrolling", true));
        // One answer per challenge; a second is reported but has no effect.
        if (!c.awaiting_auth) return;
        c.awaiting_auth = false;
        send_error(c, "Access denied", "request waiting for the sysop");
        return;
    default:
        events().emit(Event("frame_rx")
                          .num("conn", c.conn)
                          .str("phase", "enrolment")
                          .num("type", type)
                          .str("name", msg_type_name(type))
                          .num("length", int64_t(n)));
        return;
    }
}

void Server::send_client_cert(Client &c, Request &r) {
    const std::string &variant = set_.client_cert;
    X509 *leaf = nullptr, *made_ca = nullptr;
    EVP_PKEY *other_key = nullptr;
    std::string call = cert_common_name(r.cert);
    if (variant == "other-call") {
        // Same key, different call sign. The second name is for a station that is itself called
        // N0OTHER.
        leaf = make_client_cert(call == "N0OTHER" ? "N1OTHER" : "N0OTHER", X509_get0_pubkey(r.cert),
                                issuing_, issuing_key_, set_.renew_days, nullptr);
    } else if (variant == "other-key") {
        // Right call sign, but a key made here, so the certificate does not fit the private key
        // the station holds.
        other_key = new_ec_key();
        leaf = other_key ? make_client_cert(call, other_key, issuing_, issuing_key_,
                                            set_.renew_days, nullptr)
                         : nullptr;
    } else if (variant == "other-ca") {
        // With no issuer passed in, the CA comes back in made_ca and is sent after the leaf in
        // place of the issuing certificate.
        leaf = make_client_cert(call, X509_get0_pubkey(r.cert), nullptr, nullptr, set_.renew_days,
                                &made_ca);
    }
    std::string pem = variant == "normal" ? cert_to_pem(r.cert) + issuing_pem_
                      : leaf ? cert_to_pem(leaf) + (made_ca ? cert_to_pem(made_ca) : issuing_pem_)
                             : "";
    X509 *sent = variant == "normal" ? r.cert : leaf;
    // Taken before the leaf is freed, since sent may point to it.
    std::string serial = sent ? cert_serial_hex(sent) : "";
    X509_free(leaf);
    X509_free(made_ca);
    EVP_PKEY_free(other_key);
    if (pem.empty()) {
        events().emit(Event("warning")
                          .str("call", c.call)
                          .str("text", "cannot make the certificate: " + ssl_error_text()));
        return;
    }
    Bytes f;
    put_str16(f, pem);
    send_frame(c, make_frame(MSG_CLIENT_CERT, f), true);
    events().emit(Event("client_cert_sent")
                      .num("conn", c.conn)
                      .str("call", c.call)
                      .str("variant", variant)
                      .str("serial", serial));
    if (variant != "normal")
        events().emit(Event("fault").str("name", "client-cert-" + variant).str("call", c.call));
    // The station logs in with its certificate on its next connection.
    c.ignoring = true;
    // client_timers closes the connection after this delay, which leaves the client time to read
    // the certificate.
    c.drop_at_ms = now_ms() + set_.error_drop_ms;
    c.drop_reason = "certificate handed out";
}

// Signs a filed request without contacting the station. The call sign is compared without regard
// to case, so the map is searched entry by entry instead of by key.
void Server::sign_request_of(const std::string &call) {
    auto it = requests_.begin();
    for (; it != requests_.end(); ++it)
        if (strcasecmp(it->first.c_str(), call.c_str()) == 0) break;
    if (it == requests_.end() || !it->second) {
        events().emit(Event("command_error")
                          .str("line", "sign " + call)
                          .str("text", "no request from " + call));
        return;
    }
    Request &r = *it->second;
    BIO *bio = BIO_new_mem_buf(r.pem.data(), int(r.pem.size()));
    X509_REQ *req = bio ? PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    X509 *cert = req ? sign_request(req, issuing_, issuing_key_, set_.renew_days) : nullptr;
    X509_REQ_free(req);
    if (!cert) {
        events().emit(Event("command_error")
                          .str("line", "sign " + call)
                          .str("text", "signing failed: " + ssl_error_text()));
        return;
    }
    // Signing again replaces the earlier certificate. It is freed only now, so a failed attempt
    // above leaves the old one in place.
    X509_free(r.cert);
    r.cert = cert;
    events().emit(Event("csr_signed")
                      .str("call", it->first)
                      .str("serial", cert_serial_hex(cert))
                      .num("days", set_.renew_days));
}

// Handles frames after TLS, in both the Login and the Session phase. A frame too short for its
// type leads to an error message and a later drop, while unknown types are only reported.
void Server::handle_session(Client &c, uint16_t type, const uint8_t *body, size_t n) {
    if (c.enrolling) {
        handle_enrolment(c, type, body, n);
        return;
    }
    Reader r(body + 2, n - 2);
    switch (type) {
    case MSG_HEARTBEAT:
        events().emit(Event("heartbeat_rx").str("call", c.call));
        return;
    case MSG_NODE_INFO:
        handle_node_info(c, body, n);
        return;
    case MSG_AUTH_RESPONSE: {
        std::string call = r.str16();
        size_t digest_n = r.left();
        bool zero = digest_n == 20;
        for (size_t i = 0; zero && i < 20; ++i)
            zero = body[2 + r.off + i] == 0;
        events().emit(Event("auth_response")
                          .str("call", c.call)
                          .str("response_call", call)
                          .flag("complete", r.ok)
                          .num("digest_bytes", int64_t(digest_n))
                          .flag("digest_zero", zero));
        // An answer nobody asked for is reported and goes no further, so AuthOk and the server
        // info are not sent twice.
        if (!c.awaiting_auth) return;
        c.awaiting_auth = false;
        // The login goes on if the call sign matches the certificate's; the digest is only
        // described in the event above.
        if (!r.ok || call != c.call) {
            send_error(c, "Access denied", "bad AuthResponse");
            return;
        }
        send_frame(c, make_frame(MSG_AUTH_OK));
        send_server_info(c);
        return;
    }
    case MSG_SELECT_TG: {
        uint32_t tg = r.u32();
        if (!r.ok) {
            events().emit(Event("malformed")
                              .str("call", c.call)
                              .str("name", "SelectTG")
                              .num("length", int64_t(n)));
            send_error(c, "Protocol error", "malformed SelectTG");
            return;
        }
        uint32_t old = c.selected_tg;
        // A client talking on its old group must end that over first. close_client finds a held
        // floor through selected_tg, so after the change it would look at the wrong group.
        if (old && old != tg) {
            auto it = floors_.find(old);
            if (it != floors_.end() && it->second.conn == c.conn)
                client_end_of_over(c, "talkgroup changed");
        }
        c.selected_tg = tg;
        events().emit(Event("select_tg").str("call", c.call).num("tg", tg).num("previous", old));
        // The flag is true only for a group that is new to the client. Going from 5 to an
        // unmonitored 7 gives true; selecting 7 again, or a group it already monitors, gives
        // false.
        tell_current_talker(c, tg, old != tg && !is_monitored(c, tg));
        return;
    }
    case MSG_REQUEST_QSY:
        handle_qsy_request(c, body, n);
        return;
    case MSG_TG_MONITOR: {
        uint16_t k = r.u16();
        std::vector<uint32_t> tgs;
        // Testing r.ok each round stops at the end of the data, however large a count the client
        // sent.
        for (uint16_t i = 0; i < k && r.ok; ++i)
            tgs.push_back(r.u32());
        if (!r.ok) {
            events().emit(Event("malformed")
                              .str("call", c.call)
                              .str("name", "TgMonitor")
                              .num("length", int64_t(n)));
            send_error(c, "Protocol error", "malformed TgMonitor");
            return;
        }
        // Kept to tell new groups from old ones. With 1 and 2 before, 2 and 3 now and 9 selected,
        // the flag is true for 3 only. The new list replaces the old one and is not added to it.
        std::vector<uint32_t> before = c.monitored;
        c.monitored = tgs;
        events().emit(Event("tg_monitor").str("call", c.call).nums("tgs", tgs));
        for (uint32_t t : tgs)
            tell_current_talker(c, t,
                                t != c.selected_tg &&
                                    std::find(before.begin(), before.end(), t) == before.end());
        return;
    }
    default:
        events().emit(Event("frame_rx")
                          .str("call", c.call)
                          .num("type", type)
                          .str("name", msg_type_name(type))
                          .num("length", int64_t(n)));
        return;
    }
}

// Sends the error even to a silent client and then lets the connection run out. text goes to the
// client, while drop_reason appears only in the disconnect event. Callers should return
// afterwards, since frames from this client are no longer handled.
void Server::send_error(Client &c, const std::string &text, const std::string &drop_reason) {
    Bytes f;
    put_str16(f, text);
    send_frame(c, make_frame(MSG_ERROR, f), true);
    events().emit(Event("error_sent")
                      .num("conn", c.conn)
                      .str("call", c.call)
                      .str("text", text)
                      .num("drop_in_ms", set_.error_drop_ms));
    c.ignoring = true;
    // Closing at once could cost the client the message, so client_timers does it after
    // error_drop_ms.
    c.drop_at_ms = now_ms() + set_.error_drop_ms;
    c.drop_reason = drop_reason;
}

// Sends a new certificate made from the current one and then goes quiet. c.cert keeps the old
// certificate; the new one belongs to this function and is freed after its serial has been
// reported.
void Server::renew_certificate(Client &c) {
    if (!c.cert) return;
    X509 *fresh = renew_client_cert(c.cert, issuing_, issuing_key_, set_.renew_days);
    if (!fresh) {
        events().emit(Event("warning")
                          .str("call", c.call)
                          .str("text", "certificate renewal failed: " + ssl_error_text()));
        return;
    }
    Bytes f;
    put_str16(f, cert_to_pem(fresh) + issuing_pem_);
    send_frame(c, make_frame(MSG_CLIENT_CERT, f), true);
    events().emit(Event("cert_renewed")
                      .str("call", c.call)
                      .str("serial", cert_serial_hex(fresh))
                      .num("days", set_.renew_days));
    X509_free(fresh);
    // Keeps client_timers from starting the same renewal again.
    c.renew_at_ms = 0;
    c.ignoring = true;
    // The client has this long to reconnect by itself. Until then it gets no heartbeats, because
    // client_timers stops at ignoring.
    c.drop_at_ms = now_ms() + set_.hb_timeout_ms;
    c.drop_reason = "ignored after certificate renewal";
}

// Ends a connection but leaves the object in clients_, so loops and references higher up stay
// valid. Setting dead first makes a nested call return at once and keeps send_frame from writing
// to this client during the steps below.
void Server::close_client(Client &c, const std::string &reason) {
    if (c.dead) return;
    c.dead = true;
    auto it = floors_.find(c.selected_tg);
    if (it != floors_.end() && it->second.conn == c.conn) client_end_of_over(c, "disconnected");
    events().emit(
        Event("disconnect").num("conn", c.conn).str("call", c.call).str("reason", reason));
    if (c.announced) {
        // Only announced clients are reported as gone, so the others do not hear of a refused
        // duplicate or an enrolling station leaving.
        c.announced = false;
        broadcast_node(MSG_NODE_LEFT, c.call, c.conn);
    }
    if (c.ssl) {
        // SSL_free sends no close_notify and does not close a descriptor given through SSL_set_fd,
        // so that is closed separately below.
        SSL_free(c.ssl);
        c.ssl = nullptr;
    }
    if (c.fd >= 0) {
        // While the control channel is held the client must not see the close either, so the
        // descriptor goes to impair_ to be closed later.
        if (impair_.control_held(now_ms()))
            impair_.close_later(c.fd);
        else
            ::close(c.fd);
        c.fd = -1;
    }
}

// The order matters: a scheduled drop comes first because an ignored client skips everything after
// it. Then come the login limit, renewal, heartbeats and finally UDP.
void Server::client_timers(Client &c, int64_t now) {
    if (c.drop_at_ms && now >= c.drop_at_ms) {
        close_client(c, c.drop_reason);
        return;
    }
    if (c.ignoring) return;
    if (!c.logged_in()) {
        bool stalling = set_.stall == "pre" || set_.stall == "tls";
        // The limit runs from the connection, not from the last frame, so a client cannot extend
        // it by sending. The "pre" and "tls" stalls suspend it.
        if (!stalling && now - c.connected_ms >= set_.login_timeout_ms)
            close_client(c, "login timeout");
        return;
    }
    // A login stalled on purpose waits for the client to give up.
    if (c.phase == Client::Phase::Login && (set_.stall == "login" || set_.stall == "udpkey"))
        return;
    if (c.renew_at_ms && now >= c.renew_at_ms) {
        renew_certificate(c);
        return;
    }
    if (c.silent) return;
    // With a last frame at 1000 ms and a timeout of 15000, this fires at 16000. send_error sets
    // ignoring, so it does so only once per connection.
    if (now - c.last_rx_ms >= set_.hb_timeout_ms) {
        events().emit(
            Event("heartbeat_timeout").str("call", c.call).num("silent_ms", now - c.last_rx_ms));
        send_error(c, "Heartbeat timeout", "heartbeat timeout");
        return;
    }
    // Any frame queued by send_frame moves last_tx_ms, so heartbeats go out only when nothing else
    // has been sent for hb_idle_ms.
    if (now - c.last_tx_ms >= set_.hb_idle_ms) {
        send_frame(c, make_frame(MSG_HEARTBEAT));
        events().emit(Event("heartbeat_tx").str("call", c.call));
    }
    if (c.phase == Client::Phase::Session) udp_timers(c, now);
}

} // namespace sim
