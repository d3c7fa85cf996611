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
