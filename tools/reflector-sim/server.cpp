/*
 * Applies named settings, loads the certificates, opens the sockets and drives the whole simulator
 * from one poll loop. start() has to succeed before run(), which polls the descriptors it opened.
 * Each turn of the loop rebuilds the poll list, hands ready descriptors to their handlers, runs
 * the timers and finally frees the clients flagged dead. Command lines from standard input and the
 * FIFO are run between these steps in the same thread, so a changed setting takes effect without
 * locking.
 */
#include "reflector-sim/server.h"

#include "reflector-sim/events.h"
#include "reflector-sim/pki.h"
#include "reflector-sim/sim_clock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

namespace {

// volatile sig_atomic_t is what a signal handler may portably write. The handler does nothing
// else; run() tests the flag at the top of each turn, and a signal also interrupts a waiting
// poll().
volatile sig_atomic_t g_stop = 0;
void on_signal(int) {
    g_stop = 1;
}

// Accepts a value only if the whole string is a non-negative decimal number: "12x" stops at the x
// and is refused, as are "" and "-1". `out` keeps its old value on refusal. Also used for day
// counts, seconds and talkgroup numbers.
bool parse_ms(const std::string &v, int64_t &out) {
    char *end = nullptr;
    long long x = strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || x < 0) return false;
    out = x;
    return true;
}

} // namespace

// Finds the setting by name and checks the value before storing it, so a refused value leaves the
// old setting in force. The returned text is the reason to show the user.
std::string Settings::apply(const std::string &name, const std::string &value) {
    struct Timing {
        const char *name;
        int64_t *field;
    } timings[] = {{"hb-idle-ms", &hb_idle_ms},
                   {"hb-timeout-ms", &hb_timeout_ms},
                   {"error-drop-ms", &error_drop_ms},
                   {"floor-timeout-ms", &floor_timeout_ms},
                   {"login-timeout-ms", &login_timeout_ms},
                   {"udp-hb-ms", &udp_hb_ms},
                   {"udp-timeout-ms", &udp_timeout_ms},
                   {"renew-after-ms", &renew_after_ms}};
    // The table points into this object, so a match writes straight to the member. A further plain
    // millisecond setting needs just one more row.
    for (auto &t : timings) {
        if (name == t.name) {
            if (!parse_ms(value, *t.field)) return "not a number of milliseconds: " + value;
            return "";
        }
    }
    if (name == "renew-days") {
        int64_t d = 0;
        // parse_ms() lets 0 through, so the lower bound is checked here; the upper bound also
        // keeps the cast to int exact.
        if (!parse_ms(value, d) || d < 1 || d > 3650) return "bad day count: " + value;
        renew_days = int(d);
        return "";
    }
    if (name == "udp-key") {
        if (value != "empty" && value != "server") return "udp-key is empty or server";
        udp_key = value;
        return "";
    }
    if (name == "stall") {
        if (value != "none" && value != "pre" && value != "tls" && value != "login" &&
            value != "udpkey")
            return "stall is none, pre, tls, login or udpkey";
        stall = value;
        return "";
    }
    if (name == "pretls") {
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        if (value == "normal" || value == "downgrade" || value == "downgrade-short" ||
            value.rfind("error:", 0) == 0) {
            pretls = value;
            return "";
        }
        Bytes b;
        // The decoded bytes serve only to check the hex; the text itself is stored.
        if (value.rfind("raw:", 0) == 0 && from_hex(value.substr(4), b)) {
            pretls = value;
            return "";
        }
        return "pretls is normal, downgrade, downgrade-short, error:TEXT or raw:HEX";
    }
    if (name == "auth") {
        if (value != "cert" && value != "challenge") return "auth is cert or challenge";
        auth = value;
        return "";
    }
    if (name == "client-cert") {
        if (value != "normal" && value != "other-call" && value != "other-key" &&
            value != "other-ca")
            return "client-cert is normal, other-call, other-key or other-ca";
        client_cert = value;
        return "";
    }
    if (name == "random-qsy-range") {
        // FIRST:COUNT, as the reflector's RANDOM_QSY_RANGE.
        size_t colon = value.find(':');
        int64_t first = 0, count = 0;
        // 9000:10 stands for talkgroups 9000 to 9009. The last one must fit 32 bits, so
        // 4294967290:10 is refused. A non-empty range can't start at 0, because 0 means "no
        // talkgroup"; 0:0 is accepted and leaves the range empty.
        if (colon == std::string::npos || !parse_ms(value.substr(0, colon), first) ||
            !parse_ms(value.substr(colon + 1), count) || (count > 0 && first < 1) ||
            first + count - 1 > 0xFFFFFFFFLL)
            return "random-qsy-range is FIRST:COUNT";
        qsy_first = uint32_t(first);
        qsy_count = uint32_t(count);
        return "";
    }
    if (name == "auto-qsy-after") {
        // TG:SECONDS[,TG:SECONDS...]; an empty value turns it off everywhere.
        std::map<uint32_t, int64_t> parsed;
        size_t pos = 0;
        // "9:60,91:120" gives 60 seconds for talkgroup 9 and 120 for 91. A talkgroup listed twice
        // keeps its last time, and a trailing comma is accepted because the loop ends at the end
        // of the text.
        while (pos < value.size()) {
            size_t end = value.find(',', pos);
            std::string item = value.substr(pos, end == std::string::npos ? end : end - pos);
            size_t colon = item.find(':');
            int64_t tg = 0, secs = 0;
            if (colon == std::string::npos || !parse_ms(item.substr(0, colon), tg) ||
                !parse_ms(item.substr(colon + 1), secs) || tg < 1 || tg > 0xFFFFFFFFLL || secs < 1)
                return "auto-qsy-after is TG:SECONDS[,TG:SECONDS...]";
            parsed[uint32_t(tg)] = secs;
            if (end == std::string::npos) break;
            pos = end + 1;
        }
        // Replaces the whole map, and only once each item has parsed: talkgroups left out of the
        // new list lose their time.
        auto_qsy_after_s = parsed;
        return "";
    }
    if (name == "qso-idle-ms") {
        if (!parse_ms(value, qso_idle_ms)) return "not a number of milliseconds: " + value;
        return "";
    }
    if (name == "serverinfo") {
        Bytes b;
        if (value == "normal" || (value.rfind("raw:", 0) == 0 && from_hex(value.substr(4), b))) {
            serverinfo = value;
            return "";
        }
        return "serverinfo is normal or raw:HEX";
    }
    return "unknown setting " + name;
}

