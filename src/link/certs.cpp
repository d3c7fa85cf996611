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

int cert_store_renewed(const char *cert_path, const char *key_path, const char *pem, size_t len) {
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    X509 *leaf = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    if (!leaf) {
        log_warn("the renewed certificate from the reflector is not a PEM certificate — kept %s",
                 cert_path);
        ERR_clear_error();
        return -1;
    }
    EVP_PKEY *key = load_key(key_path);
    bool match = key && X509_check_private_key(leaf, key) == 1;
    EVP_PKEY_free(key);
    X509_free(leaf);
    ERR_clear_error();
    if (!match) {
        log_warn("the renewed certificate from the reflector does not match %s — kept %s", key_path,
                 cert_path);
        return -1;
    }
    if (write_file_atomic(cert_path, pem, len) != 0) {
        log_err("cannot store the renewed certificate in %s: %s", cert_path, strerror(errno));
        return -1;
    }
    log_info("stored the renewed client certificate in %s", cert_path);
    return 0;
}

static void cert_common_name(X509 *cert, char *out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    X509_NAME *name = X509_get_subject_name(cert);
    int idx = name ? X509_NAME_get_index_by_NID(name, NID_commonName, -1) : -1;
    if (idx < 0) return;
    unsigned char *utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx)));
    if (n < 0) return;
    snprintf(out, size, "%.*s", n, (const char *)utf8);
    OPENSSL_free(utf8);
}

// Every certificate of a PEM text, in order; null when there is none.
static STACK_OF(X509) * chain_from_pem(const char *pem, size_t len) {
    if (len > (size_t)INT32_MAX) return nullptr;
    BIO *bio = BIO_new_mem_buf(pem, (int)len);
    STACK_OF(X509) *chain = sk_X509_new_null();
    if (bio && chain) {
        while (X509 *x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
            sk_X509_push(chain, x);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (chain && sk_X509_num(chain) == 0) {
        sk_X509_free(chain);
        chain = nullptr;
    }
    return chain;
}

static X509_STORE *store_from_file(const char *ca_path) {
    X509_STORE *store = X509_STORE_new();
    if (store && X509_STORE_load_file(store, ca_path) != 1) {
        X509_STORE_free(store);
        store = nullptr;
    }
    ERR_clear_error();
    return store;
}

static int chain_to_pem(STACK_OF(X509) * chain, char **out, size_t *out_len) {
    BIO *mem = BIO_new(BIO_s_mem());
    bool ok = mem != nullptr;
    for (int i = 0; ok && i < sk_X509_num(chain); i++)
        ok = PEM_write_bio_X509(mem, sk_X509_value(chain, i)) == 1;
    char *data = nullptr;
    long n = ok ? BIO_get_mem_data(mem, &data) : 0;
    char *copy = ok && n > 0 ? (char *)malloc((size_t)n + 1) : nullptr;
    if (copy) {
        memcpy(copy, data, (size_t)n);
        copy[n] = '\0';
        *out = copy;
        *out_len = (size_t)n;
    }
    BIO_free(mem);
    return copy ? 0 : -1;
}

int certs_check_for_call(const char *pem, size_t len, const char *callsign, const char *key_path,
                         const char *ca_path, char *why, size_t why_size, char **out,
                         size_t *out_len) {
    if (out) *out = nullptr;
    if (out_len) *out_len = 0;
    STACK_OF(X509) *chain = chain_from_pem(pem, len);
    if (!chain) {
        snprintf(why, why_size, "it holds no PEM certificate");
        return -1;
    }
    X509 *leaf = sk_X509_value(chain, 0);
    EVP_PKEY *key = nullptr;
    X509_STORE *store = nullptr;
    X509_STORE_CTX *ctx = nullptr;
    int rc = -1;
    char cn[128];
    cert_common_name(leaf, cn, sizeof cn);
    if (X509_check_ca(leaf) != 0) {
        snprintf(why, why_size, "it is a CA certificate, not a client certificate");
        goto done;
    }
    if (!equal_nocase(cn, callsign)) {
        snprintf(why, why_size, "it is not made out to %s (but to %s)", callsign,
                 cn[0] ? cn : "nobody");
        goto done;
    }
    {
        FILE *f = fopen(key_path, "r");
        if (f) {
            key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
            fclose(f);
        }
    }
    if (!key) {
        snprintf(why, why_size, "the private key %s cannot be read", key_path);
        goto done;
    }
    if (X509_check_private_key(leaf, key) != 1) {
        snprintf(why, why_size, "it does not match %s", key_path);
        goto done;
    }
    store = store_from_file(ca_path);
    if (!store) {
        snprintf(why, why_size, "there is no CA bundle in %s to check it against", ca_path);
        goto done;
    }
    ctx = X509_STORE_CTX_new();
    if (!ctx || X509_STORE_CTX_init(ctx, store, leaf, chain) != 1) {
        snprintf(why, why_size, "out of memory");
        goto done;
    }
    if (X509_verify_cert(ctx) != 1) {
        snprintf(why, why_size, "it does not verify against %s (%s)", ca_path,
                 X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx)));
        goto done;
    }
    if (out && chain_to_pem(chain, out, out_len) != 0) {
        snprintf(why, why_size, "out of memory");
        goto done;
    }
    rc = 0;
done:
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    EVP_PKEY_free(key);
    sk_X509_pop_free(chain, X509_free);
    ERR_clear_error();
    return rc;
}
