/*
 * Picks the PEM blocks out of a received body and decides whether an offered CA bundle may replace
 * the one pinned on disk. An offer is first parsed and written out again as plain PEM, so the
 * later steps compare and store one normal form. When the pinned file is missing or holds no
 * certificate the offer is stored at once; against a readable pinned bundle it must be identical
 * or vouched for, certificate by certificate. A refused offer goes to a side file and the pinned
 * one stays.
 */
#include "link/internal/cabundle.h"

#include "base/files.h"
#include "base/log.h"
#include "link/internal/certs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <sys/stat.h>
#include <unordered_set>

// The body is counted bytes, not a C string, so strstr could run past its end.
static const uint8_t *find(const uint8_t *hay, size_t hay_len, const char *needle) {
    size_t n = strlen(needle);
    if (hay_len < n) return nullptr;
    for (size_t i = 0; i + n <= hay_len; i++)
        if (memcmp(hay + i, needle, n) == 0) return hay + i;
    return nullptr;
}

// Copies each block from its BEGIN mark through the end of its END line and drops the text between
// blocks. An unfinished last block is left out; a block that does not fit makes the result 0, so a
// shortened bundle is not reported as a good one.
size_t ca_bundle_extract(const uint8_t *body, size_t len, char *out, size_t cap) {
    if (len < 10 || cap == 0) return 0;
    size_t p = 0, t = 0;
    while (p < len) {
        const uint8_t *begin = find(body + p, len - p, "-----BEGIN");
        if (!begin) break;
        size_t b = (size_t)(begin - body);
        if (len - b < 10) break;
        const uint8_t *end = find(body + b + 10, len - b - 10, "-----END");
        if (!end) break;
        size_t e = (size_t)(end - body);
        const uint8_t *lf = (const uint8_t *)memchr(body + e, '\n', len - e);
        e = lf ? (size_t)(lf - body) + 1 : len;
        size_t block = e - b;
        // Keeps room for the newline added below and the terminator: with cap 100, t + block may
        // reach 97.
        if (t + block + 2 > cap - 1) return 0;
        memcpy(out + t, body + b, block);
        t += block;
        if (out[t - 1] != '\n') out[t++] = '\n';
        p = e;
    }
    out[t] = '\0';
    return t;
}

// A certificate's DER encoding, for comparing certificates by value.
static std::string der_of(X509 *cert) {
    unsigned char *der = nullptr;
    int n = i2d_X509(cert, &der);
    std::string out = n > 0 ? std::string((const char *)der, (size_t)n) : std::string();
    OPENSSL_free(der);
    return out;
}

// True when every offered certificate is pinned already or verifies against
// the pinned ones (with the other offered certificates as intermediates).
static bool offer_trusted(STACK_OF(X509) * pinned, STACK_OF(X509) * offered) {
    if (sk_X509_num(offered) == 0 || sk_X509_num(pinned) == 0) return false;
    std::unordered_set<std::string> known;
    for (int i = 0; i < sk_X509_num(pinned); i++)
        known.insert(der_of(sk_X509_value(pinned, i)));
    for (int i = 0; i < sk_X509_num(offered); i++) {
        X509 *cert = sk_X509_value(offered, i);
        if (known.count(der_of(cert))) continue;
        int err = 0;
        // The chain is wanted only as proof; it holds its own references and is freed at once.
        STACK_OF(X509) *chain = certs_verify(cert, offered, pinned, &err);
        if (!chain) return false;
        sk_X509_pop_free(chain, X509_free);
    }
    return true;
}

static int write_bundle(const char *path, const char *pem, size_t len) {
    if (write_file_atomic(path, pem, len) != 0) {
        log_warn("cannot store the CA bundle in %s: %s", path, strerror(errno));
        return -1;
    }
    log_debug("stored CA bundle in %s", path);
    return 1;
}

// Returns 1 when the file holds the offered set, newly written or already there, 0 when the pinned
// one was kept, and -1 when the offer has no certificate, the pinned file cannot be read or the
// write fails.
int ca_bundle_store(const char *path, const char *pem_in, size_t len_in) {
    STACK_OF(X509) *offered = certs_from_pem(pem_in, len_in);
    size_t len = 0;
    char *pem = certs_to_pem(offered, &len);
    if (!pem) {
        sk_X509_pop_free(offered, X509_free);
        log_warn("the reflector's CA bundle holds no usable certificate — not stored");
        return -1;
    }
    int rc = -1;
    struct stat st;
    std::string stored;
    char why[128];
    STACK_OF(X509) *pinned = nullptr;
    if (stat(path, &st) != 0) {
        rc = write_bundle(path, pem, len);
    } else if (pki_file_read(path, &stored, why, sizeof why) != 0) {
        log_warn("cannot read the pinned CA bundle %s: %s", path, why);
    } else if (!(pinned = certs_from_pem(stored.data(), stored.size())) ||
               sk_X509_num(pinned) == 0) {
        log_warn("the pinned CA bundle %s holds no certificate — treated as absent", path);
        rc = write_bundle(path, pem, len);
    } else if (stored.size() == len && memcmp(stored.data(), pem, len) == 0) {
        rc = 1;
    } else if (offer_trusted(pinned, offered)) {
        rc = write_bundle(path, pem, len);
    } else {
        char offered_path[1100];
        snprintf(offered_path, sizeof offered_path, "%s.offered", path);
        write_file_atomic(offered_path, pem, len);
        log_warn("the reflector offered a CA bundle that does not chain to the pinned %s — kept "
                 "the pinned one; the offered bundle is in %s (replace the pinned file by hand if "
                 "the reflector's CA really changed)",
                 path, offered_path);
        rc = 0;
    }
    free(pem);
    sk_X509_pop_free(pinned, X509_free);
    sk_X509_pop_free(offered, X509_free);
    return rc;
}
