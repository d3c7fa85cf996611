#include "link/internal/certs.h"

#include "base/files.h"
#include "base/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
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
