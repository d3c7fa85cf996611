// Enrolment: key, request, the exchange with the reflector, the certificate
// state.
#include "link/enroll.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"
#include "link/internal/attempt.h"
#include "link/internal/certs.h"
#include "link/internal/frame.h"
#include "link/internal/tls_io.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every path that belongs to one call sign, built once by make_paths and handed round by
// reference, so the steps of an enrolment and the state check agree on the names.
struct Paths {
    char key[1024], csr[1024], cert[1024], ca[1024], pending[1024];
};

// The certificate, key and CA names come from cert_paths; the request and the marker are named
// here after the call sign as it is configured, without changing its case. With pki_dir "/p" and
// call sign "ab1c" they become /p/ab1c.csr and /p/ab1c.pending.
void make_paths(const rlv_config *cfg, Paths *p) {
    cert_paths(cfg->pki_dir, cfg->callsign, p->cert, sizeof p->cert, p->key, sizeof p->key, p->ca,
               sizeof p->ca);
    snprintf(p->csr, sizeof p->csr, "%s/%s.csr", cfg->pki_dir, cfg->callsign);
    snprintf(p->pending, sizeof p->pending, "%s/%s.pending", cfg->pki_dir, cfg->callsign);
}

// Clears `out` first so that text from an earlier read cannot pass for this file's content.
// Success does not promise content, so callers that need some also test for an empty string.
bool read_file(const char *path, std::string &out) {
    out.clear();
    return pki_file_read(path, &out) == 0;
}

std::string upper(const char *s) {
    std::string u;
    for (; *s; ++s)
        u += ascii_upper(*s);
    return u;
}

// Returns the first certificate in the PEM text, or null when none can be parsed; the caller frees
// it. The BIO only points into `pem` and is gone before the function returns.
X509 *first_cert(const std::string &pem) {
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    // A failed parse leaves entries in OpenSSL's per-thread error queue, where a later TLS call on
    // this thread could take them for its own error.
    ERR_clear_error();
    return x;
}

// Gives 0 for a missing or unreadable time, which callers treat as "not known". The null test
// matters because ASN1_TIME_to_tm takes null to mean the current time. The fields are in UTC,
// hence timegm and not mktime.
time_t asn1_time(const ASN1_TIME *t) {
    struct tm tm = {};
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
    return timegm(&tm);
}

// The key file: loaded when it holds a key, made (EC P-256, mode 0600) when
// it is missing or empty. An existing file is never replaced, also not when
// another enrolment makes its key at the same moment: then that key is used.
EVP_PKEY *load_or_make_key(const char *path, char *why, size_t why_size) {
    // The second round is reached only when write_file_new found that the name had been taken
    // since the stat. That round then loads the key the other enrolment wrote.
    for (int round = 0; round < 2; ++round) {
        struct stat st;
        // A file with any content ends the function in this branch, with its key or with null and
        // a reason. No path leads from here to making a new key.
        if (stat(path, &st) == 0 && st.st_size > 0) {
            std::string pem;
            BIO *bio = pki_file_read(path, &pem) == 0 ? BIO_new_mem_buf(pem.data(), (int)pem.size())
                                                      : nullptr;
            EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
            BIO_free(bio);
            // Wipes the PEM text of the private key before the string gives its memory back. The
            // BIO that pointed into it is already freed.
            OPENSSL_cleanse(pem.data(), pem.size());
            ERR_clear_error();
            if (!key)
                snprintf(why, why_size,
                         "%s is not a private key this program can read; it is left as it is — "
                         "move it away to make a new key",
                         path);
            return key;
        }
        EVP_PKEY *key = EVP_EC_gen("P-256");
        BIO *mem = BIO_new(BIO_s_mem());
        char *data = nullptr;
        long n = 0;
        // No cipher and no passphrase are given, so the key is written unencrypted and the file
        // mode is what guards it. `data` points into the memory of `mem`, which therefore has to
        // live until the file is written.
        if (key && mem && PEM_write_bio_PrivateKey(mem, key, nullptr, nullptr, 0, nullptr, nullptr))
            n = BIO_get_mem_data(mem, &data);
        if (n <= 0) {
            BIO_free(mem);
            EVP_PKEY_free(key);
            ERR_clear_error();
            snprintf(why, why_size, "cannot make a private key");
            return nullptr;
        }
        // An empty file holds no key; it goes so that the new one can take its name.
        if (stat(path, &st) == 0 && st.st_size == 0) unlink(path);
        int rc = write_file_new(path, data, (size_t)n, 0600);
        // Saved at once, because the BIO_free that follows may change errno before it is compared
        // with EEXIST.
        int err = errno;
        BIO_free(mem);
        if (rc == 0) {
            log_info("made a new private key in %s", path);
            return key;
        }
        // The key was not stored, so it must not be used: a certificate issued for it would match
        // no key on disk. After EEXIST the loop goes round to load the file that won.
        EVP_PKEY_free(key);
        if (err != EEXIST) {
            snprintf(why, why_size, "cannot write the private key %s: %s", path, strerror(err));
            return nullptr;
        }
    }
    snprintf(why, why_size, "cannot read or make the private key %s", path);
    return nullptr;
}

