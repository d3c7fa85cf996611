/*
 * Makes, stores and reads the certificates and keys of a small test PKI with OpenSSL. A root CA
 * signs an issuing CA, which signs the server and client certificates; pki_make lays this out as
 * PEM files in a directory. The functions that renew a certificate, answer a signing request or
 * make a client certificate in memory share make_cert with it, so the extensions come from one
 * place. Certificates and keys returned as pointers belong to the caller, while Pair frees those
 * used inside a function.
 */
#include "reflector-sim/pki.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {

// Reads the newest error without removing it, so the OpenSSL queue stays as it was.
std::string ssl_error_text() {
    unsigned long e = ERR_peek_last_error();
    if (!e) return "no OpenSSL error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

// out is left alone if the file cannot be opened. After a read error it holds what was read so far
// and the result is false.
bool read_file(const std::string &path, std::string &out) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return false;
    out.clear();
    char buf[8192];
    size_t n = 0;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

// Writes a temporary file beside the target and renames it over the target, so a reader finds
// either the old content or the complete new one. On failure the temporary file is removed and the
// target stays as it was.
bool write_file(const std::string &path, const std::string &data, int mode) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // The mode given to open() is cut by the umask and ignored if the temporary file already
    // exists; this sets it exactly.
    fchmod(fd, mode);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t w = ::write(fd, data.data() + done, data.size() - done);
        if (w <= 0) {
            ::close(fd);
            unlink(tmp.c_str());
            return false;
        }
        // write() may take only part of the data, so the loop goes on from where it stopped.
        done += size_t(w);
    }
    // close() can report a write error that came late; in that case the rename is not tried.
    if (::close(fd) != 0 || rename(tmp.c_str(), path.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The bytes at p belong to the memory BIO, so they are copied before it is freed.
std::string cert_to_pem(X509 *cert) {
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, cert);
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, size_t(n));
    BIO_free(b);
    return s;
}

// No cipher is given, so the PEM text holds the private key unencrypted; save_pair writes it with
// mode 0600.
static std::string key_to_pem(EVP_PKEY *key) {
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    char *p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    std::string s(p, size_t(n));
    BIO_free(b);
    return s;
}

// Reads the first certificate in the text. The .crt files of the server and clients hold their own
// certificate before the issuing CA's, so this yields their own. Returns nullptr if none can be
// read.
X509 *cert_from_pem(const std::string &pem) {
    BIO *b = BIO_new_mem_buf(pem.data(), int(pem.size()));
    X509 *c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return c;
}

X509 *load_cert(const std::string &path) {
    std::string pem;
    if (!read_file(path, pem)) return nullptr;
    return cert_from_pem(pem);
}

// Returns nullptr both for an unreadable file and for text without a usable private key.
EVP_PKEY *load_key(const std::string &path) {
    std::string pem;
    if (!read_file(path, pem)) return nullptr;
    BIO *b = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY *k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    return k;
}

// Returns the first common name as UTF-8, or "" if the subject has none.
std::string cert_common_name(X509 *cert) {
    X509_NAME *name = X509_get_subject_name(cert);
    int idx = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (idx < 0) return "";
    ASN1_STRING *data = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, data);
    if (n < 0) return "";
    std::string s(reinterpret_cast<char *>(utf8), size_t(n));
    OPENSSL_free(utf8);
    return s;
}

// Gives the seconds since the start of validity and the whole span of validity. ASN1_TIME_diff
// splits a difference into days and seconds, so 1 day and 3600 s become 90000; a null end time
// means now. The age is negative if validity has yet to start.
bool cert_age(X509 *cert, long long &age_s, long long &life_s) {
    int days = 0, secs = 0;
    if (!ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), nullptr)) return false;
    age_s = (long long)days * 86400 + secs;
    if (!ASN1_TIME_diff(&days, &secs, X509_get0_notBefore(cert), X509_get0_notAfter(cert)))
        return false;
    life_s = (long long)days * 86400 + secs;
    return true;
}

std::string cert_serial_hex(X509 *cert) {
    BIGNUM *bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    if (!bn) return "";
    char *hex = BN_bn2hex(bn);
    std::string s = hex ? hex : "";
    // BN_bn2hex allocates the text, so it is released with OpenSSL's own function.
    OPENSSL_free(hex);
    BN_free(bn);
    return s;
}

