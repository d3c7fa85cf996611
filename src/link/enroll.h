// Getting a client certificate from the reflector ("enrolment"): the private
// key and the certificate request kept in the PKI directory, the exchange
// with the reflector that sends the request and receives the certificate,
// and the state of the station's certificate as the user should see it.
//
// Public to the shell and the executable next to link.h. No Qt.
#pragma once
#include "base/config.h"

#include <atomic>
#include <cstddef>
#include <ctime>

enum rlv_enroll_status {
    ENROLL_STORED = 0,  // a certificate arrived, passed the checks and was stored
    ENROLL_HAVE = 1,    // a valid certificate for this key is in place; nothing was sent
    ENROLL_PENDING = 2, // the request waits for the sysop of the reflector
    ENROLL_FAILED = 3,  // no answer this time (network, TLS, cancelled): worth asking again
    ENROLL_REFUSED = 4, // configuration, files, a refused certificate or CA: asking again
                        // will not help until somebody changes something
};

struct rlv_enroll_result {
    int status = ENROLL_FAILED;
    // What went wrong, or the detail of a success, in plain words. Never
    // carries the e-mail address.
    char text[512] = "";
    char cert_path[1024] = "";
    time_t not_after = 0; // of the stored or present certificate
};

// Exit status of `relvane --enroll` for a result: 0 stored or in place,
// 2 waiting for the sysop, 1 otherwise.
int enroll_exit_code(int status);

// Checks what enrolment needs from the configuration: callsign, email,
// reflector, pki_dir. 0, or -1 with the reason (naming the key) in `why`.
int enroll_check_config(const rlv_config *cfg, char *why, size_t why_size);

// The whole enrolment, blocking; runs on any thread. Checks the
// configuration; when a valid certificate for the key is in place already,
// says so without connecting. Otherwise makes the private key once (mode
// 0600, never replaced) and the request (made again only when the call sign,
// the e-mail address or the key changed), connects like a login does (the CA
// bundle goes through the same pinning) but without a client certificate,
// sends the request when the reflector asks for it, and stores a certificate
// it hands out — only after the shared certificate check passed. `cancel` ends any wait
// within a fraction of a second (status ENROLL_FAILED, text "cancelled").
void enroll_run(const rlv_config *cfg, const std::atomic<int> *cancel, rlv_enroll_result *out);

// The station's certificate as the user should see it.
enum rlv_cert_kind {
    CERT_NONE = 0,     // no certificate and no request waiting
    CERT_VALID = 1,    // usable; `not_after`, `renew_after`
    CERT_PENDING = 2,  // the reflector filed our request; `since`, `host`
    CERT_EXPIRED = 3,  // `not_after` has passed
    CERT_UNUSABLE = 4, // present but refused: `reason`
};

struct rlv_cert_state {
    int kind = CERT_NONE;
    time_t not_after = 0;
    time_t renew_after = 0; // two thirds of the life: the reflector renews from then on
    time_t since = 0;
    char host[256] = "";
    char reason[256] = "";
};

// Reads the state from the files in pki_dir (no network). Cheap enough for a
// tooltip refresh now and then, not for every frame.
void cert_state_read(const rlv_config *cfg, rlv_cert_state *out);