// Converts the first entry of this kind to UTF-8, so the comparison does not depend on which
// string type the request used. A missing entry and a failed conversion both give "".
std::string name_entry(X509_NAME *name, int nid) {
    int idx = name ? X509_NAME_get_index_by_NID(name, nid, -1) : -1;
    if (idx < 0) return "";
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
    if (n < 0) return "";
    std::string s((const char *)utf8, (size_t)n);
    OPENSSL_free(utf8);
    return s;
}

// Whether the stored request still fits: same key, call sign and e-mail.
bool request_current(const std::string &pem, EVP_PKEY *key, const std::string &call,
                     const char *email) {
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509_REQ *req = bio ? PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    bool ok = false;
    if (req) {
        // The subject and the public key are owned by `req`, so they are read before it is freed
        // and are not freed themselves. Text that does not parse leaves `ok` false, and enroll_run
        // then makes a new request.
        X509_NAME *subject = X509_REQ_get_subject_name(req);
        EVP_PKEY *pub = X509_REQ_get0_pubkey(req);
        ok = pub && EVP_PKEY_eq(pub, key) == 1 && name_entry(subject, NID_commonName) == call &&
             name_entry(subject, NID_pkcs9_emailAddress) == email;
    }
    X509_REQ_free(req);
    ERR_clear_error();
    return ok;
}

// A request with subject CN = call sign, emailAddress = e-mail and the e-mail
// as a subjectAltName entry, signed with the key. "" on failure.
std::string request_make(EVP_PKEY *key, const std::string &call, const char *email) {
    // All parts are allocated up front and tested together in one chain, so success and failure
    // share the cleanup at the end. The free functions there accept null.
    X509_REQ *req = X509_REQ_new();
    X509_NAME *name = X509_NAME_new();
    STACK_OF(X509_EXTENSION) *exts = sk_X509_EXTENSION_new_null();
    std::string san = std::string("email:") + email;
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
    std::string pem;
    bool ok = req && name && exts && ext && X509_REQ_set_version(req, 0) == 1 &&
              X509_NAME_add_entry_by_NID(name, NID_commonName, MBSTRING_UTF8,
                                         (const unsigned char *)call.c_str(), -1, -1, 0) == 1 &&
              X509_NAME_add_entry_by_NID(name, NID_pkcs9_emailAddress, MBSTRING_ASC,
                                         (const unsigned char *)email, -1, -1, 0) == 1 &&
              X509_REQ_set_subject_name(req, name) == 1 && X509_REQ_set_pubkey(req, key) == 1 &&
              sk_X509_EXTENSION_push(exts, ext) > 0;
    if (ok) ext = nullptr; // owned by the stack now
    // Signing comes last because the signature covers the subject, the key and the extensions; a
    // change after it would make the request invalid.
    ok = ok && X509_REQ_add_extensions(req, exts) == 1 && X509_REQ_sign(req, key, EVP_sha256()) > 0;
    BIO *mem = ok ? BIO_new(BIO_s_mem()) : nullptr;
    if (mem && PEM_write_bio_X509_REQ(mem, req)) {
        char *data = nullptr;
        long n = BIO_get_mem_data(mem, &data);
        if (n > 0) pem.assign(data, (size_t)n);
    }
    BIO_free(mem);
    X509_EXTENSION_free(ext);
    sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
    X509_NAME_free(name);
    X509_REQ_free(req);
    ERR_clear_error();
    return pem;
}

