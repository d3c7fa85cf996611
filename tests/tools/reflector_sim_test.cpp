// The simulator is the peer of every link test, so its own behaviour is
// checked here against a minimal client written from the wire format: PKI,
// the exchange before TLS byte for byte, login, UDP sealing, relaying, the
// floor and the error-then-drop rule.
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <opus/opus.h>
#include <poll.h>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Taken from the steady clock, so a change of the system time cannot stretch or cut a deadline.
// The value means something only as a difference to another one.
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A file that does not exist gives an empty string. The event readers rely on this, as they may
// look before the simulator has created its event file.
std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/rsimtest.XXXXXX";
        // mkdtemp() writes the chosen name into its argument, so the template has to be a writable
        // array and not a string literal.
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        // The error_code overload keeps remove_all() from throwing, which inside a destructor
        // would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs a program to its end and returns its exit status, or -1 when a signal ended it. args[0] has
// to be a path, since execv() does not search PATH. Standard output is thrown away, while error
// output still reaches the test log.
int run(const std::vector<std::string> &args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char *> argv;
        for (auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        // Reached only when execv() failed. _exit() leaves without running the exit handlers or
        // flushing the stdio buffers the child copied from the test program; 127 then shows up as
        // a failed run.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One running simulator: commands through its stdin, events in a file.
struct Sim {
    pid_t pid = -1;
    int in_fd = -1;
    int port = 0;
    std::string events_path;

    // Starts the simulator and returns true once it has named its ports. The child gets one pipe
    // as standard input, which stays open for cmd(), and one as standard output, which is read for
    // the first line and then closed. False means that a pipe failed, that no valid line came
    // within 10 s, or that the ports were not usable.
    bool start(const std::string &pki, const std::string &events,
               std::vector<std::string> extra = {}) {
        events_path = events;
        int in_pipe[2], out_pipe[2];
        if (pipe(in_pipe) || pipe(out_pipe)) return false;
        pid = fork();
        if (pid == 0) {
            dup2(in_pipe[0], 0);
            dup2(out_pipe[1], 1);
            close(in_pipe[1]);
            close(out_pipe[0]);
            // Port 0 lets the system pick a free port, so runs side by side do not collide. The
            // port actually taken is known from the printed line alone.
            std::vector<std::string> args = {REFLECTOR_SIM, "serve", "--pki",    pki,
                                             "--port",      "0",     "--events", events};
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent has to drop the child's ends. If it kept the write end of the output pipe,
        // read() below would see no end of file when the child dies early, and the loop would run
        // for the full 10 s.
        close(in_pipe[0]);
        close(out_pipe[1]);
        in_fd = in_pipe[1];
        // The first line names the ports.
        std::string line;
        int64_t deadline = now_ms() + 10000;
        while (line.find('\n') == std::string::npos && now_ms() < deadline) {
            // Polling in slices of 200 ms lets the loop look at the deadline even when the child
            // prints nothing. The line may come in pieces, so it is collected until a newline
            // shows up.
            pollfd p{out_pipe[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            ssize_t n = read(out_pipe[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, size_t(n));
        }
        // From here on nobody reads the simulator's standard output; what the tests learn later
        // comes from the event file.
        close(out_pipe[0]);
        int tcp = 0, udp = 0;
        if (sscanf(line.c_str(), "listening 127.0.0.1 tcp=%d udp=%d", &tcp, &udp) != 2)
            return false;
        port = tcp;
        // MiniClient is given a single number for both its sockets, so the TCP and UDP ports have
        // to be equal.
        return tcp > 0 && tcp == udp;
    }
    // Sends one command line and does not wait for its effect. A test that depends on the effect
    // has to wait for the matching event before it goes on.
    void cmd(const std::string &line) {
        std::string l = line + "\n";
        ssize_t n = write(in_fd, l.data(), l.size());
        (void)n;
    }
    // The first event line named `name` that contains every one of `parts`.
    std::string wait_event(const std::string &name, const std::vector<std::string> &parts = {},
                           int timeout_ms = 5000) {
        // The file is read again from the top every 20 ms, so an event written before the call
        // counts as well. Where the same event can occur twice in a test, the parts must tell the
        // two apart, or the lines must be searched from a mark with first_index() or way_events().
        // The do loop looks at least once, even with a time-out of 0.
        int64_t deadline = now_ms() + timeout_ms;
        do {
            std::istringstream in(slurp(events_path));
            for (std::string line; std::getline(in, line);) {
                // The closing quote belongs to the pattern: without it "audio" would also match
                // "audio_dropped" and "qsy" would match "qsy_refused".
                if (line.find("\"event\":\"" + name + "\"") == std::string::npos) continue;
                bool all = true;
                for (auto &p : parts)
                    if (line.find(p) == std::string::npos) all = false;
                if (all) return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (now_ms() < deadline);
        return "";
    }
    int count_events(const std::string &name) {
        std::istringstream in(slurp(events_path));
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("\"event\":\"" + name + "\"") != std::string::npos) ++n;
        return n;
    }
    // Asks the simulator to quit and gives it 100 rounds of 20 ms, about 2 s. A non-zero exit
    // status or a forced kill fails the test that is running, so a crash at shutdown is noticed
    // even if the test body passed. Both ways out reap the child. pid is not positive when no
    // child was started.
    ~Sim() {
        if (pid <= 0) return;
        cmd("quit");
        for (int i = 0; i < 100; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                close(in_fd);
                // Also catches sanitizer reports in instrumented builds.
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    ADD_FAILURE() << "simulator exit status " << status;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "simulator did not quit";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(in_fd);
    }
};

// High byte first, as the wire format has it: 0x1234 becomes 12 34. put_u32() builds on this,
// upper half first.
void put_u16(Bytes &b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put_u32(Bytes &b, uint32_t v) {
    put_u16(b, uint16_t(v >> 16));
    put_u16(b, uint16_t(v));
}
// at() checks the range, so a body that is too short throws and fails the test instead of yielding
// stray bytes. u32() and str16() inherit this for their length fields.
uint16_t u16(const Bytes &b, size_t o) {
    return uint16_t(b.at(o) << 8 | b.at(o + 1));
}
uint32_t u32(const Bytes &b, size_t o) {
    return uint32_t(u16(b, o)) << 16 | u16(b, o + 2);
}
// Reads a string with a u16 length in front and moves o past it, so that calls in a row walk
// through a message. With 00 04 and then "OPUS" at o = 0 it returns "OPUS" and leaves o at 6. A
// length that runs past the body throws.
std::string str16(const Bytes &b, size_t &o) {
    size_t n = u16(b, o);
    if (o + 2 + n > b.size()) throw std::out_of_range("string past the body");
    std::string s(b.begin() + long(o) + 2, b.begin() + long(o + 2 + n));
    o += 2 + n;
    return s;
}
// The length counts the body, which starts with the u16 type, but not its own 4 bytes. A
// heartbeat, body 00 01, goes out as 00 00 00 02 00 01.
Bytes frame(const Bytes &body) {
    Bytes f;
    put_u32(f, uint32_t(body.size()));
    f.insert(f.end(), body.begin(), body.end());
    return f;
}

// AES-128-GCM with 8-byte tags, written out here on purpose rather than
// taken from the simulator.
bool gcm(bool encrypt, const uint8_t key[16], const uint8_t nonce[12], const Bytes &ad,
         const uint8_t *in, size_t n, uint8_t *out, uint8_t tag[8]) {
    // One routine for both directions. The additional data is fed first, with no output buffer,
    // and is authenticated but not encrypted. On opening, a false result means that key, nonce,
    // header, text or tag do not fit together; out may already be filled by then, so callers have
    // to go by the result and not by the buffer.
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    uint8_t full[16];
    bool ok =
        EVP_CipherInit_ex(ctx, EVP_aes_128_gcm(), nullptr, key, nonce, encrypt ? 1 : 0) == 1 &&
        EVP_CipherUpdate(ctx, nullptr, &len, ad.data(), int(ad.size())) == 1 &&
        (n == 0 || EVP_CipherUpdate(ctx, out, &len, in, int(n)) == 1);
    // The expected tag has to be set before the final call, because that is where it is compared.
    if (ok && !encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 8, tag) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, full, &len) == 1;
    // The full 16-byte tag is fetched and its first 8 bytes are kept. Before that, full merely
    // serves the final call as an output buffer, into which GCM writes nothing.
    if (ok && encrypt) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, full) == 1;
    if (ok && encrypt) memcpy(tag, full, 8);
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

struct Frame {
    // Type 0 is not a message: next() and expect() return it when no frame came.
    uint16_t type = 0;
    Bytes body; // after the type
};

// A client written from the wire format, blocking with short time-outs.
struct MiniClient {
    int fd = -1, udp = -1;
    SSL_CTX *ctx = nullptr;
    SSL *ssl = nullptr;
    // Bytes received but not yet taken as a frame. One read may bring several frames or part of
    // one, and the rest waits here for the next call.
    Bytes in;
    uint16_t client_id = 0;
    std::vector<std::string> nodes, codecs;
    // Both are chosen by the client and told to the reflector in NodeInfo over TLS. From then on
    // they seal the datagrams in both directions.
    uint8_t prefix[6], key[16];
    // Number of the next datagram to seal. It is part of the nonce, so under one key it must not
    // go back: GCM loses its protection when a nonce is used twice.
    uint32_t counter = 0;
    Bytes registration;
    uint8_t proto_major = 3; // sent in ProtoVer

    ~MiniClient() {
        // The SSL object does not own the socket given to SSL_set_fd(), so fd is closed
        // separately. SSL_CTX_free() accepts the null pointer of a client that did not get as far
        // as TLS.
        if (ssl) SSL_free(ssl);
        SSL_CTX_free(ctx);
        if (fd >= 0) close(fd);
        if (udp >= 0) close(udp);
    }
    bool connect_to(int port) {
        fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The 5 s limit sits on the socket, so it bounds the plain reads, the handshake and the
        // reads through TLS alike.
        timeval tv{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    }
    void send_plain(const Bytes &b) {
        ASSERT_EQ(send(fd, b.data(), b.size(), 0), ssize_t(b.size()));
    }
    // Appends what one read brings, from the bare socket until start_tls() has set ssl and through
    // TLS after that. A closed connection, an error and a time-out all give false, and next()
    // cannot tell them apart.
    bool read_more() {
        uint8_t buf[16384];
        int n = 0;
        if (ssl) {
            n = SSL_read(ssl, buf, sizeof buf);
        } else {
            n = int(recv(fd, buf, sizeof buf, 0));
        }
        if (n <= 0) return false;
        in.insert(in.end(), buf, buf + n);
        return true;
    }
    // Next frame, or type 0 when the connection closed or nothing came in 5 s.
    Frame next() {
        for (;;) {
            // Waits for the 4-byte length, then for as many bytes again. For 00 00 00 02 00 01 the
            // length is 2, the type at offset 4 is 1, the body from offset 6 is empty and 6 bytes
            // are removed. A length below 2 has no room for the type. An incomplete frame stays in
            // the buffer and more is read.
            if (in.size() >= 4) {
                uint32_t len = u32(in, 0);
                if (in.size() >= 4 + size_t(len) && len >= 2) {
                    Frame f;
                    f.type = u16(in, 4);
                    f.body.assign(in.begin() + 6, in.begin() + 4 + len);
                    in.erase(in.begin(), in.begin() + 4 + len);
                    return f;
                }
            }
            if (!read_more()) return {};
        }
    }
    // Skips heartbeats and node news until a frame of `type` arrives.
    Frame expect(uint16_t type) {
        // Frames of other types are thrown away, so frames have to be awaited in the order they
        // arrive: one that was skipped cannot be asked for later. The limit of 50 ends the loop
        // when a peer keeps sending other things. Callers compare the type, since a closed or
        // silent connection gives type 0.
        for (int i = 0; i < 50; ++i) {
            Frame f = next();
            if (f.type == type || f.type == 0) return f;
        }
        return {};
    }
    void send_tls(const Bytes &body) {
        Bytes f = frame(body);
        ASSERT_EQ(SSL_write(ssl, f.data(), int(f.size())), int(f.size()));
    }
    bool start_tls(const std::string &pki, const std::string &call) {
        // Minimum and maximum are both TLS 1.2, so that version is the one that can be agreed. The
        // buffer for plain frames is empty at this point, because the server sends nothing between
        // its StartEncryption answer and the client's first handshake message.
        ctx = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_load_verify_locations(ctx, (pki + "/ca-bundle.crt").c_str(), nullptr);
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        // No call: a station without a certificate, come to enrol.
        if (!call.empty() &&
            (SSL_CTX_use_certificate_chain_file(ctx, (pki + "/" + call + ".crt").c_str()) != 1 ||
             SSL_CTX_use_PrivateKey_file(ctx, (pki + "/" + call + ".key").c_str(),
                                         SSL_FILETYPE_PEM) != 1))
            return false;
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        // Besides the chain and the purpose, the server's certificate has to be issued for this
        // address.
        SSL_set1_host(ssl, "127.0.0.1");
        return SSL_connect(ssl) == 1;
    }
    // The whole login of a client; failures are reported through gtest.
    void login(int port, const std::string &pki, const std::string &call) {
        // ASSERT macros return from the function they stand in, which is why this one is void. The
        // steps have a fixed order: the plain exchange, TLS, the server's data, our data, and last
        // the go-ahead for UDP. Afterwards client_id, prefix and key are set, which seal() needs.
        ASSERT_TRUE(connect_to(port));
        // Length 6, type 5, then the major and the minor version as u16 each: 00 00 00 06, 00 05,
        // 00 03, 00 00 for protocol 3.0. The two requests further down have length 2, a bare type
        // without a body.
        send_plain({0, 0, 0, 6, 0, 5, 0, proto_major, 0, 0});
        ASSERT_EQ(next().type, 19);
        send_plain({0, 0, 0, 2, 0, 20});
        ASSERT_EQ(next().type, 21);
        send_plain({0, 0, 0, 2, 0, 14});
        ASSERT_EQ(next().type, 15);
        ASSERT_TRUE(start_tls(pki, call)) << ERR_error_string(ERR_get_error(), nullptr);
        ASSERT_EQ(expect(12).type, 12);
        Frame info = expect(100);
        ASSERT_EQ(info.type, 100);
        client_id = u16(info.body, 2);
        // The client id stands at offset 2 and the lists begin at 4: a u16 count and that many
        // strings for the nodes, then the same for the codecs. The second count can be found only
        // by walking through all the node names.
        size_t o = 4;
        uint16_t n = u16(info.body, o);
        o += 2;
        for (uint16_t i = 0; i < n; ++i)
            nodes.push_back(str16(info.body, o));
        uint16_t k = u16(info.body, o);
        o += 2;
        for (uint16_t i = 0; i < k; ++i)
            codecs.push_back(str16(info.body, o));
        RAND_bytes(prefix, 6);
        RAND_bytes(key, 16);
        // NodeInfo carries the nonce prefix, the key and the JSON text, each behind a u16 length.
        // The reflector needs the same prefix and key to open our datagrams, so they are drawn
        // before this and not changed afterwards.
        Bytes ni;
        put_u16(ni, 111);
        put_u16(ni, 6);
        ni.insert(ni.end(), prefix, prefix + 6);
        put_u16(ni, 16);
        ni.insert(ni.end(), key, key + 16);
        // The quotes inside nodeLocation are escaped, so the text is valid JSON only to a parser
        // that handles escapes.
        std::string json = "{\"nodeLocation\":\"Test \\\"QTH\\\"\",\"hidden\":false,\"sysop\":\"" +
                           call +
                           "\",\"qth\":[{\"name\":\"Relvane-CLI\",\"pos\":{\"lat\":\"-33.2500000\","
                           "\"long\":\"151.5000000\",\"loc\":\"QF56ss\"}}]}";
        put_u16(ni, uint16_t(json.size()));
        ni.insert(ni.end(), json.begin(), json.end());
        send_tls(ni);
        Frame start = expect(114);
        ASSERT_EQ(start.type, 114);
        ASSERT_TRUE(start.body.empty()) << "StartUdpEncryption carries no body by default";
    }
    // Seals like a client: counter 0 carries the client id in the header.
    Bytes seal(const Bytes &pt) {
        // The datagram is header, 8-byte tag, ciphertext. The header is the 4-byte counter,
        // followed by the client id in the first datagram alone, since the reflector has to learn
        // there which client the address belongs to. Two bytes of text make 6 + 8 + 2 = 16 bytes
        // at first and 4 + 8 + 2 = 14 later.
        Bytes d;
        put_u32(d, counter);
        if (counter == 0) put_u16(d, client_id);
        // The nonce is prefix, client id and counter, 6 + 2 + 4 bytes. The id is part of it in
        // every datagram, although the header shows it just once.
        uint8_t nonce[12];
        memcpy(nonce, prefix, 6);
        nonce[6] = uint8_t(client_id >> 8);
        nonce[7] = uint8_t(client_id);
        for (int i = 0; i < 4; ++i)
            nonce[8 + i] = d[size_t(i)];
        // Copied before d grows, because the header alone is authenticated as additional data; tag
        // and text are not part of it.
        Bytes ad = d;
        size_t h = d.size();
        d.resize(h + 8 + pt.size());
        EXPECT_TRUE(
            gcm(true, key, nonce, ad, pt.data(), pt.size(), d.data() + h + 8, d.data() + h));
        // Counts sealed datagrams, not sent ones: a test that seals one and holds it back or
        // alters it still uses up the number.
        ++counter;
        return d;
    }
    void udp_open(int port) {
        udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // connect() on a datagram socket fixes the peer, so send() needs no address and datagrams
        // from elsewhere are not delivered.
        ASSERT_EQ(connect(udp, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        timeval tv{3, 0};
        setsockopt(udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void udp_send(const Bytes &d) {
        ASSERT_EQ(send(udp, d.data(), d.size(), 0), ssize_t(d.size()));
    }
    void udp_send_type(uint16_t type, const Bytes &payload = {}) {
        Bytes pt;
        put_u16(pt, type);
        // Audio has its own u16 length between type and data, other types do not. A 40-byte packet
        // starts with 00 65 00 28.
        if (type == 101) put_u16(pt, uint16_t(payload.size()));
        pt.insert(pt.end(), payload.begin(), payload.end());
        udp_send(seal(pt));
    }
    // Next datagram from the reflector, opened with our own key (the reflector
    // sent an empty StartUdpEncryption): nonce = prefix | 00 00 | counter.
    bool udp_receive(Bytes &pt, uint32_t &seq) {
        uint8_t buf[4096];
        ssize_t n = recv(udp, buf, sizeof buf, 0);
        // Counter and tag take 12 bytes, so anything shorter, a time-out included, is no datagram.
        // A failed tag gives false as well, which means that a loop over this function ends at the
        // first silence or at the first datagram that does not open. seq is read from the clear
        // header before the tag is checked.
        if (n < 12) return false;
        Bytes d(buf, buf + n);
        seq = u32(d, 0);
        uint8_t nonce[12] = {};
        memcpy(nonce, prefix, 6);
        memcpy(nonce + 8, buf, 4);
        pt.resize(size_t(n) - 12);
        return gcm(false, key, nonce, Bytes(buf, buf + 4), buf + 12, pt.size(), pt.data(), buf + 4);
    }
    // Receives until a datagram of `type` arrives; false after 3 s of nothing.
    bool udp_wait(uint16_t type, Bytes *payload = nullptr) {
        // Datagrams of other types are dropped on the way. The payload handed back is the whole
        // text with its type in front, so the data of an audio packet begins at offset 4. The
        // limit of 400 stops a wait during a stream that does not contain the type.
        for (int i = 0; i < 400; ++i) {
            Bytes pt;
            uint32_t seq = 0;
            if (!udp_receive(pt, seq)) return false;
            if (pt.size() >= 2 && u16(pt, 0) == type) {
                if (payload) *payload = pt;
                return true;
            }
        }
        return false;
    }
};

// The PKI is made once per suite and shared by its tests, which therefore must not change it; a
// test that adds or replaces certificates makes a directory of its own. Two suite names are
// aliases of this class. gtest runs the set-up for each suite, so the static members are filled,
// cleared and filled again.
struct PkiFixture : ::testing::Test {
    static TempDir *dir;
    static std::string pki;
    static void SetUpTestSuite() {
        dir = new TempDir;
        pki = dir->path + "/pki";
        ASSERT_EQ(run({REFLECTOR_SIM, "pki", pki, "N0CALL", "DL1ABC", "G4XYZ"}), 0);
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }
};
TempDir *PkiFixture::dir = nullptr;
std::string PkiFixture::pki;

// Reads certificates until PEM finds no more. The list is empty when the file cannot be opened or
// holds none. The caller owns the entries and has to free each with X509_free().
std::vector<X509 *> read_certs(const std::string &path) {
    std::vector<X509 *> out;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return out;
    while (X509 *c = PEM_read_X509(f, nullptr, nullptr, nullptr))
        out.push_back(c);
    fclose(f);
    // The read that ends the loop leaves an entry in OpenSSL's error queue. Without clearing it, a
    // later TLS failure would be reported with this stale reason.
    ERR_clear_error();
    return out;
}

// Verifies the first certificate of `chain_file` against the root with the
// rest of the file as intermediates, for one TLS purpose.
int verify(const std::string &root_file, const std::string &chain_file, int purpose) {
    // Returns 0 when the chain verifies, OpenSSL's error code when it does not, and -1 when one of
    // the files yields no certificate. Tests can thus ask for the exact reason of a refusal.
    auto roots = read_certs(root_file);
    auto chain = read_certs(chain_file);
    if (roots.empty() || chain.empty()) return -1;
    X509_STORE *store = X509_STORE_new();
    // The store takes a reference of its own, so the roots are still freed below.
    for (X509 *r : roots)
        X509_STORE_add_cert(store, r);
    STACK_OF(X509) *untrusted = sk_X509_new_null();
    // The stack merely borrows the certificates. That is why it is released with sk_X509_free(),
    // which leaves its elements alone; freeing them there too would free them twice.
    for (size_t i = 1; i < chain.size(); ++i)
        sk_X509_push(untrusted, chain[i]);
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, chain[0], untrusted);
    X509_STORE_CTX_set_purpose(ctx, purpose);
    int ok = X509_verify_cert(ctx);
    // The error has to be fetched while the context still exists.
    int err = X509_STORE_CTX_get_error(ctx);
    X509_STORE_CTX_free(ctx);
    sk_X509_free(untrusted);
    X509_STORE_free(store);
    for (X509 *c : roots)
        X509_free(c);
    for (X509 *c : chain)
        X509_free(c);
    return ok == 1 ? 0 : err;
}

using ReflectorSimPki = PkiFixture;

TEST_F(ReflectorSimPki, ChainsVerifyAndEachCertificateServesOnlyItsSide) {
    const std::string bundle = pki + "/ca-bundle.crt";
    // Client files hold the leaf followed by the issuing CA.
    auto chain = read_certs(pki + "/DL1ABC.crt");
    ASSERT_EQ(chain.size(), 2u);
    X509_NAME *subject = X509_get_subject_name(chain[0]);
    char cn[64] = "";
    X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "DL1ABC");
    // Two layers are checked: the usage bits in the certificate here, and below what a verifier
    // makes of them for each purpose.
    EXPECT_TRUE(X509_get_extended_key_usage(chain[0]) & XKU_SSL_CLIENT);
    EXPECT_FALSE(X509_get_extended_key_usage(chain[0]) & XKU_SSL_SERVER);
    EXPECT_EQ(X509_NAME_cmp(X509_get_issuer_name(chain[0]), X509_get_subject_name(chain[1])), 0);
    for (X509 *c : chain)
        X509_free(c);

    EXPECT_EQ(verify(bundle, pki + "/DL1ABC.crt", X509_PURPOSE_SSL_CLIENT), 0);
    EXPECT_EQ(verify(bundle, pki + "/server.crt", X509_PURPOSE_SSL_SERVER), 0);
    // A client certificate presented as a server's must fail, and the reverse.
    EXPECT_EQ(verify(bundle, pki + "/DL1ABC.crt", X509_PURPOSE_SSL_SERVER),
              X509_V_ERR_INVALID_PURPOSE);
    EXPECT_EQ(verify(bundle, pki + "/server.crt", X509_PURPOSE_SSL_CLIENT),
              X509_V_ERR_INVALID_PURPOSE);

    auto server = read_certs(pki + "/server.crt");
    ASSERT_FALSE(server.empty());
    EXPECT_EQ(X509_check_ip_asc(server[0], "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(server[0], "localhost", 0, 0, nullptr), 1);
    for (X509 *c : server)
        X509_free(c);

    // Keys match their certificates and are private to the user.
    FILE *kf = fopen((pki + "/N0CALL.key").c_str(), "r");
    ASSERT_NE(kf, nullptr);
    EVP_PKEY *key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
    fclose(kf);
    auto own = read_certs(pki + "/N0CALL.crt");
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(X509_check_private_key(own[0], key), 1);
    EVP_PKEY_free(key);
    for (X509 *c : own)
        X509_free(c);
    EXPECT_EQ(fs::status(pki + "/N0CALL.key").permissions() & fs::perms::others_read,
              fs::perms::none);
}

// Has a PKI directory of its own because it replaces the issuing CA. The files are compared as
// bytes: a second run with another call must leave both CAs alone, and --new-issuing may change
// the issuing CA but not the root that clients already hold.
TEST_F(ReflectorSimPki, AddingCallsKeepsTheRootAndANewIssuingCaChainsToIt) {
    TempDir d;
    const std::string p = d.path + "/pki";
    ASSERT_EQ(run({REFLECTOR_SIM, "pki", p, "AA1AA"}), 0);
    std::string root = slurp(p + "/root-ca.crt"), issuing = slurp(p + "/issuing-ca.crt");
    ASSERT_EQ(run({REFLECTOR_SIM, "pki", p, "BB2BB"}), 0);
    EXPECT_EQ(slurp(p + "/root-ca.crt"), root);
    EXPECT_EQ(slurp(p + "/issuing-ca.crt"), issuing);
    ASSERT_EQ(run({REFLECTOR_SIM, "pki", p, "CC3CC", "--new-issuing"}), 0);
    EXPECT_EQ(slurp(p + "/root-ca.crt"), root);
    EXPECT_NE(slurp(p + "/issuing-ca.crt"), issuing);
    EXPECT_EQ(verify(p + "/ca-bundle.crt", p + "/CC3CC.crt", X509_PURPOSE_SSL_CLIENT), 0);
    // The server certificate must still chain to the unchanged root after the issuing CA was
    // replaced, or clients would lose the server.
    EXPECT_EQ(verify(p + "/ca-bundle.crt", p + "/server.crt", X509_PURPOSE_SSL_SERVER), 0);
    // A call sign is a file name here: path characters are refused.
    EXPECT_NE(run({REFLECTOR_SIM, "pki", p, "../evil"}), 0);
    // Joined to p, "../evil" would end up one level higher, in d.path, so that is where a stray
    // file is looked for.
    EXPECT_FALSE(fs::exists(d.path + "/evil.crt"));
}

using ReflectorSimServe = PkiFixture;

// Goes through the login step by step and does not use MiniClient::login(), because here the
// content of each message matters and not merely its type.
TEST_F(ReflectorSimServe, PreTlsExchangeLoginNodeInfoAndUdpRegistration) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl"));
    MiniClient c;
    ASSERT_TRUE(c.connect_to(sim.port));
    c.send_plain({0, 0, 0, 6, 0, 5, 0, 3, 0, 0});

    // CAInfo: u16 bundle size, u16-counted SHA-256 of the bundle.
    const std::string bundle = slurp(pki + "/ca-bundle.crt");
    Frame info = c.next();
    ASSERT_EQ(info.type, 19);
    // 2 bytes of size, 2 bytes of length and a 32-byte digest make 36, with nothing behind them.
    ASSERT_EQ(info.body.size(), 2u + 2u + 32u);
    EXPECT_EQ(u16(info.body, 0), bundle.size());
    EXPECT_EQ(u16(info.body, 2), 32);
    uint8_t md[32];
    SHA256(reinterpret_cast<const uint8_t *>(bundle.data()), bundle.size(), md);
    EXPECT_EQ(0, memcmp(info.body.data() + 4, md, 32));

    // CABundleResponse: bundle string, u16-counted signature, issuing CA string.
    c.send_plain({0, 0, 0, 2, 0, 20});
    Frame resp = c.next();
    ASSERT_EQ(resp.type, 21);
    size_t o = 0;
    EXPECT_EQ(str16(resp.body, o), bundle);
    // The signature is skipped by its length. o then stands on the issuing CA string, and the
    // comparison with the body size after it shows that nothing trails.
    uint16_t sig_n = u16(resp.body, o);
    EXPECT_GT(sig_n, 0);
    o += 2 + sig_n;
    EXPECT_EQ(str16(resp.body, o), slurp(pki + "/issuing-ca.crt"));
    EXPECT_EQ(o, resp.body.size());

    c.send_plain({0, 0, 0, 2, 0, 14});
    Frame start = c.next();
    EXPECT_EQ(start.type, 15);
    EXPECT_TRUE(start.body.empty());
    ASSERT_TRUE(c.start_tls(pki, "N0CALL"));
    EXPECT_STREQ(SSL_get_version(c.ssl), "TLSv1.2");

    // Logged in straight from the certificate: AuthOk, then ServerInfo listing
    // ourselves and OPUS.
    Frame first = c.next();
    EXPECT_EQ(first.type, 12) << "no AuthChallenge with a certificate";
    Frame si = c.expect(100);
    ASSERT_EQ(si.type, 100);
    uint16_t id = u16(si.body, 2);
    EXPECT_NE(id, 0);
    o = 4;
    uint16_t n = u16(si.body, o);
    o += 2;
    std::vector<std::string> nodes;
    for (uint16_t i = 0; i < n; ++i)
        nodes.push_back(str16(si.body, o));
    EXPECT_NE(std::find(nodes.begin(), nodes.end(), "N0CALL"), nodes.end());
    uint16_t k = u16(si.body, o);
    o += 2;
    ASSERT_EQ(k, 1);
    EXPECT_EQ(str16(si.body, o), "OPUS");
    EXPECT_NE(
        sim.wait_event("login", {"\"call\":\"N0CALL\"", "\"client_id\":" + std::to_string(id)}),
        "");

    // NodeInfo: the simulator parses the JSON text.
    MiniClient &m = c;
    // Has to be set before the first seal(): the id goes into the header of datagram 0 and into
    // the nonce of all of them.
    m.client_id = id;
    RAND_bytes(m.prefix, 6);
    RAND_bytes(m.key, 16);
    Bytes ni;
    put_u16(ni, 111);
    put_u16(ni, 6);
    ni.insert(ni.end(), m.prefix, m.prefix + 6);
    put_u16(ni, 16);
    ni.insert(ni.end(), m.key, m.key + 16);
    // The longer text adds rx and tx objects and escaped quotes, and the event must give back the
    // values as sent.
    std::string json = "{\"nodeLocation\":\"Sydney "
                       "\\\"Harbour\\\"\",\"hidden\":false,\"sysop\":\"N0CALL\",\"qth\":[{\"name\":"
                       "\"Relvane-CLI\",\"pos\":{\"lat\":\"-33.2500000\",\"long\":\"151.5000000\","
                       "\"loc\":\"QF56ss\"},"
                       "\"rx\":{\"A\":{\"name\":\"Rx1\"}},\"tx\":{\"A\":{\"name\":\"Tx1\"}}}]}";
    put_u16(ni, uint16_t(json.size()));
    ni.insert(ni.end(), json.begin(), json.end());
    c.send_tls(ni);
    Frame udpkey = c.expect(114);
    ASSERT_EQ(udpkey.type, 114);
    EXPECT_TRUE(udpkey.body.empty());
    std::string ev = sim.wait_event("node_info", {"\"call\":\"N0CALL\""});
    EXPECT_NE(ev.find("\"valid_json\":true"), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"nodeLocation\":\"Sydney \\\"Harbour\\\"\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"lat\":\"-33.2500000\""), std::string::npos) << ev;
    EXPECT_NE(ev.find("\"loc\":\"QF56ss\""), std::string::npos) << ev;

    // A datagram before registration is not ours to answer; the registration
    // (counter 0 + client id, 6 + 8 + 2 bytes) is answered by a heartbeat.
    c.udp_open(sim.port);
    Bytes reg_pt = {0, 1};
    Bytes reg = c.seal(reg_pt);
    EXPECT_EQ(reg.size(), 6u + 8u + 2u);
    c.udp_send(reg);
    Bytes pt;
    uint32_t seq = 99;
    ASSERT_TRUE(c.udp_receive(pt, seq)) << "no sealed heartbeat back";
    ASSERT_EQ(pt.size(), 2u);
    // The answer opens with the client's own key and prefix, which shows that the reflector took
    // them from NodeInfo.
    EXPECT_EQ(u16(pt, 0), 1);
    EXPECT_NE(sim.wait_event("udp_register", {"\"call\":\"N0CALL\""}), "");

    // Later datagrams use the 4-byte header; a replay is refused.
    Bytes hb = c.seal({0, 1});
    EXPECT_EQ(hb.size(), 4u + 8u + 2u);
    c.udp_send(hb);
    c.udp_send(hb);
    EXPECT_NE(sim.wait_event("udp_replayed", {"\"call\":\"N0CALL\"", "\"seq\":1"}), "");
    Bytes forged = c.seal({0, 1});
    // Flips one bit of the ciphertext. The tag no longer fits, but the number 2 can still be
    // reported because the header is not encrypted.
    forged.back() ^= 1;
    c.udp_send(forged);
    EXPECT_NE(sim.wait_event("udp_bad_auth", {"\"call\":\"N0CALL\"", "\"seq\":2"}), "");

    // SelectTG and TgMonitor after login.
    Bytes sel;
    put_u16(sel, 106);
    put_u32(sel, 91);
    c.send_tls(sel);
    Bytes mon;
    put_u16(mon, 107);
    // TgMonitor is a u16 count followed by that many u32 talkgroups.
    put_u16(mon, 2);
    put_u32(mon, 9);
    put_u32(mon, 240);
    c.send_tls(mon);
    EXPECT_NE(sim.wait_event("select_tg", {"\"call\":\"N0CALL\"", "\"tg\":91"}), "");
    EXPECT_NE(sim.wait_event("tg_monitor", {"\"call\":\"N0CALL\"", "\"tgs\":[9,240]"}), "");

    // A station joining is announced.
    sim.cmd("join SIM1");
    Frame joined = c.expect(102);
    ASSERT_EQ(joined.type, 102);
    o = 0;
    EXPECT_EQ(str16(joined.body, o), "SIM1");
}

// Appends encoded packets to the vector, which is where the result goes; the returned value is
// empty. A packet holds 320 samples at 16 kHz, so 20 ms, and 50 of them make a second.
Bytes opus_tone_frames(int frames, double hz, std::vector<Bytes> &packets) {
    int err = 0;
    OpusEncoder *enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    double phase = 0;
    for (int f = 0; f < frames; ++f) {
        int16_t pcm[320];
        for (int i = 0; i < 320; ++i) {
            pcm[i] = int16_t(10000 * sin(phase));
            // The phase runs on from one packet to the next. Starting again at 0 would put a jump
            // at each packet border and disturb the frequency measured by the simulator.
            phase += 2 * M_PI * hz / 16000;
        }
        uint8_t out[400];
        int n = opus_encode(enc, pcm, 320, out, sizeof out);
        packets.emplace_back(out, out + n);
    }
    opus_encoder_destroy(enc);
    return {};
}

// Sends the selection and then the monitor list, even an empty one. Both travel on the same
// ordered stream, so once the tg_monitor event is there the selection has been handled too.
void select_tg(MiniClient &c, uint32_t tg, const std::vector<uint32_t> &monitor = {}) {
    Bytes sel;
    put_u16(sel, 106);
    put_u32(sel, tg);
    c.send_tls(sel);
    Bytes mon;
    put_u16(mon, 107);
    put_u16(mon, uint16_t(monitor.size()));
    for (uint32_t t : monitor)
        put_u32(mon, t);
    c.send_tls(mon);
}

TEST_F(ReflectorSimServe, RelaysOnlyToSelectingStationsAndTheFirstTalkerHoldsTheFloor) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--record", d.path + "/rec"}));
    MiniClient a, b, m;
    a.login(sim.port, pki, "N0CALL");
    b.login(sim.port, pki, "DL1ABC");
    m.login(sim.port, pki, "G4XYZ");
    for (MiniClient *c : {&a, &b, &m}) {
        c->udp_open(sim.port);
        // A station can be sent datagrams only after the reflector knows its UDP address. The
        // heartbeat coming back shows that the registration arrived.
        c->udp_send_type(1);
        ASSERT_TRUE(c->udp_wait(1));
    }
    select_tg(a, 91);
    select_tg(b, 91);
    select_tg(m, 9, {91}); // only monitors 91
    // Both listeners must be on the talkgroup before the first audio, or they could miss the start
    // of the over.
    ASSERT_NE(sim.wait_event("tg_monitor", {"\"call\":\"G4XYZ\"", "\"tgs\":[91]"}), "");
    ASSERT_NE(sim.wait_event("tg_monitor", {"\"call\":\"DL1ABC\""}), "");

    std::vector<Bytes> packets;
    opus_tone_frames(50, 1000, packets);
    // The first packet goes alone: it takes the floor, and the messages it sets off are checked
    // before the rest follows.
    a.udp_send_type(101, packets[0]);
    // TalkerStart reaches the selecting, the monitoring station and the talker.
    for (MiniClient *c : {&a, &b, &m}) {
        Frame ts = c->expect(104);
        ASSERT_EQ(ts.type, 104);
        EXPECT_EQ(u32(ts.body, 0), 91u);
        size_t o = 4;
        EXPECT_EQ(str16(ts.body, o), "N0CALL");
    }
    Bytes audio;
    ASSERT_TRUE(b.udp_wait(101, &audio));
    // Skips the type and the length, 2 bytes each. The packet has to come through byte for byte,
    // not encoded again.
    EXPECT_EQ(Bytes(audio.begin() + 4, audio.end()), packets[0]);
    // The second station's audio is dropped while the first holds the floor.
    b.udp_send_type(101, packets[1]);
    EXPECT_NE(sim.wait_event("audio_dropped", {"\"call\":\"DL1ABC\"", "\"holder\":\"N0CALL\""}),
              "");
    for (size_t i = 1; i < packets.size(); ++i) {
        a.udp_send_type(101, packets[i]);
        // Sending goes much faster than real time, 2 ms for 20 ms of audio. The duration of 1000
        // ms expected below therefore comes from 50 packets of 20 ms and not from the clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    a.udp_send_type(102);
    std::string over = sim.wait_event("over_end", {"\"call\":\"N0CALL\""});
    ASSERT_NE(over, "");
    EXPECT_NE(over.find("\"packets\":50"), std::string::npos) << over;
    EXPECT_NE(over.find("\"duration_ms\":1000"), std::string::npos) << over;
    // The offsets skip the searched key itself: "freq_hz": has 10 characters with its quotes and
    // colon, "file":" has 8.
    double hz = atof(over.substr(over.find("\"freq_hz\":") + 10).c_str());
    EXPECT_NEAR(hz, 1000, 20) << over;
    std::string file = over.substr(over.find("\"file\":\"") + 8);
    file = file.substr(0, file.find('"'));
    // One second at 16000 samples of 2 bytes is 32000 bytes, which leaves no room for a file
    // header.
    EXPECT_EQ(fs::file_size(file), 16000u * 2u);
    // The talker gets the acknowledgement, the listener the end of over; the
    // monitoring station got no audio at all.
    EXPECT_TRUE(a.udp_wait(103));
    EXPECT_TRUE(b.udp_wait(102));
    Bytes none;
    uint32_t seq = 0;
    // Reads on the monitoring station's socket now give up after 300 ms, so emptying it ends soon
    // after the last datagram and not after 3 s.
    timeval tv{0, 300000};
    setsockopt(m.udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool got_audio = false;
    while (m.udp_receive(none, seq))
        if (none.size() >= 2 && u16(none, 0) == 101) got_audio = true;
    EXPECT_FALSE(got_audio);
    for (MiniClient *c : {&a, &b, &m})
        EXPECT_EQ(c->expect(105).type, 105);
    // The packet from the second talker is not among them: it was logged as audio_dropped, which
    // has another name.
    EXPECT_EQ(sim.count_events("audio"), 50);
}

// Talkgroup 0 leaves the choice to the reflector; any other number is taken as given.
void request_qsy(MiniClient &c, uint32_t tg) {
    Bytes b;
    put_u16(b, 109);
    put_u32(b, tg);
    c.send_tls(b);
}

// RequestQsy: refused without a talkgroup, a free talkgroup from the range,
// sent only to the clients on the talkgroup that speak protocol 2 or later,
// nothing when the range is used up.
TEST_F(ReflectorSimServe, QsyGoesToTheStationsOnTheTalkgroupWithProtocolTwoOrLater) {
    TempDir d;
    Sim sim;
    // The range 12399:1 holds one talkgroup. That makes the choice predictable and lets a single
    // station use up the range.
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--random-qsy-range", "12399:1"}));
    MiniClient a, old, m;
    // Has to be set before login(), which sends it in the first message.
    old.proto_major = 1;
    a.login(sim.port, pki, "N0CALL");
    old.login(sim.port, pki, "DL1ABC");
    m.login(sim.port, pki, "G4XYZ");

    request_qsy(a, 0);
    EXPECT_NE(sim.wait_event("qsy_refused",
                             {"\"call\":\"N0CALL\"", "\"reason\":\"no talkgroup selected\""}),
              "");

    select_tg(a, 9);
    select_tg(old, 9);
    select_tg(m, 91, {9}); // only monitors 9
    ASSERT_NE(sim.wait_event("tg_monitor", {"\"call\":\"G4XYZ\""}), "");
    request_qsy(a, 0);
    Frame f = a.expect(109);
    ASSERT_EQ(f.type, 109);
    EXPECT_EQ(u32(f.body, 0), 12399u);
    std::string qsy = sim.wait_event("qsy", {"\"by\":\"N0CALL\""});
    EXPECT_NE(qsy.find("\"from\":9,\"to\":12399"), std::string::npos) << qsy;
    // The monitoring station appears in neither list: it has not selected the talkgroup, so it is
    // not even a candidate that was skipped.
    EXPECT_NE(qsy.find("\"sent_to\":[\"N0CALL\"],\"skipped\":[\"DL1ABC\"]"), std::string::npos)
        << qsy;

    // With the only free talkgroup taken nothing is sent; a given talkgroup
    // still is.
    select_tg(m, 12399);
    ASSERT_NE(sim.wait_event("select_tg", {"\"call\":\"G4XYZ\"", "\"tg\":12399"}), "");
    request_qsy(a, 0);
    EXPECT_NE(sim.wait_event("qsy_refused", {"\"reason\":\"no free talkgroup\""}), "");
    // 4711 lies outside the range, which limits what the reflector picks and not what a station
    // may ask for.
    request_qsy(a, 4711);
    f = a.expect(109);
    ASSERT_EQ(f.type, 109);
    EXPECT_EQ(u32(f.body, 0), 4711u);
}

TEST_F(ReflectorSimServe, SimulatedStationTalksAndFloorIsFreedAfterSilence) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--floor-timeout-ms", "300"}));
    MiniClient a, b;
    a.login(sim.port, pki, "N0CALL");
    b.login(sim.port, pki, "DL1ABC");
    for (MiniClient *c : {&a, &b}) {
        c->udp_open(sim.port);
        c->udp_send_type(1);
        ASSERT_TRUE(c->udp_wait(1));
        select_tg(*c, 240);
    }
    ASSERT_NE(sim.wait_event("select_tg", {"\"call\":\"DL1ABC\""}), "");
    // Two seconds of audio at 20 ms per packet are 100 packets.
    sim.cmd("talk 240 SIM2 2 tone 600");
    Frame ts = a.expect(104);
    ASSERT_EQ(ts.type, 104);
    // A station that tunes in mid-over is told who is talking.
    MiniClient late;
    late.login(sim.port, pki, "G4XYZ");
    select_tg(late, 240);
    Frame lts = late.expect(104);
    ASSERT_EQ(lts.type, 104);
    // The talkgroup takes the first 4 bytes of the body and the call follows.
    size_t lo = 4;
    EXPECT_EQ(str16(lts.body, lo), "SIM2");
    int audio = 0;
    Bytes pt;
    uint32_t seq = 0;
    // The clock starts after the late station has logged in, while the first packets already wait
    // in the socket. The count can thus still reach the full 100, but the time measured may be
    // somewhat below 2 s, hence the limit of 1800.
    int64_t t0 = now_ms();
    while (a.udp_receive(pt, seq)) {
        if (u16(pt, 0) == 101) ++audio;
        if (u16(pt, 0) == 102) break;
    }
    int64_t took = now_ms() - t0;
    EXPECT_GE(audio, 95);
    EXPECT_LE(audio, 101);
    EXPECT_GE(took, 1800) << "audio comes at the real pace";
    EXPECT_EQ(a.expect(105).type, 105);

    // A talker that stops sending without an end of over loses the floor.
    std::vector<Bytes> packets;
    // 60 ms of audio and no end of over, so the 300 ms without a packet have to end it. The over
    // must still be closed and counted, with its 3 packets.
    opus_tone_frames(3, 800, packets);
    for (auto &p : packets)
        b.udp_send_type(101, p);
    EXPECT_NE(
        sim.wait_event("talker_stop", {"\"call\":\"DL1ABC\"", "\"reason\":\"audio timeout\""}), "");
    EXPECT_NE(sim.wait_event("over_end", {"\"call\":\"DL1ABC\"", "\"packets\":3"}), "");
}

// The times are shortened so that the whole runs in a few seconds: a heartbeat after 200 ms of
// idling, a time-out after 800 ms without a frame from the client, and 600 ms between an error and
// the drop.
TEST_F(ReflectorSimServe, ErrorIsFollowedBySilenceAndADropAndSilentClientsTimeOut) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(
        sim.start(pki, d.path + "/events.jsonl",
                  {"--error-drop-ms", "600", "--hb-timeout-ms", "800", "--hb-idle-ms", "200"}));
    MiniClient a;
    a.login(sim.port, pki, "N0CALL");
    // The reflector speaks up after its own idle time.
    EXPECT_EQ(a.next().type, 1);
    sim.cmd("error N0CALL Go away");
    Frame err;
    // Heartbeats may arrive before the error, so up to 20 frames are passed over.
    for (int i = 0; i < 20 && err.type != 13; ++i)
        err = a.next();
    ASSERT_EQ(err.type, 13);
    size_t o = 0;
    EXPECT_EQ(str16(err.body, o), "Go away");
    int64_t t0 = now_ms();
    // Nothing more, not even heartbeats, then the connection closes.
    Frame after = a.next();
    EXPECT_EQ(after.type, 0);
    // The drop comes 600 ms after the error was sent, and the clock here starts a little later, on
    // its arrival; 450 leaves room for that. A heartbeat in between would have come back as type 1
    // above.
    EXPECT_GE(now_ms() - t0, 450);
    EXPECT_NE(
        sim.wait_event("disconnect", {"\"call\":\"N0CALL\"", "\"reason\":\"error message sent\""}),
        "");

    // A client that never sends a frame gets the time-out error, then the drop.
    MiniClient b;
    b.login(sim.port, pki, "DL1ABC");
    Frame e2;
    for (int i = 0; i < 20 && e2.type != 13; ++i)
        e2 = b.next();
    ASSERT_EQ(e2.type, 13);
    EXPECT_NE(sim.wait_event("heartbeat_timeout", {"\"call\":\"DL1ABC\""}), "");
    EXPECT_NE(
        sim.wait_event("disconnect", {"\"call\":\"DL1ABC\"", "\"reason\":\"heartbeat timeout\""}),
        "");
}

TEST_F(ReflectorSimServe, RenewalSendsAChainForTheSameKeyAndHandshakeNeedsOurCa) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl"));
    MiniClient a;
    a.login(sim.port, pki, "N0CALL");
    sim.cmd("renew N0CALL");
    Frame cert = a.expect(18);
    ASSERT_EQ(cert.type, 18);
    size_t o = 0;
    std::string pem = str16(cert.body, o);
    std::string path = d.path + "/renewed.crt";
    std::ofstream(path) << pem;
    auto chain = read_certs(path);
    ASSERT_EQ(chain.size(), 2u);
    FILE *kf = fopen((pki + "/N0CALL.key").c_str(), "r");
    EVP_PKEY *key = PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr);
    fclose(kf);
    // The new certificate has to fit the key the station already has, as a renewal sends no key.
    EXPECT_EQ(X509_check_private_key(chain[0], key), 1);
    EVP_PKEY_free(key);
    for (X509 *c : chain)
        X509_free(c);
    EXPECT_EQ(verify(pki + "/ca-bundle.crt", path, X509_PURPOSE_SSL_CLIENT), 0);
    // From now on the client is ignored.
    Bytes sel;
    put_u16(sel, 106);
    put_u32(sel, 5);
    a.send_tls(sel);
    // Something that does not happen can only be waited for. The pause gives the simulator time to
    // handle the frame, then the file is searched briefly. No select_tg was sent earlier in this
    // test, so an event found here could come from this frame alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(sim.wait_event("select_tg", {"\"call\":\"N0CALL\""}, 100), "");

    // A certificate from another PKI does not get through the handshake.
    TempDir other;
    ASSERT_EQ(run({REFLECTOR_SIM, "pki", other.path + "/pki", "N0CALL"}), 0);
    // The foreign client gets our bundle and so accepts our server. What is left to fail is the
    // server's check of the client certificate, which is the point here.
    fs::copy_file(pki + "/ca-bundle.crt", other.path + "/pki/ca-bundle.crt",
                  fs::copy_options::overwrite_existing);
    MiniClient x;
    ASSERT_TRUE(x.connect_to(sim.port));
    x.send_plain({0, 0, 0, 6, 0, 5, 0, 3, 0, 0});
    ASSERT_EQ(x.next().type, 19);
    // Leaves out the request for the CA bundle: the client may go straight on to TLS.
    x.send_plain({0, 0, 0, 2, 0, 14});
    ASSERT_EQ(x.next().type, 15);
    bool up = x.start_tls(other.path + "/pki", "N0CALL");
    if (up) up = x.next().type == 12; // TLS 1.2 reports the refusal on the first read
    EXPECT_FALSE(up);
    EXPECT_NE(sim.wait_event("tls_failed"), "");
}

// Raw next datagram with its sequence number and whether it opened.
struct Datagram {
    // What is left of a datagram when udp_receive() would say false: the raw bytes and the number,
    // along with whether the tag fitted. After a time-out raw is empty, seq is 0 and opened is
    // false.
    uint32_t seq = 0;
    bool opened = false;
    Bytes raw;
};

Datagram udp_raw(MiniClient &c) {
    Datagram d;
    uint8_t buf[4096];
    ssize_t n = recv(c.udp, buf, sizeof buf, 0);
    if (n < 12) return d;
    d.raw.assign(buf, buf + n);
    d.seq = u32(d.raw, 0);
    uint8_t nonce[12] = {};
    memcpy(nonce, c.prefix, 6);
    memcpy(nonce + 8, buf, 4);
    // The text itself is not kept; it is decrypted just to learn whether the tag is right.
    Bytes pt(size_t(n) - 12);
    d.opened =
        gcm(false, c.key, nonce, Bytes(buf, buf + 4), buf + 12, pt.size(), pt.data(), buf + 4);
    return d;
}

TEST_F(ReflectorSimServe, DatagramFaultsAndALostRegistration) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl"));
    MiniClient c;
    c.login(sim.port, pki, "N0CALL");
    c.udp_open(sim.port);
    // The first registration is lost; the same datagram sent again registers.
    sim.cmd("udp drop-rx 1");
    // The command and the datagram take different ways into the simulator. Without this wait the
    // datagram could arrive before the fault is armed.
    ASSERT_NE(sim.wait_event("fault", {"udp-drop-rx"}), "");
    Bytes reg = c.seal({0, 1});
    c.udp_send(reg);
    ASSERT_NE(sim.wait_event("udp_dropped_rx"), "");
    // The very same bytes are sent again. They are no replay to the reflector, because the lost
    // copy did not count as received.
    c.udp_send(reg);
    Datagram hb = udp_raw(c);
    ASSERT_TRUE(hb.opened);
    EXPECT_EQ(hb.seq, 0u);

    sim.cmd("udp forge N0CALL");
    Datagram forged = udp_raw(c);
    EXPECT_FALSE(forged.opened);
    EXPECT_EQ(forged.seq, 1u);
    sim.cmd("udp replay N0CALL");
    // The forged datagram carried number 1 and the next real one is 1 as well, then comes its
    // exact copy.
    Datagram r1 = udp_raw(c), r2 = udp_raw(c);
    EXPECT_TRUE(r1.opened);
    EXPECT_EQ(r1.seq, 1u) << "a forged datagram does not use up a sequence number";
    EXPECT_EQ(r1.raw, r2.raw);
    sim.cmd("udp lose N0CALL 16");
    Datagram lost = udp_raw(c);
    EXPECT_TRUE(lost.opened);
    // Number 1 was the last one sent, 16 are lost, namely 2 to 17, and 18 arrives.
    EXPECT_EQ(lost.seq, 18u);
    sim.cmd("udp reorder N0CALL");
    Datagram o1 = udp_raw(c), o2 = udp_raw(c);
    EXPECT_TRUE(o1.opened && o2.opened);
    // 19 and 20 are sent in the wrong order, so the later number comes first.
    EXPECT_EQ(o1.seq, 20u);
    EXPECT_EQ(o2.seq, 19u);
}

TEST_F(ReflectorSimServe, StalledHandshakeStaysCheapAndNoticesTheClientLeaving) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--stall", "tls"}));
    {
        MiniClient c;
        ASSERT_TRUE(c.connect_to(sim.port));
        c.send_plain({0, 0, 0, 6, 0, 5, 0, 3, 0, 0});
        ASSERT_EQ(c.next().type, 19);
        c.send_plain({0, 0, 0, 2, 0, 14});
        ASSERT_EQ(c.next().type, 15);
        // The beginning of a handshake record, sent past the TLS library and with nothing behind
        // it, so the handshake cannot get anywhere.
        const uint8_t hello[] = {0x16, 0x03, 0x01, 0x00, 0x05, 1, 0, 0, 1, 0};
        ASSERT_EQ(send(c.fd, hello, sizeof hello, 0), ssize_t(sizeof hello));
        // Pending unread bytes must not make the simulator spin.
        auto cpu_ticks = [&] {
            // Words 14 and 15 of /proc/<pid>/stat are the processor time in user and in kernel
            // mode, in clock ticks. At the usual 100 ticks a second the limit of 30 stands for 0.3
            // s of work during the pause of 1 s; a busy loop would come near 100.
            std::istringstream st(slurp("/proc/" + std::to_string(sim.pid) + "/stat"));
            std::string f;
            long long utime = 0, stime = 0;
            for (int i = 1; i <= 15 && st >> f; ++i) {
                if (i == 14) utime = atoll(f.c_str());
                if (i == 15) stime = atoll(f.c_str());
            }
            return utime + stime;
        };
        long long before = cpu_ticks();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        EXPECT_LT(cpu_ticks() - before, 30) << "busy loop while stalled";
        // With linger on and a time of 0, close() resets the connection. The client goes out of
        // scope at the end of this block, which is what closes the socket before the event is
        // awaited.
        struct linger lg {
            1, 0
        };
        setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg); // reset on close
    }
    EXPECT_NE(sim.wait_event("disconnect", {"\"conn\":1"}), "");
}

TEST_F(ReflectorSimServe, RenewsAgeingCertificatesByItselfAndServesAnyGivenCertificate) {
    TempDir d;
    const std::string p = d.path + "/pki";
    // The first run creates the PKI and the second adds a certificate for 3 days that is already 2
    // days old. One client is thus near the end of its term and the other is not.
    ASSERT_EQ(run({REFLECTOR_SIM, "pki", p, "FRESH1"}), 0);
    ASSERT_EQ(
        run({REFLECTOR_SIM, "pki", p, "OLD1", "--client-days", "3", "--client-age-days", "2"}), 0);
    {
        Sim sim;
        ASSERT_TRUE(sim.start(p, d.path + "/events.jsonl", {"--renew-after-ms", "300"}));
        MiniClient old_client, fresh;
        old_client.login(sim.port, p, "OLD1");
        fresh.login(sim.port, p, "FRESH1");
        EXPECT_EQ(old_client.expect(18).type, 18);
        EXPECT_NE(sim.wait_event("cert_renewed", {"\"call\":\"OLD1\""}), "");
        // Longer than the 300 ms after which renewal is due, so a renewal of the fresh certificate
        // would have been logged by now.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_EQ(sim.wait_event("cert_renewed", {"\"call\":\"FRESH1\""}, 10), "");
    }
    // Presenting a client certificate as the server's: the server starts, and a
    // client checking the server purpose refuses the handshake.
    Sim sim;
    ASSERT_TRUE(sim.start(p, d.path + "/events2.jsonl",
                          {"--server-cert", p + "/OLD1.crt", "--server-key", p + "/OLD1.key"}));
    MiniClient c;
    ASSERT_TRUE(c.connect_to(sim.port));
    c.send_plain({0, 0, 0, 6, 0, 5, 0, 3, 0, 0});
    ASSERT_EQ(c.next().type, 19);
    c.send_plain({0, 0, 0, 2, 0, 14});
    ASSERT_EQ(c.next().type, 15);
    EXPECT_FALSE(c.start_tls(p, "FRESH1"));
    // The SSL object survives the failed handshake and still knows the reason. Checking it rules
    // out that the refusal came from something else, such as the address.
    EXPECT_EQ(SSL_get_verify_result(c.ssl), X509_V_ERR_INVALID_PURPOSE);
}

std::string cert_to_pem_text(X509 *cert) {
    BIO *mem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(mem, cert);
    char *data = nullptr;
    long n = BIO_get_mem_data(mem, &data);
    // The pointer leads into the BIO's own memory, so the text has to be copied before the BIO is
    // freed.
    std::string text(data, size_t(n));
    BIO_free(mem);
    return text;
}

// Enrolment as the real reflector does it: a station without a certificate
// is asked for a request; an unsigned request is filed and the station gets
// the challenge it cannot answer, then "Access denied"; after `sign` the same
// request gets the certificate (subject and subjectAltName as requested) and
// the issuing CA. The request here is RSA, made in the test.
TEST_F(ReflectorSimServe, EnrolmentFilesTheRequestAndHandsOutTheSignedCertificate) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl"));
    // The key outlives the request: at the end it shows that the certificate handed out belongs to
    // the key the request was made with.
    EVP_PKEY *key = EVP_RSA_gen(2048);
    ASSERT_NE(key, nullptr);
    X509_REQ *req = X509_REQ_new();
    X509_NAME *name = X509_REQ_get_subject_name(req);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)"N0REQ", -1, -1, 0);
    X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, MBSTRING_ASC,
                               (const unsigned char *)"n0req@example.org", -1, -1, 0);
    STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
    sk_X509_EXTENSION_push(exts, X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name,
                                                     "email:n0req@example.org"));
    X509_REQ_add_extensions(req, exts);
    // The request holds its own encoded copy of the extensions, so the stack and its elements can
    // go.
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // The signature covers subject, extensions and public key, so all three must be in place
    // before signing.
    X509_REQ_set_pubkey(req, key);
    ASSERT_GT(X509_REQ_sign(req, key, EVP_sha256()), 0);
    BIO *mem = BIO_new(BIO_s_mem());
    PEM_write_bio_X509_REQ(mem, req);
    char *data = nullptr;
    long n = BIO_get_mem_data(mem, &data);
    std::string csr(data, size_t(n));
    BIO_free(mem);
    X509_REQ_free(req);

    // Leads a client without a certificate up to the point where its request is sent. Both visits
    // use it with the same text, so the difference in the answer comes from the signing in
    // between. The ASSERT macros return from the lambda alone.
    auto ask = [&](MiniClient &c) {
        ASSERT_TRUE(c.connect_to(sim.port));
        c.send_plain({0, 0, 0, 6, 0, 5, 0, 3, 0, 0});
        ASSERT_EQ(c.next().type, 19);
        c.send_plain({0, 0, 0, 2, 0, 14});
        ASSERT_EQ(c.next().type, 15);
        ASSERT_TRUE(c.start_tls(pki, "")) << ERR_error_string(ERR_get_error(), nullptr);
        Frame asked = c.expect(16);
        ASSERT_EQ(asked.type, 16);
        EXPECT_TRUE(asked.body.empty());
        Bytes body;
        put_u16(body, 17);
        put_u16(body, uint16_t(csr.size()));
        body.insert(body.end(), csr.begin(), csr.end());
        c.send_tls(body);
    };

    MiniClient first;
    ask(first);
    ASSERT_EQ(first.expect(10).type, 10);
    EXPECT_NE(sim.wait_event("csr_pending", {"\"call\":\"N0REQ\"", "\"new\":true"}), "");
    Bytes response;
    // The answer names the call behind a u16 length, but is not worked out from the challenge, so
    // it has to be turned down.
    put_u16(response, 11);
    put_u16(response, 5);
    for (char ch : std::string("N0REQ"))
        response.push_back(uint8_t(ch));
    response.resize(response.size() + 20);
    first.send_tls(response);
    Frame denied = first.expect(13);
    ASSERT_EQ(denied.type, 13);
    size_t o = 0;
    EXPECT_EQ(str16(denied.body, o), "Access denied");
    // Being filed as a request must not count as having logged in.
    EXPECT_EQ(sim.count_events("login"), 0);

    sim.cmd("sign n0req"); // the sysop's console does not mind the case
    ASSERT_NE(sim.wait_event("csr_signed", {"N0REQ"}), "");
    MiniClient second;
    ask(second);
    Frame cert = second.expect(18);
    ASSERT_EQ(cert.type, 18);
    o = 0;
    std::string pem = str16(cert.body, o);
    std::string path = d.path + "/issued.crt";
    std::ofstream(path) << pem;
    auto chain = read_certs(path);
    ASSERT_EQ(chain.size(), 2u);
    EXPECT_EQ(X509_check_private_key(chain[0], key), 1);
    X509_NAME *subject = X509_get_subject_name(chain[0]);
    char cn[64] = "", email[64] = "";
    X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
    X509_NAME_get_text_by_NID(subject, NID_pkcs9_emailAddress, email, sizeof email);
    EXPECT_STREQ(cn, "N0REQ");
    EXPECT_STREQ(email, "n0req@example.org");
    EXPECT_EQ(X509_check_email(chain[0], "n0req@example.org", 0, 0), 1);
    // Encoded again as PEM, the second certificate has to equal the CA file character by
    // character, so the station gets exactly the CA the server has on disk.
    EXPECT_EQ(cert_to_pem_text(chain[1]), slurp(pki + "/issuing-ca.crt"));
    for (X509 *c : chain)
        X509_free(c);
    EVP_PKEY_free(key);
    EXPECT_EQ(verify(pki + "/ca-bundle.crt", path, X509_PURPOSE_SSL_CLIENT), 0);
}

