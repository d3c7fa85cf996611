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

static EVP_PKEY *load_key(const char *key_path) {
    FILE *f = fopen(key_path, "r");
    if (!f) {
        log_err("cannot open %s", key_path);
        return nullptr;
    }
    EVP_PKEY *key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    if (!key) log_err("%s is not a PEM private key", key_path);
    return key;
}

int cert_key_check(const char *cert_path, const char *key_path) {
    FILE *f = fopen(cert_path, "r");
    if (!f) {
        log_err("cannot open %s", cert_path);
        return -1;
    }
    X509 *cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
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

static STACK_OF(X509) * file_certs(const char *path) {
    BIO *bio = BIO_new_file(path, "r");
    if (!bio) {
        ERR_clear_error();
        return nullptr;
    }
    STACK_OF(X509) *certs = pem_certs(bio);
    BIO_free(bio);
    return certs;
}

static bool cn_is(X509 *cert, const char *callsign) {
    char cn[256] = "";
    int n = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
    return n > 0 && (size_t)n == strlen(cn) && equal_nocase(cn, callsign);
}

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

int certs_check_for_call(const char *pem, size_t len, const char *callsign, const char *key_path,
                         const char *ca_path, char *why, size_t why_size, char **normalised,
                         size_t *normalised_len) {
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
    if (!leaf) {
        snprintf(why, why_size, "it holds no PEM certificate");
    } else if (X509_check_ca(leaf) != 0) {
        snprintf(why, why_size, "it is a CA certificate, not a client certificate");
    } else if (!cn_is(leaf, callsign)) {
        snprintf(why, why_size, "it is not made out to %s", callsign);
    } else if (!(key = load_key(key_path)) || X509_check_private_key(leaf, key) != 1) {
        snprintf(why, why_size, "it does not match %s", key_path);
    } else if (!(trusted = file_certs(ca_path)) || sk_X509_num(trusted) == 0) {
        snprintf(why, why_size, "there is no CA bundle in %s to check it against", ca_path);
    } else {
        X509_STORE *store = X509_STORE_new();
        X509_STORE_CTX *ctx = X509_STORE_CTX_new();
        for (int i = 0; store && i < sk_X509_num(trusted); i++)
            X509_STORE_add_cert(store, sk_X509_value(trusted, i));
        bool verified = store && ctx && X509_STORE_CTX_init(ctx, store, leaf, chain) == 1 &&
                        X509_verify_cert(ctx) == 1;
        if (!verified) {
            int err = ctx ? X509_STORE_CTX_get_error(ctx) : 0;
            snprintf(why, why_size, "it does not verify against %s (%s)", ca_path,
                     X509_verify_cert_error_string(err));
        } else if (normalised) {
            *normalised = certs_to_pem(chain, normalised_len);
            if (*normalised)
                rc = 0;
            else
                snprintf(why, why_size, "out of memory");
        } else {
            rc = 0;
        }
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
    }
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    sk_X509_pop_free(trusted, X509_free);
    ERR_clear_error();
    return rc;
}

// The first certificate of a PEM file, or null.
static X509 *first_cert(const char *path) {
    FILE *f = fopen(path, "re");
    if (!f) return nullptr;
    X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ERR_clear_error();
    return x;
}

static int read_small_file(const char *path, std::string *out) {
    FILE *f = fopen(path, "rbe");
    if (!f) return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0 && out->size() < 1048576)
        out->append(buf, n);
    fclose(f);
    return 0;
}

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
    if (read_small_file(cert_path, &previous) == 0 && previous.size() == normal_len &&
        memcmp(previous.data(), normal, normal_len) == 0) {
        free(normal);
        log_info("the reflector sent the certificate already in %s", cert_path);
        return 0;
    }
    char prev_path[1100];
    snprintf(prev_path, sizeof prev_path, "%s.prev", cert_path);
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