// Wants exactly one '@' with something on both sides: "a@b" passes, while "@b", "a@" and "a@b@c"
// do not. A comma is refused because request_make passes the address in an "email:" string, in
// which OpenSSL splits values at commas.
bool valid_email(const char *e) {
    const char *at = strchr(e, '@');
    if (!at || at == e || !at[1] || strchr(at + 1, '@')) return false;
    for (const char *p = e; *p; ++p)
        if ((unsigned char)*p <= ' ' || *p == 0x7f || *p == ',' || *p == '<' || *p == '>')
            return false;
    return true;
}

// The call sign becomes part of file names as well as the subject of the request. Since neither
// '/' nor '.' passes, the names enroll_run builds from it stay inside pki_dir.
bool valid_callsign(const char *c) {
    if (!c[0] || c[0] == '.' || c[0] == '-') return false;
    for (const char *p = c; *p; ++p) {
        char u = ascii_upper(*p);
        if (!((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'))
            return false;
    }
    return true;
}

void set_text(rlv_enroll_result *out, int status, const char *fmt, ...) RLV_PRINTF(3, 4);
// Sets status and text together so that the two cannot disagree. Text that does not fit is cut
// off, and the result stays terminated.
void set_text(rlv_enroll_result *out, int status, const char *fmt, ...) {
    out->status = status;
    va_list args;
    va_start(args, fmt);
    vsnprintf(out->text, sizeof out->text, fmt, args);
    va_end(args);
}

// The pending marker: when the reflector first filed this request, and where.
void pending_note(const Paths &p, const char *host) {
    // A marker for the same host is kept, so `since` goes on showing the first time and not the
    // latest attempt. The newline is part of the search, so "host=a.example" does not match a
    // marker for "a.example.org".
    std::string old;
    if (read_file(p.pending, old) &&
        old.find(std::string("host=") + host + "\n") != std::string::npos)
        return;
    char text[400];
    int n = snprintf(text, sizeof text, "since=%lld\nhost=%s\n", (long long)time(nullptr), host);
    // A marker that cannot be written is only logged: it serves the display, and the result of the
    // enrolment stays ENROLL_PENDING.
    if (write_file_atomic(p.pending, text, (size_t)n) != 0)
        log_debug("cannot write %s: %s", p.pending, strerror(errno));
}

// Needs both fields; without them it returns false and leaves the outputs untouched. For
// "since=1700000000\nhost=r.example\n" the host field starts at 17 and its line ends at 31, so the
// value is the 31 - 17 - 5 = 9 characters after "host=".
bool pending_read(const char *path, time_t *since, char *host, size_t host_size) {
    std::string text;
    if (!read_file(path, text)) return false;
    size_t s = text.find("since="), h = text.find("host=");
    if (s == std::string::npos || h == std::string::npos) return false;
    *since = (time_t)strtoll(text.c_str() + s + 6, nullptr, 10);
    size_t end = text.find('\n', h);
    std::string hv = text.substr(h + 5, end == std::string::npos ? std::string::npos : end - h - 5);
    snprintf(host, host_size, "%s", hv.c_str());
    return true;
}

// The PEM length travels in a 16-bit field, hence the limit of 65535. The frame prefix counts the
// type, that field and the PEM but not itself: a PEM of 500 bytes gives a prefix of 504 and a
// frame of 508 bytes.
int send_csr(rlv_conn *conn, const std::string &pem) {
    if (pem.size() > 65535) return -1;
    std::string frame(8, '\0');
    // `f` points into the string, so the header has to be filled in before the PEM is appended,
    // which may move the buffer.
    uint8_t *f = (uint8_t *)frame.data();
    put_u32(f, (uint32_t)(4 + pem.size()));
    put_u16(f + 4, MSG_CLIENT_CSR);
    put_u16(f + 6, (uint16_t)pem.size());
    frame += pem;
    return tls_send_frame(conn, (const uint8_t *)frame.data(), frame.size());
}

// Checks and stores a ClientCert body. ENROLL_STORED or ENROLL_REFUSED.
void take_certificate(const rlv_config *cfg, const Paths &p, const uint8_t *body, size_t len,
                      rlv_enroll_result *out) {
    std::string pem;
    // The body holds the type in bytes 0 and 1, the PEM length in 2 and 3, and the PEM from 4 on.
    // A length that runs past the body leaves `pem` empty, which is reported below as malformed;
    // bytes after the PEM are ignored.
    if (len >= 4) {
        size_t n = get_u16(body + 2);
        if (4 + n <= len) pem.assign((const char *)body + 4, n);
    }
    char why[512] = "";
    char *chain = nullptr;
    size_t chain_len = 0;
    if (pem.empty()) {
        snprintf(why, sizeof why, "the message is malformed");
    } else if (certs_check_for_call(pem.data(), pem.size(), cfg->callsign, p.key, p.ca, why,
                                    sizeof why, &chain, &chain_len) == 0) {
        // What goes to disk is the chain the check handed back, not the text received. This
        // function owns that buffer and frees it on both ways out.
        if (write_file_atomic(p.cert, chain, chain_len) != 0) {
            set_text(out, ENROLL_REFUSED, "cannot store the certificate in %s: %s", p.cert,
                     strerror(errno));
            free(chain);
            return;
        }
        X509 *leaf = first_cert(std::string(chain, chain_len));
        out->not_after = leaf ? asn1_time(X509_get0_notAfter(leaf)) : 0;
        X509_free(leaf);
        free(chain);
        // Removed only once the certificate is on disk: when storing fails, the marker still shows
        // that the request was filed.
        unlink(p.pending);
        snprintf(out->cert_path, sizeof out->cert_path, "%s", p.cert);
        set_text(out, ENROLL_STORED, "stored the certificate for %s in %s", cfg->callsign, p.cert);
        log_info("%s", out->text);
        return;
    }
    // Reached for a malformed message and for a failed check. Neither has touched p.cert, so a
    // certificate stored earlier stays as it was.
    set_text(out, ENROLL_REFUSED,
             "the reflector sent a certificate that cannot be used (%s); nothing was stored", why);
    log_warn("%s", out->text);
}

// Connects without a client certificate and sends the request.
void exchange(const rlv_config *cfg, const Paths &p, const std::string &csr,
              const std::atomic<int> *cancel, rlv_enroll_result *out) {
    rlv_conn conn;
    memset(&conn, 0, sizeof conn);
    conn_reset(&conn);
    // pretls_exchange and tls_wait_frame are given no buffer size, so the buffer has room for
    // RLV_FRAME_MAX bytes, the longest body frame_scan accepts.
    uint8_t *work = (uint8_t *)malloc(RLV_FRAME_MAX);
    if (!work) {
        set_text(out, ENROLL_FAILED, "out of memory");
        return;
    }
    tls_library_init();
    // Declared ahead of the first `goto done`, because C++ does not allow a jump past an
    // initialised variable into its scope.
    int bundle = -1;
    bool csr_sent = false;
    if (attempt_reach(cfg, &conn, cancel) != 0 ||
        pretls_exchange(cfg, &conn, work, cancel, &bundle) != 0) {
        set_text(out, ENROLL_FAILED, "%s", conn.error[0] ? conn.error : "connection failed");
        goto done;
    }
    // Stops before TLS starts, so the request is not sent to a reflector whose CA does not match
    // the pinned one. The status is ENROLL_REFUSED and not ENROLL_FAILED because a retry would
    // meet the same bundle until somebody replaces the file.
    if (bundle == 0) {
        set_text(out, ENROLL_REFUSED,
                 "the CA bundle of %s has changed: it does not chain to the one pinned in %s. "
                 "If the reflector really changed its CA, replace that file with %s.offered",
                 cfg->reflector, p.ca, p.ca);
        goto done;
    }
    if (tls_setup(cfg, &conn, p.ca, nullptr, nullptr, cancel) != 0) {
        set_text(out, ENROLL_FAILED, "%s", conn.error);
        goto done;
    }
    // There is no limit on the number of frames: the loop ends with an answer, an error, a lost
    // connection or `cancel`, each through `done`.
    for (;;) {
        size_t len = 0;
        if (tls_wait_frame(&conn, work, &len, cancel) != 0) {
            // A cancelled wait and a lost connection both come back as a failure, so the flag
            // decides which one is reported. `cancel` may be null.
            if (cancel && cancel->load())
                set_text(out, ENROLL_FAILED, "cancelled");
            else
                set_text(out, ENROLL_FAILED, "%s closed the connection %s", cfg->reflector,
                         csr_sent ? "without an answer to the request"
                                  : "without asking for a certificate request");
            goto done;
        }
        // Too short to hold a message type.
        if (len < 2) continue;
        unsigned type = get_u16(work);
        switch (type) {
        case MSG_CLIENT_CSR_REQUEST:
            // Answers every time it is asked, also when the request has already gone out on this
            // connection.
            if (send_csr(&conn, csr) != 0) {
                set_text(out, ENROLL_FAILED, "connection lost sending the request");
                goto done;
            }
            csr_sent = true;
            log_info("sent the certificate request for %s", cfg->callsign);
            break;
        case MSG_CLIENT_CERT:
            // Accepted whether or not the request was sent on this connection; the check inside
            // decides if the certificate fits the key and call sign.
            take_certificate(cfg, p, work, len, out);
            goto done;
        case MSG_AUTH_CHALLENGE:
            if (csr_sent) {
                // The reflector filed the request and goes on as with a
                // station that has no certificate: it waits for the sysop.
                pending_note(p, cfg->reflector);
                set_text(out, ENROLL_PENDING, "the request for %s is waiting for the sysop of %s",
                         cfg->callsign, cfg->reflector);
            } else {
                set_text(out, ENROLL_REFUSED,
                         "%s did not ask for a certificate request (it wants a password login)",
                         cfg->reflector);
            }
            goto done;
        case MSG_HEARTBEAT: {
            // A type-only frame takes 6 bytes, so frame_heartbeat cannot return -1 with this
            // buffer and the cast of `n` below holds.
            uint8_t hb[8];
            int n = frame_heartbeat(hb, sizeof hb);
            if (tls_send_frame(&conn, hb, (size_t)n) != 0) {
                set_text(out, ENROLL_FAILED, "connection lost");
                goto done;
            }
            break;
        }
        case MSG_ERROR: {
            char text[256];
            if (error_message_text(work, len, text, sizeof text) != 0)
                snprintf(text, sizeof text, "no reason given");
            // After the request, an error is taken as the verdict on it, and asking again would
            // not help. Before it, only this connection has failed and a later attempt may work.
            set_text(out, csr_sent ? ENROLL_REFUSED : ENROLL_FAILED,
                     "the reflector refused the %s: %s", csr_sent ? "request" : "connection", text);
            goto done;
        }
        default:
            log_debug("enrol: ignoring %s (%u)", msg_name(type), type);
            break;
        }
    }
// All ways out after the buffer was allocated meet here, including a failed connect, which is why
// `conn` is zeroed and reset before anything can jump.
done:
    free(work);
    conn_close(&conn);
}

} // namespace

// The status values are not exit codes themselves: ENROLL_HAVE is 1 but exits with 0.
// ENROLL_FAILED, ENROLL_REFUSED and unknown values share 1.
int enroll_exit_code(int status) {
    switch (status) {
    case ENROLL_STORED:
    case ENROLL_HAVE:
        return 0;
    case ENROLL_PENDING:
        return 2;
    default:
        return 1;
    }
}

int enroll_check_config(const rlv_config *cfg, char *why, size_t why_size) {
    if (!cfg->callsign[0]) {
        snprintf(why, why_size, "no call sign: set the key 'callsign'");
        return -1;
    }
    if (!valid_callsign(cfg->callsign)) {
        snprintf(why, why_size,
                 "the call sign '%s' (key 'callsign') may hold only letters, digits, '-' and '_'",
                 cfg->callsign);
        return -1;
    }
    if (!cfg->email[0]) {
        snprintf(why, why_size, "no e-mail address: set the key 'email' (the sysop uses it)");
        return -1;
    }
    if (!valid_email(cfg->email)) {
        // Unlike the message for the call sign, this one does not quote the value, since result
        // texts must not carry the e-mail address.
        snprintf(why, why_size, "the key 'email' does not hold an e-mail address");
        return -1;
    }
    if (!cfg->reflector[0]) {
        snprintf(why, why_size, "no reflector: set the key 'reflector'");
        return -1;
    }
    if (!cfg->pki_dir[0]) {
        snprintf(why, why_size, "no certificate directory: set the key 'pki_dir'");
        return -1;
    }
    return 0;
}

void enroll_run(const rlv_config *cfg, const std::atomic<int> *cancel, rlv_enroll_result *out) {
    *out = rlv_enroll_result{};
    char why[512];
    if (enroll_check_config(cfg, why, sizeof why) != 0) {
        set_text(out, ENROLL_REFUSED, "%s", why);
        return;
    }
    Paths p;
    make_paths(cfg, &p);
    // Filled in before anything can fail on disk or on the network, so the caller learns the
    // intended place even when no certificate arrives.
    snprintf(out->cert_path, sizeof out->cert_path, "%s", p.cert);

    // A valid certificate for the key in place: nothing to ask for.
    std::string have;
    // Without a key file the certificate is of no use, so enrolment goes on and makes a key. The
    // file tests come first and spare the full check when there is nothing to look at.
    if (file_nonempty(p.key) && read_file(p.cert, have) && !have.empty() &&
        certs_check_for_call(have.data(), have.size(), cfg->callsign, p.key, p.ca, why, sizeof why,
                             nullptr, nullptr) == 0) {
        X509 *leaf = first_cert(have);
        out->not_after = leaf ? asn1_time(X509_get0_notAfter(leaf)) : 0;
        X509_free(leaf);
        // A marker left behind would make cert_state_compute report a pending request as soon as
        // this certificate stopped being valid.
        unlink(p.pending);
        set_text(out, ENROLL_HAVE, "a valid certificate for %s is in place in %s", cfg->callsign,
                 p.cert);
        return;
    }

    struct stat st;
    if (stat(cfg->pki_dir, &st) != 0) {
        mkdir_for_file(cfg->pki_dir);
        // Another process may make the directory between the stat and this call, so EEXIST counts
        // as success.
        if (mkdir(cfg->pki_dir, 0700) != 0 && errno != EEXIST) {
            set_text(out, ENROLL_REFUSED, "cannot make the directory %s: %s", cfg->pki_dir,
                     strerror(errno));
            return;
        }
    }
    EVP_PKEY *key = load_or_make_key(p.key, why, sizeof why);
    if (!key) {
        set_text(out, ENROLL_REFUSED, "%s", why);
        return;
    }
    // The same upper-case form goes to request_current and request_make. If they differed, the
    // stored request would never match and each run would make a new one.
    const std::string call = upper(cfg->callsign);
    std::string csr;
    if (!read_file(p.csr, csr) || !request_current(csr, key, call, cfg->email)) {
        csr = request_make(key, call, cfg->email);
        if (csr.empty()) {
            EVP_PKEY_free(key);
            set_text(out, ENROLL_REFUSED, "cannot make the certificate request");
            return;
        }
        // Stored before it is sent, so that the next run finds the same request and can send it
        // again while the sysop has not decided.
        if (write_file_atomic(p.csr, csr.data(), csr.size()) != 0) {
            EVP_PKEY_free(key);
            set_text(out, ENROLL_REFUSED, "cannot write the certificate request %s: %s", p.csr,
                     strerror(errno));
            return;
        }
        // A new request is a new wait.
        unlink(p.pending);
        log_info("made the certificate request %s", p.csr);
    }
    // The exchange needs only the finished PEM; the later certificate check reads the key from its
    // file.
    EVP_PKEY_free(key);
    exchange(cfg, p, csr, cancel, out);
}

namespace {

// What a file looked like: any write, replacement or removal changes it.
struct FileStamp {
    // A missing file keeps all the defaults, so two stamps of a missing file are equal and its
    // appearance changes the stamp.
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    // ctime also moves when a file is rewritten with the same size and its mtime is set back.
    timespec mtime = {}, ctime = {};

    static FileStamp of(const char *path) {
        FileStamp f;
        struct stat st;
        if (stat(path, &st) != 0) return f;
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
        f.size = st.st_size;
        f.mtime = st.st_mtim;
        f.ctime = st.st_ctim;
        return f;
    }
    bool operator==(const FileStamp &o) const {
        return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
               mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
               ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

// Holds the last state with everything it was computed from. The directory and call sign are kept
// besides the stamps because the check depends on the call sign as well as on file contents.
struct CertStateCache {
    std::string pki_dir, callsign;
    FileStamp cert, key, ca, pending;
    rlv_cert_state state;
    bool valid = false;
};

} // namespace

// The order of the tests sets the priority: a valid certificate hides a leftover marker, and a
// waiting request hides an expired or unusable certificate. With neither certificate nor marker
// the kind stays CERT_NONE.
static void cert_state_compute(const rlv_config *cfg, const Paths &p, rlv_cert_state *out) {
    *out = rlv_cert_state{};
    std::string pem;
    bool have_cert = read_file(p.cert, pem) && !pem.empty();
    char why[256] = "";
    if (have_cert && certs_check_for_call(pem.data(), pem.size(), cfg->callsign, p.key, p.ca, why,
                                          sizeof why, nullptr, nullptr) == 0) {
        X509 *leaf = first_cert(pem);
        time_t from = leaf ? asn1_time(X509_get0_notBefore(leaf)) : 0;
        out->kind = CERT_VALID;
        out->not_after = leaf ? asn1_time(X509_get0_notAfter(leaf)) : 0;
        // For a certificate that runs from day 0 to day 90 this gives day 60. Multiplying before
        // dividing keeps the whole-number division from losing more than a fraction of a second.
        out->renew_after = from + (out->not_after - from) * 2 / 3;
        X509_free(leaf);
        return;
    }
    if (pending_read(p.pending, &out->since, out->host, sizeof out->host)) {
        out->kind = CERT_PENDING;
        return;
    }
    if (!have_cert) return;
    X509 *leaf = first_cert(pem);
    time_t until = leaf ? asn1_time(X509_get0_notAfter(leaf)) : 0;
    X509_free(leaf);
    // Expiry is named ahead of other reasons the check may have had. An end date that cannot be
    // read is 0 and falls through to CERT_UNUSABLE.
    if (until > 0 && until < time(nullptr)) {
        out->kind = CERT_EXPIRED;
        out->not_after = until;
        return;
    }
    out->kind = CERT_UNUSABLE;
    snprintf(out->reason, sizeof out->reason, "%s", why);
}

void cert_state_read(const rlv_config *cfg, rlv_cert_state *out) {
    *out = rlv_cert_state{};
    if (!cfg->callsign[0] || !cfg->pki_dir[0]) return;
    Paths p;
    make_paths(cfg, &p);
    // Checking the certificate reads the whole CA bundle: done again only
    // when one of the files changed (or a valid certificate ran out), not at
    // every look. One cache per thread: no lock, no sharing.
    thread_local CertStateCache cache;
    // The stamps are taken before the files are read. A file that changes during the computation
    // then differs from its stamp at the next look and is read again.
    FileStamp cert = FileStamp::of(p.cert), key = FileStamp::of(p.key), ca = FileStamp::of(p.ca),
              pending = FileStamp::of(p.pending);
    // Expiry changes no file, so the stamps alone would keep showing the certificate as valid.
    const bool ran_out = cache.state.kind == CERT_VALID && cache.state.not_after > 0 &&
                         cache.state.not_after <= time(nullptr);
    if (!cache.valid || ran_out || cache.pki_dir != cfg->pki_dir ||
        cache.callsign != cfg->callsign || !(cache.cert == cert) || !(cache.key == key) ||
        !(cache.ca == ca) || !(cache.pending == pending)) {
        cert_state_compute(cfg, p, &cache.state);
        cache.pki_dir = cfg->pki_dir;
        cache.callsign = cfg->callsign;
        cache.cert = cert;
        cache.key = key;
        cache.ca = ca;
        cache.pending = pending;
        cache.valid = true;
    }
    *out = cache.state;
}
