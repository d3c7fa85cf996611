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

// The one check for a certificate meant for this station: `pem` holds a PEM
// certificate (leaf first, then its issuers; text outside the certificate
// blocks is ignored) whose leaf is not a CA, whose subject CN is `callsign`
// (ASCII case ignored), whose public key is the one in `key_path`, and which
// verifies against the CA bundle at `ca_path` with the other blocks as
// intermediates. On success 0 and, when `normalised` is not null, the chain
// re-encoded as PEM (certificates only, in the order received; caller frees
// with free(); length in *normalised_len). On failure -1 with the reason in
// `why` (a phrase such as "it is not made out to N0CALL"); nothing is logged.
// Enrolment and renewal both use it.
int certs_check_for_call(const char *pem, size_t len, const char *callsign, const char *key_path,
                         const char *ca_path, char *why, size_t why_size, char **normalised,
                         size_t *normalised_len);
