// Client certificate and key files: presence, matching, checking a
// certificate for the operator and replacing it; certificates to and from
// PEM text.
#pragma once
#include <cstddef>

struct stack_st_X509;

// Paths of the client files for a call sign in a PKI directory.
void cert_paths(const char *pki_dir, const char *callsign, char *cert, size_t cert_size, char *key,
                size_t key_size, char *ca, size_t ca_size);

// True when the file exists and is not empty.
bool file_nonempty(const char *path);

// Checks that `cert_path` holds a PEM certificate matching the PEM key in
// `key_path`; logs the reason at error level. 0, or -1.
int cert_key_check(const char *cert_path, const char *key_path);

// The PEM certificates in `pem`, in order; an empty stack when there is
// none, null when out of memory. Free with sk_X509_pop_free(certs, X509_free).
stack_st_X509 *certs_from_pem(const char *pem, size_t len);
// The certificates re-encoded as PEM text, NUL-terminated (caller frees with
// free(); length without the NUL in *len); null when there are none or out
// of memory.
char *certs_to_pem(stack_st_X509 *certs, size_t *len);

// True when the key file can be read by its group or by others (ssh refuses
// such keys; we warn).
bool key_file_exposed(const char *key_path);

// The one check for a certificate meant for this station: `pem` holds a PEM
// certificate (leaf first, then its issuers, nothing but certificate blocks
// and white space) whose subject CN is `callsign` (ASCII case ignored), whose
// public key is the one in `key_path`, and which verifies against the CA
// bundle at `ca_path` with the other blocks as intermediates. On success 0
// and, when `normalised` is not null, the chain re-encoded as PEM (caller
// frees with free(); length in *normalised_len). On failure -1 with the
// reason in `why`.
int certs_check_for_call(const char *pem, size_t len, const char *callsign, const char *key_path,
                         const char *ca_path, char *why, size_t why_size, char **normalised,
                         size_t *normalised_len);

// Stores a renewed certificate from the reflector: only when
// certs_check_for_call() accepts it and its leaf is not older than the one
// in `cert_path`. The previous file is kept as `cert_path`.prev and the new
// one written normalised. 0 stored, -1 refused (warning logged, file kept).
int cert_store_renewed(const char *cert_path, const char *key_path, const char *ca_path,
                       const char *callsign, const char *pem, size_t len);
