/*
 * Reads and checks the certificate files in the PKI directory and replaces the client certificate
 * when a renewed one arrives. File contents come in through one size-bounded reader and are parsed
 * from memory. A renewal passes through certs_check_for_call, which tests its first certificate
 * against the callsign, the private key and the pinned CA bundle and hands back a trimmed PEM
 * text; only that text is stored, after the old file has been copied aside. OpenSSL's error queue
 * is emptied after the checks, so stale entries do not surface in a later call on the same thread.
 */
#include "link/internal/certs.h"

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <string>
#include <sys/stat.h>

void cert_paths(const char *pki_dir, const char *callsign, char *cert, size_t cert_size, char *key,
                size_t key_size, char *ca, size_t ca_size) {
    snprintf(ca, ca_size, "%s/ca-bundle.crt", pki_dir);
    snprintf(key, key_size, "%s/%s.%s", pki_dir, callsign, "key");
    snprintf(cert, cert_size, "%s/%s.%s", pki_dir, callsign, "crt");
}

bool file_nonempty(const char *path) {
    struct stat st;
    return stat(path, &st) == 0 && st.st_size > 0;
}

// Fills out only on success; on failure it stays as it was and why, when given, gets the reason.
int pki_file_read(const char *path, std::string *out, char *why, size_t why_size) {
    char *data = nullptr;
    size_t len = 0;
    char reason[128];
    if (read_regular_file(path, RLV_PKI_FILE_MAX, &data, &len, reason, sizeof reason) != 0) {
        if (why) snprintf(why, why_size, "%s", reason);
        return -1;
    }
    out->assign(data, len);
    free(data);
    return 0;
}

static EVP_PKEY *load_key(const char *key_path) {
    std::string pem;
    char why[128];
    if (pki_file_read(key_path, &pem, why, sizeof why) != 0) {
        log_err("cannot open %s: %s", key_path, why);
        return nullptr;
    }
    // The BIO reads pem's own bytes without copying them, so pem has to outlive it and the key
    // text is wiped only after parsing.
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    EVP_PKEY *key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    OPENSSL_cleanse(pem.data(), pem.size());
    if (!key) log_err("%s is not a PEM private key", key_path);
    return key;
}

// Returns 0 when the first certificate in the file belongs to the key, -1 otherwise; the reason is
// logged here or by load_key.
int cert_key_check(const char *cert_path, const char *key_path) {
    std::string pem;
    char why[128];
    if (pki_file_read(cert_path, &pem, why, sizeof why) != 0) {
        log_err("cannot open %s: %s", cert_path, why);
        return -1;
    }
    BIO *bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    X509 *cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!cert) {
        log_err("%s is not a PEM certificate", cert_path);
        ERR_clear_error();
        return -1;
    }
    EVP_PKEY *key = load_key(key_path);
    int rc = -1;
    if (key) {
        if (X509_check_private_key(cert, key) == 1)
            rc = 0;
        else
            log_err("%s does not match %s", cert_path, key_path);
    }
    EVP_PKEY_free(key);
    X509_free(cert);
    ERR_clear_error();
    return rc;
}

