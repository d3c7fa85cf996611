// The simulated reflector: listening sockets, connected clients, talkgroup
// floors, simulated stations, and the poll loop that drives them all.
#pragma once
#include "reflector-sim/audio.h"
#include "reflector-sim/bytes.h"
#include "reflector-sim/impair.h"
#include "reflector-sim/udp_crypto.h"

#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <random>
#include <string>
#include <vector>

namespace sim {

// Timing and behaviour switches. Defaults are the real reflector's; flags
// (--name value) and the "set NAME VALUE" command change them.
struct Settings {
    int64_t hb_idle_ms = 10000;       // own silence before a TCP heartbeat
    int64_t hb_timeout_ms = 15000;    // client silence before it is dropped
    int64_t error_drop_ms = 10000;    // error message to disconnect
    int64_t floor_timeout_ms = 3000;  // talker silence that frees the floor
    int64_t login_timeout_ms = 30000; // unauthenticated connection lifetime
    int64_t udp_hb_ms = 10000;        // own UDP silence before a UDP heartbeat
    int64_t udp_timeout_ms = 120000;  // client UDP silence before it is dropped
    int64_t renew_after_ms = 600000;  // renewal of an ageing certificate after login; 0 = never
    int renew_days = 365;
    std::string udp_key = "empty"; // "empty" or "server" (20-byte StartUdpEncryption)
    std::string stall = "none";    // none | pre | tls | login | udpkey
    std::string pretls = "normal"; // normal | downgrade | downgrade-short | error:TEXT | raw:HEX
    std::string serverinfo = "normal"; // normal | raw:HEX (fields after the type)
    std::string auth = "cert";         // cert (login from the certificate) | challenge
    // The certificate handed out for a signed request: normal, or on purpose
    // one for another call sign, another key or from another CA.
    std::string client_cert = "normal"; // normal | other-call | other-key | other-ca
    // QSY: the free talkgroups a QSY may go to (first, count; empty when the
    // count is 0), and per talkgroup the seconds of activity after which the
    // reflector moves the QSO by itself.
    uint32_t qsy_first = 0, qsy_count = 0;
    std::map<uint32_t, int64_t> auto_qsy_after_s;
    int64_t qso_idle_ms = 30000; // quiet that ends a QSO's activity

    // Returns "" when applied, else the reason.
    std::string apply(const std::string &name, const std::string &value);
};

struct Options {
    std::string pki_dir;
    int port = 0;
    std::string server_cert, server_key; // default: pki_dir/server.{crt,key}
    std::string ca_bundle;               // bundle offered in CABundleResponse
    std::string events_path;
    std::string control_fifo;
    std::string record_dir;
    bool demo = false;
    bool read_stdin = true;
    Settings settings;
    std::vector<std::string> impair; // `impair` commands run at start
};

struct Client {
    enum class Phase { PreTls, Handshake, Login, Session };
    int conn = 0;
    int fd = -1;
    std::string peer;
    Phase phase = Phase::PreTls;
    SSL *ssl = nullptr;
    bool tls_pending = false; // StartEncryption queued; TLS starts once it is written
    bool want_write = false;
    Bytes in, out;
    int64_t connected_ms = 0, last_rx_ms = 0, last_tx_ms = 0, login_ms = 0;
    std::string call;
    X509 *cert = nullptr;
    uint16_t client_id = 0;
    bool announced = false; // counted as a node (others were told it joined)
    bool node_info = false;
    bool awaiting_auth = false;
    bool enrolling = false; // came without a certificate: only a request is taken
    UdpKey c2s, s2c;
    bool udp_registered = false;
    sockaddr_in udp_addr{};
    uint32_t udp_last_seq = 0;
    bool udp_have_seq = false;
    uint32_t s2c_counter = 0;
    int64_t udp_last_rx_ms = 0, udp_last_tx_ms = 0;
    uint32_t selected_tg = 0;
    std::vector<uint32_t> monitored;
    uint16_t proto_major = 0; // from ProtoVer; RequestQsy goes only to 2 and later
    bool silent = false;      // sends nothing (fault)
    bool ignoring = false;    // reads and discards everything until dropped
    int64_t drop_at_ms = 0;
    std::string drop_reason;
    int64_t renew_at_ms = 0;
    bool dead = false;
    // The over this client is sending.
    std::unique_ptr<OverAnalysis> over;
    uint32_t over_tg = 0;
    int over_packets = 0;
    std::map<uint32_t, uint64_t> audio_total;

    bool logged_in() const { return phase == Phase::Login || phase == Phase::Session; }
};

// A certificate request filed by a station, and the sysop's signature.
struct Request {
    std::string pem;   // the request as last received
    std::string email; // its emailAddress
    int64_t filed_ms = 0;
    X509 *cert = nullptr; // set by `sign CALL`; for the key of the request signed
    ~Request() { X509_free(cert); }
};

struct Floor {
    std::string call;
    int conn = 0; // 0: a simulated station
    int64_t start_ms = 0;
    int64_t last_audio_ms = 0;
};

struct Station {
    std::string call;
    uint32_t tg = 0;
    int64_t end_ms = 0;
    int64_t next_ms = 0;
    int frames = 0;
    AudioSource source;
    std::unique_ptr<OpusEnc> enc;
};

class Server {
  public:
    explicit Server(const Options &opt);
    ~Server();
    // Loads the PKI and binds the sockets; prints the reason and returns false
    // on failure.
    bool start();
    // Runs until "quit" or a termination signal.
    void run();
    int tcp_port() const { return port_; }

