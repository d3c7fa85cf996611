// Client certificate and key files: presence, matching and replacement.
#pragma once
#include <cstddef>

// Paths of the client files for a call sign in a PKI directory.
void cert_paths(const char *pki_dir, const char *callsign, char *cert, size_t cert_size, char *key,
                size_t key_size, char *ca, size_t ca_size);

// True when the file exists and is not empty.
bool file_nonempty(const char *path);

// Checks that `cert_path` holds a PEM certificate matching the PEM key in
// `key_path`; logs the reason at error level. 0, or -1.
int cert_key_check(const char *cert_path, const char *key_path);

// Checks a renewed certificate PEM (leaf first, then its issuers) against the
// key in `key_path` and, when it parses and matches, replaces `cert_path`
// atomically. 0 stored, -1 rejected (logged).
int cert_store_renewed(const char *cert_path, const char *key_path, const char *pem, size_t len);

// Checks a certificate chain received from the reflector (PEM: the leaf, then
// its issuers): it parses, the leaf's subject CN is `callsign` (ASCII case
// ignored), its public key is the one in `key_path`, and it verifies — dates,
// chain and client purpose — against the CA bundle at `ca_path`, with the
// other certificates of the chain as intermediates. Anything outside the
// certificate blocks is ignored. On success returns 0 and, when `out` is not
// null, the chain re-encoded as PEM (certificates only, in the order
// received) in a malloc'd `*out` of `*out_len` bytes, NUL-terminated, which
// the caller frees. Otherwise returns -1 with the reason (a phrase such as
// "it is issued to X, not Y") in `why`; nothing is logged.
int cert_chain_check(const char *pem, size_t len, const char *callsign, const char *key_path,
                     const char *ca_path, char **out, size_t *out_len, char *why, size_t why_size);

struct x509_st;
// The certificate's subject CN in `out` (empty when it has none).
void cert_common_name(x509_st *cert, char *out, size_t size);