// ---- A bad network ---------------------------------------------------------

// The event lines in the order written.
std::vector<std::string> event_lines(const Sim &sim) {
    // A snapshot: events written later are not in it. Its size taken before a step serves as the
    // mark from which that step's events are searched.
    std::vector<std::string> out;
    std::istringstream in(slurp(sim.events_path));
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// The same test as in Sim::wait_event(), for lines already read. The parts are plain pieces of
// text, so they have to be written just as the simulator writes its JSON.
bool is_event(const std::string &line, const std::string &name,
              const std::vector<std::string> &parts = {}) {
    if (line.find("\"event\":\"" + name + "\"") == std::string::npos) return false;
    for (auto &p : parts)
        if (line.find(p) == std::string::npos) return false;
    return true;
}

int64_t number_field(const std::string &line, const std::string &key) {
    size_t at = line.find("\"" + key + "\":");
    // Skips the key with its two quotes and the colon, then reads digits up to the first other
    // character: "seq":18, gives 18. The quotes keep a key such as "n" from matching inside a
    // longer name. A missing key gives -1.
    return at == std::string::npos ? -1 : strtoll(line.c_str() + at + key.size() + 3, nullptr, 10);
}

// Index of the first line from `from` on that is event `name` with every
// part, or -1.
int first_index(const std::vector<std::string> &lines, size_t from, const std::string &name,
                const std::vector<std::string> &parts = {}) {
    // The result counts from the start of the list and not from the mark, so indexes from
    // different calls can be compared to see which event came first.
    for (size_t i = from; i < lines.size(); ++i)
        if (is_event(lines[i], name, parts)) return int(i);
    return -1;
}

// A logged-in, registered client on TG 250 whose datagram reads give up
// after 600 ms of nothing (an over has ended then).
void join_for_overs(Sim &sim, MiniClient &c) {
    c.login(sim.port, PkiFixture::pki, "N0CALL");
    c.udp_open(sim.port);
    c.udp_send_type(1);
    ASSERT_TRUE(c.udp_wait(1));
    select_tg(c, 250);
    // The selection has to be in force before an over starts, or its first datagrams would not
    // reach the client and the counts would be off.
    ASSERT_NE(sim.wait_event("select_tg", {"\"tg\":250"}), "");
    timeval tv{0, 600000};
    setsockopt(c.udp, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// The sequence numbers of everything that reaches the client, in arrival
// order, until nothing comes for 600 ms.
std::vector<uint32_t> receive_all(MiniClient &c) {
    std::vector<uint32_t> got;
    Bytes pt;
    uint32_t seq = 0;
    // Duplicates stay in the list and nothing is sorted, since the tests look at exactly this. The
    // time-out set by join_for_overs() ends the loop.
    while (c.udp_receive(pt, seq))
        got.push_back(seq);
    return got;
}

// Runs `talk` for the `nth` over and waits until the station has stopped;
// returns the number of frames it sent (-1 when it did not stop).
int64_t station_over(Sim &sim, int seconds, int nth) {
    sim.cmd("talk 250 SIM " + std::to_string(seconds) + " tone 600");
    // nth counts the overs since the simulator was started, because station_stop events add up in
    // the file; a caller with several overs passes 1, 2, 3. The wait ends after 50 rounds of 100
    // ms, about 5 s.
    for (int i = 0; i < 50 && sim.count_events("station_stop") < nth; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int seen = 0;
    for (auto &line : event_lines(sim))
        if (is_event(line, "station_stop") && ++seen == nth) return number_field(line, "frames");
    ADD_FAILURE() << "over " << nth << " did not end";
    return -1;
}

// The events `name` one way written after the `after`-th line.
std::vector<std::string> way_events(const std::vector<std::string> &lines, size_t after,
                                    const std::string &name, const std::string &way) {
    std::vector<std::string> out;
    // The mark is a number of lines, so the line with that index is the first one written after it
    // was taken.
    for (size_t i = after; i < lines.size(); ++i)
        if (is_event(lines[i], name, {"\"way\":\"" + way + "\""})) out.push_back(lines[i]);
    return out;
}

TEST_F(ReflectorSimServe, JitterSpikesHoldOneDatagramAndTheOnesBehindItArriveInABurst) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--impair", "seed 5"}));
    MiniClient c;
    join_for_overs(sim, c);
    size_t mark = event_lines(sim).size();
    sim.cmd("impair down spike 300 1");
    // The spike setting has to be active before the station talks, as the spikes are looked for in
    // the whole over.
    ASSERT_NE(sim.wait_event("impairment", {"\"down_spike_ms\":300"}), "");
    sim.cmd("talk 250 SIM 4 tone 600");
    // Every datagram with the time it arrived, until nothing came for 3 s.
    std::vector<std::pair<uint32_t, int64_t>> got;
    Bytes pt;
    uint32_t seq = 0;
    // Each read gives up after the 600 ms set by join_for_overs(). That is twice the length of a
    // spike, so a held-up datagram does not end the loop.
    while (c.udp_receive(pt, seq))
        got.emplace_back(seq, now_ms());
    ASSERT_GE(got.size(), 150u);
    // Nothing lost, nothing overtaken.
    for (size_t i = 1; i < got.size(); ++i)
        ASSERT_EQ(got[i].first, got[i - 1].first + 1) << i;
    // About one a second (0.5 to 1.5 s apart) over 4 s.
    auto spikes = way_events(event_lines(sim), mark, "impair_spike", "down");
    EXPECT_GE(spikes.size(), 2u);
    EXPECT_LE(spikes.size(), 9u);
    size_t checked = 0;
    for (auto &e : spikes) {
        // Number and log line are matched through seq, which the client reads from the clear
        // header and the simulator writes into the event.
        uint32_t s = uint32_t(number_field(e, "seq"));
        auto at = std::find_if(got.begin(), got.end(), [&](auto &g) { return g.first == s; });
        ASSERT_NE(at, got.end()) << e;
        size_t k = size_t(at - got.begin());
        // The check needs a datagram before the spike and five behind it, so a spike at either end
        // of the over is passed by. At 20 ms spacing a hold of 300 ms gathers about 15 datagrams,
        // which is why the next five have to come within 60 ms.
        if (k == 0 || k + 5 >= got.size()) continue;
        // Held up: a long silence before it...
        EXPECT_GE(at->second - got[k - 1].second, 200) << e;
        // ...then the ones sent meanwhile right behind it.
        EXPECT_LE(got[k + 5].second - at->second, 60) << e;
        checked++;
    }
    // Makes sure that at least one spike was measured and that the loop did not pass by all of
    // them.
    EXPECT_GE(checked, 1u);
}

TEST_F(ReflectorSimServe, SeededLossDropsTheDatagramsItsSeedNamesAndOnlyThose) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl"));
    MiniClient c;
    join_for_overs(sim, c);
    // The same seed twice, then another one: which datagram numbers were
    // lost, per over.
    std::vector<std::vector<int64_t>> lost_numbers;
    std::vector<int64_t> totals;
    int over = 0;
    for (const char *seed : {"7", "7", "8"}) {
        size_t mark = event_lines(sim).size();
        // Seeding before each over makes its losses start from a known state, so the first two
        // overs can be compared.
        sim.cmd(std::string("impair seed ") + seed);
        sim.cmd("impair down loss 10");
        ASSERT_NE(sim.wait_event("impairment", {"\"down_loss_pct\":10.00"}), "");
        int64_t frames = station_over(sim, 2, ++over);
        std::vector<uint32_t> got = receive_all(c);
        auto lines = event_lines(sim);
        std::vector<int64_t> numbers;
        std::vector<uint32_t> dropped;
        for (auto &e : way_events(lines, mark, "impair_drop", "down")) {
            numbers.push_back(number_field(e, "n"));
            dropped.push_back(uint32_t(number_field(e, "seq")));
        }
        lost_numbers.push_back(numbers);
        // The end of over is a datagram too and can be lost like the frames, hence the 1.
        totals.push_back(frames + 1);
        // The station's frames (fewer when a loaded machine made it skip
        // ahead) and the end of over, about 10 % of them lost.
        ASSERT_GE(frames, 40);
        // Written without division: at least 1 in 25 and at most 1 in 5 may be lost, so 4 % to 20
        // %. For 100 frames and the end of over that means 5 to 20 datagrams.
        EXPECT_GE(int64_t(dropped.size()) * 25, frames + 1);
        EXPECT_LE(int64_t(dropped.size()) * 5, frames + 1);
        ASSERT_EQ(int64_t(got.size() + dropped.size()), frames + 1);
        // What arrived and what the simulator says it dropped make up the
        // whole over, in order, without overlap.
        std::vector<uint32_t> all = got;
        // A dropped datagram still uses up its number. Received and dropped ones together must
        // therefore form an unbroken run, in which a gap would be an unreported loss and a repeat
        // a datagram that both arrived and was dropped.
        all.insert(all.end(), dropped.begin(), dropped.end());
        std::sort(all.begin(), all.end());
        for (size_t i = 1; i < all.size(); ++i)
            ASSERT_EQ(all[i], all[i - 1] + 1) << "seed " << seed;
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
        sim.cmd("impair off");
    }
    // Compared over the datagrams both overs of a pair had.
    auto upto = [&](size_t i, int64_t limit) {
        std::vector<int64_t> out;
        for (int64_t n : lost_numbers[i])
            if (n < limit) out.push_back(n);
        return out;
    };
    // The overs may differ in length, so each pair is compared up to the end of the shorter one.
    // Losses further on have no counterpart and would make equal seeds look different.
    int64_t same = std::min(totals[0], totals[1]), other = std::min(totals[0], totals[2]);
    EXPECT_EQ(upto(0, same), upto(1, same)) << "the same seed loses the same datagrams";
    EXPECT_NE(upto(0, other), upto(2, other));
}

TEST_F(ReflectorSimServe, JitterKeepsOrderReorderingOvertakesDuplicatesRepeatAndUpLossCounts) {
    TempDir d;
    Sim sim;
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--impair", "seed 3"}));
    MiniClient c;
    join_for_overs(sim, c);

    // Jitter far above the frame spacing: delayed, but never out of order.
    sim.cmd("impair down delay 20 200");
    // Jitter of up to 200 ms is ten times the 20 ms between frames, so datagrams delayed one by
    // one would overtake each other if the simulator did not keep their order.
    int64_t sent = station_over(sim, 1, 1) + 1; // and the end of over
    std::vector<uint32_t> got = receive_all(c);
    ASSERT_EQ(int64_t(got.size()), sent);
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i], got[i - 1] + 1);
    sim.cmd("impair show");
    std::string shown = sim.wait_event("impairment", {"\"why\":\"show\""});
    EXPECT_GE(number_field(shown, "down_delayed"), sent);

    // Reordering: reordered datagrams arrive after a later one, and
    // everything arrives.
    size_t mark = event_lines(sim).size();
    // Each setting is switched off before the next is tried, so that a wrong order or number can
    // have one cause only.
    sim.cmd("impair down delay 0");
    sim.cmd("impair down reorder 20");
    sent = station_over(sim, 1, 2) + 1; // and the end of over
    got = receive_all(c);
    ASSERT_EQ(int64_t(got.size()), sent);
    auto reordered = way_events(event_lines(sim), mark, "impair_reorder", "down");
    ASSERT_FALSE(reordered.empty());
    EXPECT_FALSE(std::is_sorted(got.begin(), got.end()));
    // Held back by time, so one the simulator's next send came too late for
    // (a loaded machine, a sanitizer) is not overtaken: most are.
    size_t overtaken = 0;
    std::string missed;
    for (auto &e : reordered) {
        uint32_t seq = uint32_t(number_field(e, "seq"));
        auto at = std::find(got.begin(), got.end(), seq);
        ASSERT_NE(at, got.end());
        // A datagram was overtaken when a higher number arrived ahead of it.
        if (std::any_of(got.begin(), at, [&](uint32_t s) { return s > seq; }))
            overtaken++;
        else
            missed += e + "\n";
    }
    // At least three quarters, without division: of 8 reordered datagrams 6 have to be overtaken.
    EXPECT_GE(overtaken * 4, reordered.size() * 3) << missed;
    std::vector<uint32_t> sorted = got;
    std::sort(sorted.begin(), sorted.end());
    // In the sorted list equal numbers are neighbours, so finding none shows that reordering did
    // not duplicate anything. With the count above, it also means nothing was lost.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());

    // Duplicates: exactly the named datagrams arrive twice.
    mark = event_lines(sim).size();
    sim.cmd("impair down reorder 0");
    sim.cmd("impair down dup 20");
    sent = station_over(sim, 1, 3) + 1; // and the end of over
    got = receive_all(c);
    auto dups = way_events(event_lines(sim), mark, "impair_dup", "down");
    ASSERT_FALSE(dups.empty());
    EXPECT_EQ(int64_t(got.size()), sent + int64_t(dups.size()));
    // The set visits each number once, although the doubled ones are in the list twice.
    for (uint32_t seq : std::set<uint32_t>(got.begin(), got.end())) {
        bool named = std::any_of(dups.begin(), dups.end(), [&](const std::string &e) {
            return uint32_t(number_field(e, "seq")) == seq;
        });
        EXPECT_EQ(std::count(got.begin(), got.end(), seq), named ? 2 : 1) << seq;
    }

    // Towards the reflector: the over it decodes lacks just the lost frames.
    mark = event_lines(sim).size();
    sim.cmd("impair down dup 0");
    sim.cmd("impair up loss 20");
    ASSERT_NE(sim.wait_event("impairment", {"\"up_loss_pct\":20.00"}), "");
    std::vector<Bytes> packets;
    opus_tone_frames(50, 700, packets);
    // The counter is also the sequence number of the next datagram. The 50 audio packets thus get
    // first to first + 49, and the end of over gets first + 50, which is left out of the count
    // below because it is not a packet of audio.
    uint32_t first = c.counter;
    for (auto &p : packets)
        c.udp_send_type(101, p);
    c.udp_send_type(102);
    // The end of over can be lost as well. The over then ends by the time-out for missing audio,
    // hence the longer wait.
    ASSERT_NE(sim.wait_event("over_end", {"\"call\":\"N0CALL\""}, 8000), "");
    int lost_audio = 0;
    for (auto &e : way_events(event_lines(sim), mark, "impair_drop", "up")) {
        int64_t seq = number_field(e, "seq");
        if (seq >= first && seq < first + 50) ++lost_audio;
    }
    EXPECT_GT(lost_audio, 0);
    std::string over = sim.wait_event("over_end", {"\"call\":\"N0CALL\""});
    EXPECT_EQ(number_field(over, "packets"), 50 - lost_audio) << over;
}

