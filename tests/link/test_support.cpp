/*
 * Makes throwaway EC keys and certificates with OpenSSL and builds loopback connections on them.
 * Certificates travel between the helpers as PEM text, so callers own no OpenSSL objects. TlsPair
 * issues itself a server certificate from a fresh CA and completes a handshake over a socket pair.
 * live_conn_on_loopback then hands the client half of that pair to a connection record and adds
 * UDP sockets and keys. From then on the client half is released through the record, while
 * TlsPair's destructor releases the server half alone.
 */
#include "tests/link/test_support.h"

#include "link/internal/link_record.h"
#include "link/internal/udp.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

// Subject and issuer are the same name and the certificate is signed with its own key. It is valid
// from now for one hour.
void write_self_signed(const std::string &dir, const std::string &call) {
    EVP_PKEY *key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    X509_gmtime_adj(X509_getm_notBefore(x), 0);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)call.c_str(), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509_sign(x, key, EVP_sha256());
    FILE *f = fopen((dir + "/" + call + ".key").c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
    f = fopen((dir + "/" + call + ".crt").c_str(), "w");
    PEM_write_X509(f, x);
    fclose(f);
    X509_free(x);
    EVP_PKEY_free(key);
}

// The address leaves the port at 0, so the kernel picks a free one at bind and getsockname reads
// it back. Tests running side by side therefore don't collide.
Listener::Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    listen(fd, 4);
    socklen_t len = sizeof a;
    getsockname(fd, (sockaddr *)&a, &len);
    port = ntohs(a.sin_port);
}

Listener::~Listener() {
    if (fd >= 0) close(fd);
}

// A timeout and a poll error both give -1. The caller closes the descriptor it gets.
int Listener::accept_within(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

// A file that can't be opened reads as an empty string, so use file_exists to tell missing from
// empty.
std::string read_text(const std::string &path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool file_exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

#include <openssl/x509v3.h>
#include <vector>

// The memory BIO owns the bytes behind data, so they are copied into the string before BIO_free.
static std::string pem_of_cert(X509 *x) {
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, (size_t)n);
    BIO_free(b);
    return s;
}

static std::string pem_of_key(EVP_PKEY *k) {
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char *data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    std::string s(data, (size_t)n);
    BIO_free(b);
    return s;
}

// X509_add_ext stores its own copy, which is why ext is freed here; -1 appends it after the
// existing extensions.
static void add_ext(X509 *x, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

// Shared by all make_cert calls in the process, so that no two certificates from one issuer carry
// the same serial.
static int g_serial = 100;

// Without an issuer the certificate names and signs itself. The returned key belongs to the
// certificate's subject, not to the issuer.
static Pem make_cert(const std::string &cn, X509 *issuer, EVP_PKEY *issuer_key, bool ca,
                     const std::string &key_pem = "", long not_before = -60) {
    EVP_PKEY *key = nullptr;
    if (!key_pem.empty()) {
        BIO *kb = BIO_new_mem_buf(key_pem.data(), (int)key_pem.size());
        key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
    }
    // Reached when no key was given and also when key_pem could not be parsed; both get a fresh
    // key.
    if (!key) key = EVP_EC_gen("P-256");
    X509 *x = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), g_serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), not_before);
    // The end is counted from now and not from not_before: a start of 7200 would lie after the
    // end.
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME *name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, (const unsigned char *)cn.c_str(), -1, -1,
                               0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    add_ext(x, issuer ? issuer : x, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    if (ca) add_ext(x, issuer ? issuer : x, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Signing comes last because the signature covers every field set above; a later change would
    // invalidate it.
    X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256());
    Pem p{pem_of_cert(x), pem_of_key(key)};
    X509_free(x);
    EVP_PKEY_free(key);
    return p;
}

Pem make_ca(const std::string &cn) {
    return make_cert(cn, nullptr, nullptr, true);
}

// The issuer is parsed from PEM for this call and freed once make_cert has copied its name and
// signed with its key.
Pem make_issued(const std::string &cn, const Pem &issuer, bool ca, const std::string &key_pem,
                long not_before) {
    BIO *b = BIO_new_mem_buf(issuer.cert.data(), (int)issuer.cert.size());
    X509 *ix = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(issuer.key.data(), (int)issuer.key.size());
    EVP_PKEY *ik = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    Pem p = make_cert(cn, ix, ik, ca, key_pem, not_before);
    X509_free(ix);
    EVP_PKEY_free(ik);
    return p;
}

void write_text(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

#include <openssl/ssl.h>

TlsPair::TlsPair() {
    Pem ca = make_ca("Test CA");
    Pem srv = make_issued("127.0.0.1", ca, false);
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds);
    server_ctx = SSL_CTX_new(TLS_server_method());
    client_ctx = SSL_CTX_new(TLS_client_method());
    BIO *b = BIO_new_mem_buf(srv.cert.data(), (int)srv.cert.size());
    X509 *x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    b = BIO_new_mem_buf(srv.key.data(), (int)srv.key.size());
    EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    SSL_CTX_use_certificate(server_ctx, x);
    SSL_CTX_use_PrivateKey(server_ctx, k);
    // The context holds its own references to the certificate and key, so the local ones can go.
    X509_free(x);
    EVP_PKEY_free(k);
    // Capping one side is enough, since the handshake settles on a version both accept.
    SSL_CTX_set_max_proto_version(client_ctx, TLS1_2_VERSION);
    // A write may finish in part, and a retry may pass the same bytes from a different address, as
    // happens when a buffer is moved between attempts.
    SSL_CTX_set_mode(client_ctx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_mode(server_ctx,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    server = SSL_new(server_ctx);
    client = SSL_new(client_ctx);
    SSL_set_fd(server, fds[0]);
    SSL_set_fd(client, fds[1]);
    // Neither socket blocks, so each round lets both sides advance as far as the bytes already
    // sent allow. A side that has finished keeps returning 1 while the other catches up. After
    // 1000 rounds ok stays false, so tests should check it.
    for (int i = 0; i < 1000; i++) {
        int c = SSL_connect(client), s = SSL_accept(server);
        if (c == 1 && s == 1) {
            ok = true;
            break;
        }
    }
}

TlsPair::~TlsPair() {
    SSL_free(server);
    SSL_CTX_free(server_ctx);
    // SSL_set_fd leaves the descriptor with the caller, so SSL_free doesn't close it.
    close(fds[0]);
}

int live_conn_on_loopback(rlv_conn *c, const TlsPair &tls, sockaddr_in *link_addr, int refl_flags) {
    c->tls = tls.client;
    c->tls_ctx = tls.client_ctx;
    c->tls_fd = c->tcp_fd = tls.fds[1];
    c->tls_up = 1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    c->udp_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    int refl = socket(AF_INET, SOCK_DGRAM | refl_flags, 0);
    // Both binds ask for port 0 with the same unchanged address, and the kernel gives each socket
    // its own port.
    bind(c->udp_fd, (sockaddr *)&a, sizeof a);
    bind(refl, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof *link_addr;
    getsockname(c->udp_fd, (sockaddr *)link_addr, &len);
    len = sizeof c->udp_peer;
    getsockname(refl, (sockaddr *)&c->udp_peer, &len);
    c->have_udp_peer = 1;
    // Must come before the empty key message below, which carries no key and makes the receive
    // side reuse this one.
    udp_key_generate(&c->tx_key, 9);
    const uint8_t empty[2] = {0, 114};
    udp_install_rx_key(c, empty, 2);
    return refl;
}