bool key_file_exposed(const char *key_path) {
    struct stat st;
    return stat(key_path, &st) == 0 && (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

static STACK_OF(X509) * pem_certs(BIO *bio) {
    STACK_OF(X509) *certs = sk_X509_new_null();
    if (!certs) return nullptr;
    // The loop ends at the first read that yields no certificate, which includes the normal end of
    // the text and leaves an error queued. Text without a certificate gives an empty stack, not
    // null, so callers test for both.
    while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        sk_X509_push(certs, x);
    ERR_clear_error();
    return certs;
}

STACK_OF(X509) * certs_from_pem(const char *pem, size_t len) {
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    STACK_OF(X509) *certs = bio ? pem_certs(bio) : nullptr;
    BIO_free(bio);
    return certs;
}

STACK_OF(X509) * certs_from_file(const char *path) {
    std::string pem;
    if (pki_file_read(path, &pem) != 0) return nullptr;
    return certs_from_pem(pem.data(), pem.size());
}

static bool cn_is(X509 *cert, const char *callsign) {
    char cn[256] = "";
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    // n is the stored length, so a name with a zero byte inside is refused: the five bytes A, B,
    // 1, zero, X give n 5 but strlen 3.
    return n > 0 && (size_t)n == strlen(cn) && equal_nocase(cn, callsign);
}

// Returns a malloc buffer the caller frees, or null when there is nothing to write or a step
// fails; len is set only on success and does not count the added terminator.
char *certs_to_pem(STACK_OF(X509) * certs, size_t *len) {
    if (!certs || sk_X509_num(certs) == 0) return nullptr;
    BIO *out = BIO_new(BIO_s_mem());
    if (!out) return nullptr;
    bool ok = true;
    for (int i = 0; ok && i < sk_X509_num(certs); i++)
        ok = PEM_write_bio_X509(out, sk_X509_value(certs, i)) == 1;
    char *data = nullptr;
    long n = ok ? BIO_get_mem_data(out, &data) : 0;
    char *copy = n > 0 ? (char *)malloc((size_t)n + 1) : nullptr;
    if (copy) {
        memcpy(copy, data, (size_t)n);
        copy[n] = '\0';
        *len = (size_t)n;
    }
    BIO_free(out);
    return copy;
}

STACK_OF(X509) *
    certs_verify(X509 *leaf, STACK_OF(X509) * untrusted, STACK_OF(X509) * pinned, int *error) {
    *error = X509_V_ERR_UNSPECIFIED;
    // The pinned certificates as a plain list: the verifier looks an issuer
    // up by walking it once per step of the chain. Adding them to an
    // X509_STORE one by one would check each against all before it.
    X509_STORE *store = X509_STORE_new();
    // The chain returned at the end runs from the leaf to the trusted certificate and holds
    // references the caller must free. On null, error has the verifier's code, or the unspecified
    // one when the set-up failed.
    X509_STORE_CTX *ctx = X509_STORE_CTX_new();
    STACK_OF(X509) *chain = nullptr;
    if (store && ctx && X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1) {
        // Has to follow the init call, which resets the context. The context only borrows the
        // list, so the caller still owns pinned.
        X509_STORE_CTX_set0_trusted_stack(ctx, pinned);
        if (X509_verify_cert(ctx) == 1)
            chain = X509_STORE_CTX_get1_chain(ctx);
        else
            *error = X509_STORE_CTX_get_error(ctx);
    }
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    ERR_clear_error();
    return chain;
}

int certs_check_for_call(const char *pem, size_t len, const char *callsign, const char *key_path,
                         const char *ca_path, char *why, size_t why_size, char **normalised,
                         size_t *normalised_len) {
    // Cleared first so that after a failure the caller has nothing to free.
    if (normalised) *normalised = nullptr;
    if (normalised_len) *normalised_len = 0;
    if (len > 1048576) {
        snprintf(why, why_size, "it is too large");
        return -1;
    }
    STACK_OF(X509) *chain = certs_from_pem(pem, len);
    STACK_OF(X509) *trusted = nullptr;
    EVP_PKEY *key = nullptr;
    int rc = -1;
    X509 *leaf = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
    // The first test that fails sets the reason and the rest are skipped, so the bundle is read
    // only for a certificate that already fits the callsign and the key.
    if (!leaf) {
        snprintf(why, why_size, "it holds no PEM certificate");
    } else if (X509_check_ca(leaf) != 0) {
        snprintf(why, why_size, "it is a CA certificate, not a client certificate");
    } else if (!cn_is(leaf, callsign)) {
        snprintf(why, why_size, "it is not made out to %s", callsign);
    } else if (!(key = load_key(key_path)) || X509_check_private_key(leaf, key) != 1) {
        snprintf(why, why_size, "it does not match %s", key_path);
    } else if (!(trusted = certs_from_file(ca_path)) || sk_X509_num(trusted) == 0) {
        snprintf(why, why_size, "there is no CA bundle in %s to check it against", ca_path);
    } else {
        int err = 0;
        // Whatever came with the leaf serves only as possible intermediates; trust comes from the
        // bundle. A result of leaf, intermediate and root has 3 entries and loses the root below;
        // leaf and CA make 2 and both stay.
        STACK_OF(X509) *verified = certs_verify(leaf, chain, trusted, &err);
        if (!verified) {
            snprintf(why, why_size, "it does not verify against %s (%s)", ca_path,
                     X509_verify_cert_error_string(err));
        } else if (normalised) {
            // Only the leaf and the certificates that lead to the pinned CA,
            // whatever else came with it: the CA at the end is left out
            // unless it issued the leaf itself (a real installation keeps
            // "leaf, issuing CA").
            if (sk_X509_num(verified) > 2) X509_free(sk_X509_pop(verified));
            *normalised = certs_to_pem(verified, normalised_len);
            if (*normalised)
                rc = 0;
            else
                snprintf(why, why_size, "out of memory");
        } else {
            rc = 0;
        }
        sk_X509_pop_free(verified, X509_free);
    }
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    sk_X509_pop_free(trusted, X509_free);
    ERR_clear_error();
    return rc;
}

// The first certificate of a PEM file, or null.
static X509 *first_cert(const char *path) {
    STACK_OF(X509) *certs = certs_from_file(path);
    // Shift takes the certificate off the stack, so freeing the stack leaves it alive for the
    // caller, who must free it.
    X509 *x = certs && sk_X509_num(certs) > 0 ? sk_X509_shift(certs) : nullptr;
    sk_X509_pop_free(certs, X509_free);
    return x;
}

// Returns 0 when cert_path holds the renewed certificate, newly written or already there, and -1
// when it was refused or could not be saved.
int cert_store_renewed(const char *cert_path, const char *key_path, const char *ca_path,
                       const char *callsign, const char *pem, size_t len) {
    char why[300];
    char *normal = nullptr;
    size_t normal_len = 0;
    if (certs_check_for_call(pem, len, callsign, key_path, ca_path, why, sizeof why, &normal,
                             &normal_len) != 0) {
        log_warn("refused the renewed certificate from the reflector: %s — kept %s", why,
                 cert_path);
        return -1;
    }
    BIO *bio = BIO_new_mem_buf(normal, (int)normal_len);
    X509 *fresh = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    X509 *old = first_cert(cert_path);
    // Equal start dates pass, and there is no age test without an old certificate to compare; a
    // comparison error is -2 and counts as older.
    bool older =
        fresh && old && ASN1_TIME_compare(X509_get0_notBefore(fresh), X509_get0_notBefore(old)) < 0;
    X509_free(fresh);
    X509_free(old);
    ERR_clear_error();
    if (older) {
        free(normal);
        log_warn("refused the renewed certificate from the reflector: it is older than the one "
                 "in %s — kept it",
                 cert_path);
        return -1;
    }
    std::string previous;
    // Without this test a repeated delivery would overwrite the .prev copy with the current
    // certificate and lose the one before it.
    if (pki_file_read(cert_path, &previous) == 0 && previous.size() == normal_len &&
        memcmp(previous.data(), normal, normal_len) == 0) {
        free(normal);
        log_info("the reflector sent the certificate already in %s", cert_path);
        return 0;
    }
    char prev_path[1100];
    snprintf(prev_path, sizeof prev_path, "%s.prev", cert_path);
    // The old text is saved before cert_path is touched, so a failure here leaves the certificate
    // in use alone.
    if (!previous.empty() && write_file_atomic(prev_path, previous.data(), previous.size()) != 0) {
        log_err("cannot keep the previous certificate in %s: %s", prev_path, strerror(errno));
        free(normal);
        return -1;
    }
    int rc = write_file_atomic(cert_path, normal, normal_len);
    free(normal);
    if (rc != 0) {
        log_err("cannot store the renewed certificate in %s: %s", cert_path, strerror(errno));
        return -1;
    }
    log_info("stored the renewed client certificate in %s (the previous one is in %s)", cert_path,
             prev_path);
    return 0;
}
