// The test PKI: a root CA, an issuing CA under it, a server certificate for
// loopback and client certificates named after call signs; plus the
// certificate work the server does at run time (renewal, bundle signature).
#pragma once
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

namespace sim {

struct PkiOptions {
    int client_days = 365;    // validity of new client certificates
    int client_age_days = 0;  // notBefore moved this many days into the past
    bool new_issuing = false; // replace the issuing CA (and server cert) under the same root
};

// Creates (or extends) the PKI in `dir`. An existing root and issuing CA are
// reused so calls can be added later. Prints the reason to stderr and
// returns -1 on failure.
int pki_make(const std::string &dir, const std::vector<std::string> &calls, const PkiOptions &opt);

bool read_file(const std::string &path, std::string &out);
bool write_file(const std::string &path, const std::string &data, int mode);

std::string cert_to_pem(X509 *cert);
X509 *cert_from_pem(const std::string &pem);
X509 *load_cert(const std::string &path);
EVP_PKEY *load_key(const std::string &path);

// The certificate's subject CN, or "" when it has none.
std::string cert_common_name(X509 *cert);
// Seconds since notBefore and the whole validity, for the renewal rule.
bool cert_age(X509 *cert, long long &age_s, long long &life_s);
std::string cert_serial_hex(X509 *cert);

// A new client certificate for the same key and CN as `old`, signed by the
// issuing CA, valid `days` from now. Caller frees.
X509 *renew_client_cert(X509 *old, X509 *issuing, EVP_PKEY *issuing_key, int days);

// Enrolment: a client certificate for a certificate request's key, with the
// request's subject and subjectAltName, signed by the issuing CA, valid
// `days` from now. Caller frees.
X509 *sign_request(X509_REQ *req, X509 *issuing, EVP_PKEY *issuing_key, int days);
// A client certificate for `cn` and `pub`, signed by `issuer`; with a null
// issuer a fresh CA is made for it and handed out in `*made_ca` (caller
// frees both). For handing out wrong certificates on purpose.
X509 *make_client_cert(const std::string &cn, EVP_PKEY *pub, X509 *issuer, EVP_PKEY *issuer_key,
                       int days, X509 **made_ca);
EVP_PKEY *new_ec_key();
// The request's subject entry (NID_commonName, NID_pkcs9_emailAddress), "" if absent.
std::string request_entry(X509_REQ *req, int nid);

std::vector<uint8_t> sha256(const std::string &data);
std::vector<uint8_t> sign_sha256(EVP_PKEY *key, const std::string &data);

// The last OpenSSL error as text, or "no OpenSSL error".
std::string ssl_error_text();

} // namespace sim