TEST_F(ReflectorSimServe, StallHoldsTheControlStreamAndAnOutageAlsoLosesEveryDatagram) {
    TempDir d;
    Sim sim;
    // With ten minutes of idle time the reflector sends no heartbeat of its own, so the one
    // received below is the one the test asks for.
    ASSERT_TRUE(sim.start(pki, d.path + "/events.jsonl", {"--hb-idle-ms", "600000"}));
    MiniClient c;
    join_for_overs(sim, c);

    // A stall: datagrams pass, control frames both ways wait for its end.
    size_t mark = event_lines(sim).size();
    sim.cmd("impair stall 1");
    ASSERT_NE(sim.wait_event("impair_start", {"\"what\":\"stall\""}), "");
    // Three things are sent into the stall: a frame from the reflector, a frame from the client
    // and a datagram. The first two have to wait, the datagram must not.
    sim.cmd("heartbeat N0CALL");
    c.send_tls(Bytes{0, 1});
    c.udp_send_type(1);
    // The registration counted as the first UDP heartbeat, so the second is the one sent just now.
    for (int i = 0; i < 100 && sim.count_events("udp_heartbeat_rx") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Frame hb = c.next();
    EXPECT_EQ(hb.type, 1);
    ASSERT_NE(sim.wait_event("heartbeat_rx", {"\"call\":\"N0CALL\""}), "");
    // Read after both control frames got through, so the end of the stall has to be in the file
    // already if it really held them. The order of the lines then shows what passed and what
    // waited.
    auto lines = event_lines(sim);
    int end = first_index(lines, mark, "impair_end", {"\"what\":\"stall\""});
    ASSERT_GE(end, 0) << "the reflector's heartbeat came before the stall ended";
    int udp_hb = first_index(lines, mark, "udp_heartbeat_rx");
    EXPECT_GE(udp_hb, 0);
    EXPECT_LT(udp_hb, end) << "datagrams pass a stall";
    EXPECT_GT(first_index(lines, mark, "heartbeat_rx", {"\"call\":\"N0CALL\""}), end);

    // An outage: datagrams either way are lost, and a connection the
    // reflector closes meanwhile ends for the client only afterwards.
    sim.cmd("impair outage 1");
    ASSERT_NE(sim.wait_event("impair_start", {"\"what\":\"outage\""}), "");
    c.udp_send_type(1);
    ASSERT_NE(sim.wait_event("impair_drop", {"\"way\":\"up\"", "\"why\":\"outage\""}), "");
    // Makes the reflector send datagrams towards the client, so that the loss is checked in this
    // direction too.
    sim.cmd("udp replay N0CALL");
    ASSERT_NE(sim.wait_event("impair_drop", {"\"way\":\"down\"", "\"why\":\"outage\""}), "");
    sim.cmd("close N0CALL");
    ASSERT_NE(sim.wait_event("disconnect", {"\"call\":\"N0CALL\""}), "");
    // Type 0 could also be a time-out of 5 s; the closing is proved by the order of the events
    // below, where the disconnect comes before the end of the outage.
    EXPECT_EQ(c.next().type, 0);
    lines = event_lines(sim);
    int outage_end = first_index(lines, mark, "impair_end", {"\"what\":\"outage\""});
    ASSERT_GE(outage_end, 0) << "the close reached the client inside the outage";
    EXPECT_LT(first_index(lines, mark, "disconnect", {"\"call\":\"N0CALL\""}), outage_end);
    Bytes pt;
    uint32_t seq = 0;
    EXPECT_FALSE(c.udp_receive(pt, seq)) << "the replayed heartbeats were lost";
    // The heartbeat sent during the outage is not among them, so it was lost and not merely
    // delayed.
    EXPECT_EQ(sim.count_events("udp_heartbeat_rx"), 2) << "the registration's and the stall's";
}

} // namespace