// set_ refers to the settings inside the server's own copy of the options, not the caller's.
// Members are initialised in declaration order, so opt_ must stay declared before set_.
Server::Server(const Options &opt) : opt_(opt), set_(opt_.settings), rng_(std::random_device{}()) {
    // Gives a first id from 1 to 1000, so 0 is not handed out at the start.
    next_client_id_ = uint16_t(1 + rng_() % 1000);
}

// Also cleans up after a start() that failed half way: the OpenSSL free functions accept null, and
// a descriptor of -1 was not opened.
Server::~Server() {
    for (auto &c : clients_) {
        if (c->ssl) SSL_free(c->ssl);
        if (c->fd >= 0) ::close(c->fd);
        X509_free(c->cert);
    }
    SSL_CTX_free(tls_);
    X509_free(issuing_);
    EVP_PKEY_free(issuing_key_);
    for (int fd : {listen_fd_, udp_fd_, fifo_fd_, fifo_keep_fd_})
        if (fd >= 0) ::close(fd);
}

// Works in the order certificates, TLS context, sockets, FIFO, standard input. What was stored in
// members before a failure is left to the destructor. The options can replace the server
// certificate, key and bundle, but the issuing and root CA come from pki_dir.
bool Server::start() {
    const std::string &dir = opt_.pki_dir;
    std::string cert = opt_.server_cert.empty() ? dir + "/server.crt" : opt_.server_cert;
    std::string key = opt_.server_key.empty() ? dir + "/server.key" : opt_.server_key;
    std::string bundle = opt_.ca_bundle.empty() ? dir + "/ca-bundle.crt" : opt_.ca_bundle;
    if (!read_file(bundle, bundle_pem_) || !read_file(dir + "/issuing-ca.crt", issuing_pem_)) {
        fprintf(stderr,
                "reflector-sim: cannot read the CA files in %s (run 'reflector-sim pki' first)\n",
                dir.c_str());
        return false;
    }
    issuing_ = load_cert(dir + "/issuing-ca.crt");
    issuing_key_ = load_key(dir + "/issuing-ca.key");
    if (!issuing_ || !issuing_key_) {
        fprintf(stderr, "reflector-sim: cannot load the issuing CA in %s\n", dir.c_str());
        return false;
    }
    tls_ = SSL_CTX_new(TLS_server_method());
    if (!tls_) return false;
    SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
    // The chain file must begin with the server's own certificate, followed by its issuers. The
    // last check catches a key that doesn't belong to that certificate.
    if (SSL_CTX_use_certificate_chain_file(tls_, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
        fprintf(stderr, "reflector-sim: cannot use %s / %s: %s\n", cert.c_str(), key.c_str(),
                ssl_error_text().c_str());
        return false;
    }
    if (SSL_CTX_load_verify_locations(tls_, (dir + "/root-ca.crt").c_str(), nullptr) != 1) {
        fprintf(stderr, "reflector-sim: cannot load %s/root-ca.crt: %s\n", dir.c_str(),
                ssl_error_text().c_str());
        return false;
    }
    // A client without a certificate gets through TLS and is asked for a
    // certificate request instead of being logged in.
    SSL_CTX_set_verify(tls_, SSL_VERIFY_PEER, nullptr);
    // Lets a write finish with only part of the data sent, and lets it be retried from another
    // address, since the output buffer can move as more is queued.
    SSL_CTX_set_mode(tls_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

    // TCP and UDP share one port number, as clients send audio to the port of
    // the control connection. With port 0, retry until both are free.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int t = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        int u = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (t < 0 || u < 0) return false;
        int one = 1;
        setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(opt_.port));
        socklen_t len = sizeof a;
        // The order matters: getsockname() puts the port the kernel chose into `a`, and the UDP
        // bind then asks for that same port. If TCP got 40123 and UDP 40123 is taken, both sockets
        // are closed and the next attempt starts over.
        if (bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(t, 16) == 0 &&
            getsockname(t, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
            bind(u, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) {
            listen_fd_ = t;
            udp_fd_ = u;
            port_ = ntohs(a.sin_port);
            break;
        }
        // Saved first, as close() may overwrite errno before the message is printed.
        int err = errno;
        ::close(t);
        ::close(u);
        // A fixed port gets one attempt, since only port 0 yields a different port on a retry.
        if (opt_.port != 0) {
            fprintf(stderr, "reflector-sim: cannot listen on 127.0.0.1:%d: %s\n", opt_.port,
                    strerror(err));
            return false;
        }
    }
    if (listen_fd_ < 0) {
        fprintf(stderr, "reflector-sim: no free port for TCP and UDP together\n");
        return false;
    }
    if (!opt_.control_fifo.empty()) {
        struct stat st;
        if (stat(opt_.control_fifo.c_str(), &st) != 0 &&
            mkfifo(opt_.control_fifo.c_str(), 0600) != 0) {
            fprintf(stderr, "reflector-sim: cannot make %s: %s\n", opt_.control_fifo.c_str(),
                    strerror(errno));
            return false;
        }
        // The reader must be opened first: a non-blocking open for writing fails while the FIFO
        // has no reader, whereas the one for reading succeeds without a writer.
        fifo_fd_ = ::open(opt_.control_fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // Holding a writer open keeps the FIFO from reporting end-of-file
        // between two writers.
        fifo_keep_fd_ = ::open(opt_.control_fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo_fd_ < 0) {
            fprintf(stderr, "reflector-sim: cannot open %s: %s\n", opt_.control_fifo.c_str(),
                    strerror(errno));
            return false;
        }
    }
    if (!opt_.record_dir.empty()) mkdir(opt_.record_dir.c_str(), 0755);
    stdin_open_ = opt_.read_stdin;
    // read_commands() reads until nothing is left, which would block the whole loop on a blocking
    // descriptor.
    if (stdin_open_) fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    return true;
}

// Drains `fd`, then runs each complete line. An unfinished line stays in `buf` for the next call:
// "quit\nsta" runs "quit" and keeps "sta".
void Server::read_commands(int fd, std::string &buf, bool &open) {
    char tmp[4096];
    for (;;) {
        ssize_t n = read(fd, tmp, sizeof tmp);
        if (n > 0) {
            buf.append(tmp, size_t(n));
            continue;
        }
        // End of file only clears the flag; complete lines already in the buffer are still run
        // below.
        if (n == 0) open = false;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    size_t nl = 0;
    while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        command(line);
    }
    // No newline is left at this point, so this drops a single overlong unfinished line and bounds
    // the memory a writer can use.
    if (buf.size() > 65536) buf.clear();
}

// Waits 100 ms at most, so the timers run regularly even when no descriptor is ready. A 0 from
// either source means nothing is scheduled. With now = 5000, a station due at 5020 gives 20, and
// one overdue since 4990 gives 0.
int Server::poll_timeout_ms(int64_t now) const {
    int64_t next = now + 100;
    int64_t s = next_station_ms();
    if (s && s < next) next = s;
    int64_t i = impair_.next_ms();
    if (i && i < next) next = i;
    return int(std::max<int64_t>(0, next - now));
}

void Server::run() {
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
    events().emit(
        Event("listening").str("host", "127.0.0.1").num("tcp_port", port_).num("udp_port", port_));
    if (opt_.demo) {
        for (const char *call : {"DL1SIM", "G4SIM", "OH2SIM", "VK2SIM"})
            join_station(call);
        demo_next_ms_ = now_ms() + 2000;
    }
    for (const std::string &words : opt_.impair)
        command("impair " + words);
    std::vector<pollfd> fds;
    std::vector<int> conn_of; // connection number per poll entry, 0 for the others
    while (!quit_ && !g_stop) {
        fds.clear();
        conn_of.clear();
        auto add = [&](int fd, short ev, int conn) {
            fds.push_back(pollfd{fd, ev, 0});
            conn_of.push_back(conn);
        };
        // A stalled network moves no control bytes at all.
        const bool held = impair_.control_held(now_ms());
        // While held, neither new nor existing control connections are polled, but commands and
        // UDP still are.
        if (!held) add(listen_fd_, POLLIN, 0);
        add(udp_fd_, POLLIN, 0);
        if (stdin_open_) add(0, POLLIN, 0);
        if (fifo_fd_ >= 0) add(fifo_fd_, POLLIN, 0);
        for (auto &c : clients_) {
            if (held) break;
            short ev = 0;
            // Unread handshake bytes would make POLLIN return at once on every turn. POLLRDHUP
            // stays quiet about them yet still reports the client hanging up.
            bool stalled = (c->phase == Client::Phase::Handshake && set_.stall == "tls");
            ev |= stalled ? POLLRDHUP : POLLIN;
            // A socket is writable nearly all the time, so asking for POLLOUT with nothing to send
            // would keep the loop spinning.
            if (!c->out.empty() || c->want_write) ev |= POLLOUT;
            add(c->fd, ev, c->conn);
        }
        int64_t now = now_ms();
        int r = poll(fds.data(), fds.size(), poll_timeout_ms(now));
        // An interrupted poll() goes on to the timers, and the loop condition then sees g_stop.
        if (r < 0 && errno != EINTR) break;
        if (r > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                short re = fds[i].revents;
                if (!re) continue;
                if (conn_of[i] == 0) {
                    if (fds[i].fd == listen_fd_)
                        accept_clients();
                    else if (fds[i].fd == udp_fd_)
                        udp_readable();
                    else if (fds[i].fd == 0)
                        read_commands(0, stdin_buf_, stdin_open_);
                    else if (fds[i].fd == fifo_fd_) {
                        // A throwaway flag: unlike standard input, the FIFO stays polled after an
                        // end of file.
                        bool open = true;
                        read_commands(fifo_fd_, fifo_buf_, open);
                    }
                    continue;
                }
                for (auto &c : clients_) {
                    // Matched by connection number, so the entry still finds its client if the
                    // list has grown since it was built.
                    if (c->conn != conn_of[i] || c->dead) continue;
                    // Errors and hang-ups take the read path too. That call may flag the client
                    // dead, hence the new test before writing.
                    if (re & (POLLIN | POLLERR | POLLHUP | POLLRDHUP)) client_readable(*c);
                    if (!c->dead && (re & POLLOUT)) client_writable(*c);
                }
            }
        }
        // Read again because poll() may have waited and the handlers took time.
        now = now_ms();
        udp_deliver(impair_.due(now));
        station_timers(now);
        if (opt_.demo) demo_timers(now);
        // Runs before qsy_timers(), which skips talkgroups whose floor is held; a floor released
        // here can thus be followed by an auto-QSY in the same turn.
        floor_timers(now);
        qsy_timers(now);
        for (auto &c : clients_)
            if (!c->dead) client_timers(*c, now);
        // Clients are erased only here, after the loops above have finished with their references
        // and iterators.
        for (auto it = clients_.begin(); it != clients_.end();) {
            if ((*it)->dead) {
                if ((*it)->ssl) SSL_free((*it)->ssl);
                if ((*it)->fd >= 0) ::close((*it)->fd);
                X509_free((*it)->cert);
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Closes the clients that are still live; their memory is released by the destructor.
    for (auto &c : clients_)
        if (!c->dead) close_client(*c, "reflector shut down");
    events().emit(Event("quit"));
}

} // namespace sim