std::vector<uint8_t> sha256(const std::string &data) {
    std::vector<uint8_t> md(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), md.data(), &n, EVP_sha256(), nullptr);
    md.resize(n);
    return md;
}

// Signs in two steps: the call without a buffer asks for the largest possible size, the second one
// signs and sets the real length. An ECDSA signature varies in length, so the buffer is cut to fit
// afterwards. An empty result means failure.
std::vector<uint8_t> sign_sha256(EVP_PKEY *key, const std::string &data) {
    std::vector<uint8_t> sig;
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    size_t n = 0;
    if (ctx && EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char *>(data.data()),
                       data.size()) == 1) {
        sig.resize(n);
        if (EVP_DigestSign(ctx, sig.data(), &n,
                           reinterpret_cast<const unsigned char *>(data.data()), data.size()) == 1)
            sig.resize(n);
        else
            sig.clear();
    }
    EVP_MD_CTX_free(ctx);
    return sig;
}

namespace {

// Selects the extensions that make_cert adds, and thereby what a certificate may be used for.
enum class Kind { Root, Issuing, Server, Client };

// Adds one extension written in OpenSSL's configuration syntax. The context names the issuer, from
// which the authority key identifier is taken; without an issuer the certificate stands in for it.
// "hash" is computed from the public key, so that must be set before.
bool add_ext(X509 *cert, X509 *issuer, int nid, const char *value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

EVP_PKEY *new_key() {
    return EVP_EC_gen("P-256");
}

// Signs a certificate for `subject_key`; a null issuer makes it self-signed.
X509 *make_cert(Kind kind, const std::string &cn, EVP_PKEY *subject_key, X509 *issuer,
                EVP_PKEY *issuer_key, int days, int age_days) {
    X509 *c = X509_new();
    if (!c) return nullptr;
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(c, 2);
    unsigned char rnd[8];
    RAND_bytes(rnd, sizeof rnd);
    // With the top bit clear the serial number is encoded as a positive integer in at most eight
    // bytes; otherwise DER would put a zero byte in front.
    rnd[0] &= 0x7F;
    BIGNUM *bn = BN_bin2bn(rnd, sizeof rnd, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c));
    BN_free(bn);
    // Moves both ends of the validity back by the age and one more minute, so a clock slightly
    // behind accepts a new certificate. With days = 30 and age_days = 10, back is -864060:
    // validity began 10 days and a minute ago and ends in 20 days less a minute. The span stays
    // exactly 30 days.
    long back = -60L - long(age_days) * 86400L;
    X509_gmtime_adj(X509_getm_notBefore(c), back);
    X509_time_adj_ex(X509_getm_notAfter(c), days, back, nullptr);
    X509_NAME *name = X509_get_subject_name(c);
    if (kind == Kind::Root || kind == Kind::Issuing)
        X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("reflector-sim"), -1, -1,
                                   0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(cn.c_str()), -1, -1, 0);
    // The name is copied, so a self-signed certificate must have its subject complete by now.
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer) : name);
    X509_set_pubkey(c, subject_key);
    bool ok = add_ext(c, issuer, NID_subject_key_identifier, "hash");
    if (issuer) ok = ok && add_ext(c, issuer, NID_authority_key_identifier, "keyid:always");
    switch (kind) {
    case Kind::Root:
        ok = ok && add_ext(c, issuer, NID_basic_constraints, "critical,CA:TRUE") &&
             add_ext(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    // pathlen:0 lets this CA sign end certificates but no further CA.
    case Kind::Issuing:
        ok = ok && add_ext(c, issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") &&
             add_ext(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
        break;
    // Clients compare the address they connect to with the subjectAltName, so both the host name
    // and the loopback address are listed.
    case Kind::Server:
        ok = ok && add_ext(c, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             add_ext(c, issuer, NID_ext_key_usage, "serverAuth") &&
             add_ext(c, issuer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
        break;
    case Kind::Client:
        ok = ok && add_ext(c, issuer, NID_basic_constraints, "critical,CA:FALSE") &&
             add_ext(c, issuer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
             add_ext(c, issuer, NID_ext_key_usage, "clientAuth");
        break;
    }
    // The signature covers all the fields above, so it comes last. Without an issuer key the
    // certificate is signed with its own.
    if (!ok || X509_sign(c, issuer_key ? issuer_key : subject_key, EVP_sha256()) <= 0) {
        X509_free(c);
        return nullptr;
    }
    return c;
}

// Owns a certificate and its key. To hand one of them on, set the member to nullptr first, or the
// destructor frees it as well; for the same reason a filled Pair must not be copied.
struct Pair {
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    ~Pair() {
        X509_free(cert);
        EVP_PKEY_free(key);
    }
};

// Succeeds only if both halves load. After a failure one of them may still be set.
bool load_pair(const std::string &crt, const std::string &key, Pair &p) {
    p.cert = load_cert(crt);
    p.key = load_key(key);
    return p.cert && p.key;
}

// The key goes first, so a failure there leaves no new certificate without its key.
bool save_pair(const std::string &base, const std::string &cert_text, EVP_PKEY *key) {
    return write_file(base + ".key", key_to_pem(key), 0600) &&
           write_file(base + ".crt", cert_text, 0644);
}

// Prints the reason with the latest OpenSSL error and returns the -1 that pki_make passes on.
int fail(const std::string &what) {
    fprintf(stderr, "reflector-sim pki: %s (%s)\n", what.c_str(), ssl_error_text().c_str());
    return -1;
}

} // namespace

// Keeps the public key and the common name, so the holder goes on using the same private key.
// Other subject entries and alternative names are not carried over. The key pointer is borrowed
// from the old certificate and must not be freed.
X509 *renew_client_cert(X509 *old, X509 *issuing, EVP_PKEY *issuing_key, int days) {
    EVP_PKEY *pub = X509_get0_pubkey(old);
    if (!pub) return nullptr;
    return make_cert(Kind::Client, cert_common_name(old), pub, issuing, issuing_key, days, 0);
}

EVP_PKEY *new_ec_key() {
    return new_key();
}

// Accepts a null name and returns "" for it, as for a missing entry.
static std::string name_entry(X509_NAME *name, int nid) {
    int idx = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (idx < 0) return "";
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
    if (n < 0) return "";
    std::string s(reinterpret_cast<char *>(utf8), size_t(n));
    OPENSSL_free(utf8);
    return s;
}

std::string request_entry(X509_REQ *req, int nid) {
    return name_entry(X509_REQ_get_subject_name(req), nid);
}

// Builds an ordinary client certificate, then puts in the subject and alternative names from the
// request and signs it again. A request without a public key or common name gives nullptr. The
// request's own signature is not checked here.
X509 *sign_request(X509_REQ *req, X509 *issuing, EVP_PKEY *issuing_key, int days) {
    EVP_PKEY *pub = X509_REQ_get0_pubkey(req);
    std::string cn = request_entry(req, NID_commonName);
    if (!pub || cn.empty()) return nullptr;
    X509 *c = make_cert(Kind::Client, cn, pub, issuing, issuing_key, days, 0);
    if (!c) return nullptr;
    // Subject and subjectAltName as requested, as the reflector does.
    bool ok = X509_set_subject_name(c, X509_REQ_get_subject_name(req)) == 1;
    // This is a list of copies that must be freed. It is null if the request has no extensions;
    // the count is then -1 and the loop does not run.
    STACK_OF(X509_EXTENSION) *exts = X509_REQ_get_extensions(req);
    for (int i = 0; ok && i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION *e = sk_X509_EXTENSION_value(exts, i);
        // Only the alternative names are taken over, so a request cannot choose its own key usage
        // or make itself a CA.
        if (OBJ_obj2nid(X509_EXTENSION_get_object(e)) == NID_subject_alt_name)
            ok = X509_add_ext(c, e, -1) == 1;
    }
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    // The changes above made the signature from make_cert invalid.
    if (!ok || X509_sign(c, issuing_key, EVP_sha256()) <= 0) {
        X509_free(c);
        return nullptr;
    }
    return c;
}

// With an issuer this is a plain client certificate. Without one a throwaway CA is made and signs
// it, so the certificate does not verify against the real issuing CA. The CA's key is freed on
// return; its certificate goes to the caller through made_ca if that is set.
X509 *make_client_cert(const std::string &cn, EVP_PKEY *pub, X509 *issuer, EVP_PKEY *issuer_key,
                       int days, X509 **made_ca) {
    if (issuer) return make_cert(Kind::Client, cn, pub, issuer, issuer_key, days, 0);
    Pair ca;
    ca.key = new_key();
    if (!ca.key) return nullptr;
    // Named like the real issuing CA: only the key tells them apart.
    ca.cert = make_cert(Kind::Root, "reflector-sim issuing CA", ca.key, nullptr, nullptr, 365, 0);
    if (!ca.cert) return nullptr;
    X509 *c = make_cert(Kind::Client, cn, pub, ca.cert, ca.key, days, 0);
    if (c && made_ca) {
        *made_ca = ca.cert;
        // The caller owns the CA certificate now, so the destructor of ca must not free it.
        ca.cert = nullptr;
    }
    return c;
}

// Can be run again on the same directory: CA pairs that load are reused, the issuing one unless a
// new one is asked for, while the named clients get new keys and certificates. Returns 0, or -1
// after printing the reason.
int pki_make(const std::string &dir, const std::vector<std::string> &calls, const PkiOptions &opt) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot create " + dir + ": " + strerror(errno));
    const std::string root_base = dir + "/root-ca", issuing_base = dir + "/issuing-ca";
    Pair root, issuing;
    if (!load_pair(root_base + ".crt", root_base + ".key", root)) {
        X509_free(root.cert);
        EVP_PKEY_free(root.key);
        root.key = new_key();
        if (!root.key) return fail("cannot make a key");
        root.cert =
            make_cert(Kind::Root, "reflector-sim root CA", root.key, nullptr, nullptr, 3650, 0);
        if (!root.cert || !save_pair(root_base, cert_to_pem(root.cert), root.key))
            return fail("cannot make the root CA");
    }
    bool fresh_issuing = opt.new_issuing;
    if (!fresh_issuing && !load_pair(issuing_base + ".crt", issuing_base + ".key", issuing))
        fresh_issuing = true;
    if (fresh_issuing) {
        X509_free(issuing.cert);
        EVP_PKEY_free(issuing.key);
        // If making the key fails, the return runs the destructor, which would otherwise free the
        // old certificate a second time.
        issuing.cert = nullptr;
        issuing.key = new_key();
        if (!issuing.key) return fail("cannot make a key");
        issuing.cert = make_cert(Kind::Issuing, "reflector-sim issuing CA", issuing.key, root.cert,
                                 root.key, 1825, 0);
        if (!issuing.cert || !save_pair(issuing_base, cert_to_pem(issuing.cert), issuing.key))
            return fail("cannot make the issuing CA");
    }
    const std::string issuing_pem = cert_to_pem(issuing.cert);
    struct stat st;
    // A server certificate signed by the previous issuing key would not verify against the new CA,
    // so a fresh CA forces a new one.
    if (fresh_issuing || stat((dir + "/server.crt").c_str(), &st) != 0) {
        Pair server;
        server.key = new_key();
        if (!server.key) return fail("cannot make a key");
        server.cert =
            make_cert(Kind::Server, "localhost", server.key, issuing.cert, issuing.key, 825, 0);
        // The issuing certificate follows the server's own, so a peer that knows only the root can
        // build the chain.
        if (!server.cert ||
            !save_pair(dir + "/server", cert_to_pem(server.cert) + issuing_pem, server.key))
            return fail("cannot make the server certificate");
    }
    // Holds the root alone, so it still fits after the issuing CA has been replaced under the same
    // root.
    if (!write_file(dir + "/ca-bundle.crt", cert_to_pem(root.cert), 0644))
        return fail("cannot write " + dir + "/ca-bundle.crt");
    for (const std::string &call : calls) {
        Pair client;
        client.key = new_key();
        if (!client.key) return fail("cannot make a key");
        // The age is part of the requested days: 90 days with an age of 80 leaves about 10, which
        // allows testing renewal without waiting.
        client.cert = make_cert(Kind::Client, call, client.key, issuing.cert, issuing.key,
                                opt.client_days, opt.client_age_days);
        if (!client.cert ||
            !save_pair(dir + "/" + call, cert_to_pem(client.cert) + issuing_pem, client.key))
            return fail("cannot make the certificate for " + call);
    }
    return 0;
}

} // namespace sim
