// The reflector's side of an in-memory TLS connection for the fuzz targets:
// a self-signed server context, and a handshaken client/server pair over a
// BIO pair (no sockets).
#pragma once
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

inline SSL_CTX *fuzz_server_ctx() {
    static SSL_CTX *ctx = [] {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *x = X509_new();
        ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
        X509_gmtime_adj(X509_getm_notBefore(x), -60);
        X509_gmtime_adj(X509_getm_notAfter(x), 86400);
        X509_set_pubkey(x, key);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                                   (const unsigned char *)"reflector", -1, -1, 0);
        X509_set_issuer_name(x, X509_get_subject_name(x));
        X509_sign(x, key, EVP_sha256());
        SSL_CTX *c = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(c, x);
        SSL_CTX_use_PrivateKey(c, key);
        X509_free(x);
        EVP_PKEY_free(key);
        return c;
    }();
    return ctx;
}

// A handshaken pair: *client (with its own context in *client_ctx) for the
// link, *server for the reflector. Buffers of `buffer` bytes each way.
inline void fuzz_tls_pair(SSL_CTX **client_ctx, SSL **client, SSL **server, size_t buffer) {
    BIO *client_bio = nullptr, *server_bio = nullptr;
    BIO_new_bio_pair(&client_bio, buffer, &server_bio, buffer);
    *client_ctx = SSL_CTX_new(TLS_client_method());
    *client = SSL_new(*client_ctx);
    *server = SSL_new(fuzz_server_ctx());
    SSL_set_bio(*client, client_bio, client_bio);
    SSL_set_bio(*server, server_bio, server_bio);
    SSL_set_connect_state(*client);
    SSL_set_accept_state(*server);
    for (int i = 0; i < 20 && (!SSL_is_init_finished(*client) || !SSL_is_init_finished(*server));
         i++) {
        SSL_do_handshake(*client);
        SSL_do_handshake(*server);
    }
}
