// Helpers for the link tests: self-made keys and certificates, a bare TCP
// listener on 127.0.0.1, a TLS pair in one process and a live connection made
// of it, small file helpers. The
// shared temporary directory and log capture come from tests/support.
#pragma once
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <string>

// Writes `dir`/CALL.key and `dir`/CALL.crt (self-signed, EC P-256).
void write_self_signed(const std::string &dir, const std::string &call);

// A listening TCP socket on 127.0.0.1 with a free port.
struct Listener {
    Listener();
    ~Listener();
    int fd = -1;
    int port = 0;
    // Accepts one connection within `ms`; -1 when none came.
    int accept_within(int ms);
};

std::string read_text(const std::string &path);
bool file_exists(const std::string &path);

// A key and a certificate in PEM, made for tests.
struct Pem {
    std::string cert, key;
};
// A self-signed CA.
Pem make_ca(const std::string &cn);
// A certificate for `cn` issued by `issuer` (a CA when `ca` is set), for the
// PEM key `key_pem` when given (else a fresh key), valid from `not_before`
// seconds from now.
Pem make_issued(const std::string &cn, const Pem &issuer, bool ca, const std::string &key_pem = "",
                long not_before = -60);
void write_text(const std::string &path, const std::string &text);

struct ssl_st;
struct ssl_ctx_st;

// A TLS 1.2 pair over a non-blocking socket pair, handshaken in the calling
// thread: `server` stands for the reflector, `client` for the link.
struct TlsPair {
    TlsPair();
    ~TlsPair(); // frees the server side; the client side belongs to whoever took it
    ssl_ctx_st *server_ctx = nullptr, *client_ctx = nullptr;
    ssl_st *server = nullptr, *client = nullptr;
    int fds[2] = {-1, -1};
    bool ok = false;
};

struct rlv_conn;
struct sockaddr_in;

// Fills `c` as a finished attempt would: the client side of `tls` as its
// control connection, and a non-blocking UDP socket on 127.0.0.1 whose peer
// is a second socket standing for the reflector (`refl_flags` added to its
// type, e.g. SOCK_NONBLOCK), with our transmit key made (client id 9) and the
// reflector's empty key message installed. Returns the reflector's socket
// (the caller closes it); the link socket's address goes to `link_addr`.
int live_conn_on_loopback(rlv_conn *c, const TlsPair &tls, sockaddr_in *link_addr, int refl_flags);
