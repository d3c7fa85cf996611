// Client certificate and key files: presence, matching, checking a
// certificate for the operator and replacing it; certificates to and from
// PEM text.
#pragma once
#include <cstddef>
#include <string>

struct stack_st_X509;

// Paths of the client files for a call sign in a PKI directory.
void cert_paths(const char *pki_dir, const char *callsign, char *cert, size_t cert_size, char *key,
                size_t key_size, char *ca, size_t ca_size);

// Largest file of the PKI directory that is read: a CA bundle of some
// thousands of certificates fits.
#define RLV_PKI_FILE_MAX (16 * 1024 * 1024)

// Reads a file of the PKI directory whole: only a regular file of at most
// RLV_PKI_FILE_MAX bytes (never a device, FIFO or directory, which could
// block or never end). 0, or -1 with the reason in `why` when given.
int pki_file_read(const char *path, std::string *out, char *why = nullptr, size_t why_size = 0);

// The PEM certificates in the file at `path` (as certs_from_pem()); null
// when it cannot be read.
stack_st_X509 *certs_from_file(const char *path);

// Verifies `leaf` against the `pinned` certificates, with `untrusted` (may
// be null) as intermediates, in time linear in the number of pinned
// certificates. Returns the verified chain, leaf first and ending at a
// pinned certificate (free with sk_X509_pop_free(chain, X509_free)), or null
// with the X509_V_ERR_* reason in *error.
stack_st_X509 *certs_verify(struct x509_st *leaf, stack_st_X509 *untrusted, stack_st_X509 *pinned,
                            int *error);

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
// and, when `normalised` is not null, the leaf and the chain that leads to
// the pinned CA re-encoded as PEM, nothing else of what came with it (the
// pinned CA itself only when it issued the leaf; caller frees with free();
// length in *normalised_len). On failure -1 with the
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