    void command(const std::string &line);

  private:
    // control.cpp: the control channel of one client.
    void accept_clients();
    void client_readable(Client &c);
    void client_writable(Client &c);
    void handle_frames(Client &c);
    void handle_pre_tls(Client &c, uint16_t type, const uint8_t *body, size_t n);
    void handle_session(Client &c, uint16_t type, const uint8_t *body, size_t n);
    void handle_node_info(Client &c, const uint8_t *body, size_t n);
    void start_tls(Client &c);
    void continue_handshake(Client &c);
    void logged_in(Client &c);
    void send_server_info(Client &c);
    void send_frame(Client &c, const Bytes &frame, bool force = false);
    void flush(Client &c);
    void send_error(Client &c, const std::string &text, const std::string &drop_reason);
    void renew_certificate(Client &c);
    void handle_enrolment(Client &c, uint16_t type, const uint8_t *body, size_t n);
    void send_client_cert(Client &c, Request &r);
    void sign_request_of(const std::string &call);
    void close_client(Client &c, const std::string &reason);
    void client_timers(Client &c, int64_t now);
    void broadcast_node(uint16_t type, const std::string &call, int except_conn);
    std::vector<std::string> node_list() const;

    // udp.cpp: the audio channel.
    void udp_readable();
    void udp_datagram(const uint8_t *d, size_t n, const sockaddr_in &from);
    void udp_payload(Client &c, const Bytes &pt);
    // Seals and sends one datagram; returns the bytes sent (empty on failure).
    Bytes udp_send(Client &c, uint16_t type, const uint8_t *payload = nullptr, size_t n = 0);
    void udp_send_raw(Client &c, const Bytes &datagram);
    // Hands on what the impaired network lets through: sent to clients or
    // taken in as received.
    void udp_deliver(const std::vector<Datagram> &datagrams);
    void udp_timers(Client &c, int64_t now);
    void udp_fault(const std::string &what, Client &c, int count);

    // floor.cpp: talkgroups, talkers and relaying.
    bool take_floor(uint32_t tg, const std::string &call, int conn);
    void release_floor(uint32_t tg, const std::string &reason);
    void send_talker(uint16_t type, uint32_t tg, const std::string &call, int talker_conn);
    bool is_monitored(const Client &c, uint32_t tg) const;
    void tell_current_talker(Client &c, uint32_t tg, bool newly_heard);
    void relay_audio(uint32_t tg, int from_conn, const uint8_t *opus, size_t n);
    void client_audio(Client &c, const uint8_t *opus, size_t n);
    void client_end_of_over(Client &c, const std::string &reason);
    void floor_timers(int64_t now);

    // qsy.cpp: moving a QSO to another talkgroup.
    void handle_qsy_request(Client &c, const uint8_t *body, size_t n);
    // Asks every client on `from` to select `to` (0: a free talkgroup of the
    // range); `by` names who asked. False when nothing was sent.
    bool qsy(uint32_t from, uint32_t to, const std::string &by);
    uint32_t free_qsy_tg();
    void note_activity(uint32_t tg, int64_t now);
    void qsy_timers(int64_t now);

    // stations.cpp: simulated stations and the demo.
    bool start_station(uint32_t tg, const std::string &call, int seconds, const AudioSource &src);
    void station_timers(int64_t now);
    void demo_timers(int64_t now);
    int64_t next_station_ms() const;
    void join_station(const std::string &call);
    void leave_station(const std::string &call);

    // commands.cpp
    Client *find_client(const std::string &call);
    std::vector<Client *> select_clients(const std::string &who);

    int poll_timeout_ms(int64_t now) const;
    void read_commands(int fd, std::string &buf, bool &open);

    Options opt_;
    Settings &set_;
    int listen_fd_ = -1, udp_fd_ = -1, fifo_fd_ = -1, fifo_keep_fd_ = -1;
    int port_ = 0;
    SSL_CTX *tls_ = nullptr;
    X509 *issuing_ = nullptr;
    EVP_PKEY *issuing_key_ = nullptr;
    std::string bundle_pem_, issuing_pem_;
    std::vector<std::unique_ptr<Client>> clients_;
    int next_conn_ = 1;
    uint16_t next_client_id_ = 1;
    std::map<uint32_t, Floor> floors_;
    struct Activity {
        int64_t since_ms = 0, last_ms = 0;
    };
    std::map<uint32_t, Activity> activity_;                    // per talkgroup, while a QSO runs
    std::map<std::string, std::unique_ptr<Request>> requests_; // by call sign
    std::vector<std::unique_ptr<Station>> stations_;
    std::vector<std::string> station_nodes_; // joined simulated stations
    int udp_drop_rx_ = 0;                    // incoming datagrams still to drop; -1: all
    Impairment impair_;
    bool quit_ = false;
    int over_seq_ = 0;
    std::mt19937 rng_;
    int64_t demo_next_ms_ = 0;
    std::string stdin_buf_, fifo_buf_;
    bool stdin_open_ = true;
};

} // namespace sim
