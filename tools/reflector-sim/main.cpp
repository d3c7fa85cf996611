// reflector-sim: a reflector for loopback tests and the demo.
//
//   reflector-sim pki DIR CALL [CALL...] [--client-days N] [--client-age-days N] [--new-issuing]
//   reflector-sim serve --pki DIR [--port N] [options]   (see README.md)
#include "reflector-sim/events.h"
#include "reflector-sim/pki.h"
#include "reflector-sim/server.h"
#include "reflector-sim/sim_clock.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <openssl/ssl.h>
#include <string>
#include <vector>

using namespace sim;

// Returns the exit status for a wrong command line, so callers can return its result directly.
static int usage() {
    fprintf(
        stderr,
        "usage: reflector-sim pki DIR CALL [CALL...] [--client-days N] [--client-age-days N] "
        "[--new-issuing]\n"
        "       reflector-sim serve --pki DIR [--port N] [--events FILE] [--control FIFO] "
        "[--record DIR]\n"
        "                           [--server-cert FILE --server-key FILE] [--ca-bundle FILE] "
        "[--demo]\n"
        "                           [--no-stdin] [--udp-key empty|server] [--SETTING VALUE]...\n"
        "                           [--impair WORDS]... (see README.md)\n");
    return 2;
}

// A call sign becomes a file name in the PKI directory as well as the common name of a
// certificate, so slashes and dots must stay out. The length is 1 to 31 characters.
static bool valid_call(const std::string &call) {
    if (call.empty() || call.size() > 31) return false;
    for (char c : call)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_'))
            return false;
    return true;
}

// Options and call signs may be mixed in any order after DIR. With no call signs the authorities
// and the server certificate are still made. Exit status 2 means a wrong command line, 1 a failure
// while making the files.
static int run_pki(int argc, char **argv) {
    if (argc < 3) return usage();
    std::string dir = argv[2];
    std::vector<std::string> calls;
    PkiOptions opt;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--client-days" && i + 1 < argc) {
            opt.client_days = atoi(argv[++i]);
            // atoi gives 0 for text that is not a number, so that is refused here too.
            if (opt.client_days < 1) return usage();
        } else if (a == "--client-age-days" && i + 1 < argc) {
            opt.client_age_days = atoi(argv[++i]);
            if (opt.client_age_days < 0) return usage();
        } else if (a == "--new-issuing") {
            opt.new_issuing = true;
        } else if (a.rfind("--", 0) == 0) {
            // An option that lacks its value also ends up here. This test must precede valid_call,
            // which allows '-' and would take "--new" for a call sign.
            return usage();
        } else if (!valid_call(a)) {
            fprintf(stderr,
                    "reflector-sim pki: '%s' is not a call sign (letters, digits, '-', '_')\n",
                    a.c_str());
            return 2;
        } else {
            calls.push_back(a);
        }
    }
    if (pki_make(dir, calls, opt) != 0) return 1;
    printf("PKI in %s:", dir.c_str());
    for (auto &c : calls)
        printf(" %s", c.c_str());
    printf("\n");
    return 0;
}

// Reads the whole command line before opening anything, then starts the server and stays in run()
// until that returns. Exit status 2 means a wrong command line, 1 that the event output or the
// server could not be started.
static int run_serve(int argc, char **argv) {
    Options opt;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the next argument as the option's value and moves i past it, so the loop does not
        // read it as an option. Returns false at the end of the line.
        auto value = [&](std::string &out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v;
        if (a == "--pki") {
            if (!value(opt.pki_dir)) return usage();
        } else if (a == "--port") {
            if (!value(v)) return usage();
            opt.port = atoi(v.c_str());
            if (opt.port < 0 || opt.port > 65535) return usage();
        } else if (a == "--events") {
            if (!value(opt.events_path)) return usage();
        } else if (a == "--control") {
            if (!value(opt.control_fifo)) return usage();
        } else if (a == "--record") {
            if (!value(opt.record_dir)) return usage();
        } else if (a == "--server-cert") {
            if (!value(opt.server_cert)) return usage();
        } else if (a == "--server-key") {
            if (!value(opt.server_key)) return usage();
        } else if (a == "--ca-bundle") {
            if (!value(opt.ca_bundle)) return usage();
        } else if (a == "--impair") {
            if (!value(v)) return usage();
            // One argument holds all the words of an impairment, so they need quoting in a shell;
            // repeated options are kept in order.
            opt.impair.push_back(v);
        } else if (a == "--demo") {
            opt.demo = true;
        } else if (a == "--no-stdin") {
            opt.read_stdin = false;
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
            // Any other option with a value is a setting: "--foo 5" calls apply("foo", "5"), and a
            // non-empty result is the reason for refusal. This branch must stay behind the named
            // options, or it would swallow them.
            std::string why = opt.settings.apply(a.substr(2), argv[++i]);
            if (!why.empty()) {
                fprintf(stderr, "reflector-sim: %s\n", why.c_str());
                return 2;
            }
        } else {
            return usage();
        }
    }
    if (opt.pki_dir.empty()) return usage();
    if (!events().open(opt.events_path)) {
        fprintf(stderr, "reflector-sim: cannot open %s\n", opt.events_path.c_str());
        return 1;
    }
    events().set_start_ms(now_ms());
    Server server(opt);
    if (!server.start()) return 1;
    // Printed only once start() has succeeded, so a script can wait for this line and read the
    // port from it. TCP and UDP share one number.
    printf("listening 127.0.0.1 tcp=%d udp=%d\n", server.tcp_port(), server.tcp_port());
    // Into a pipe stdout is block buffered, and without the flush the line could stay unseen while
    // run() is busy.
    fflush(stdout);
    server.run();
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 2) return usage();
    // Loads the texts for error codes, which ssl_error_text puts into messages.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    if (!strcmp(argv[1], "pki")) return run_pki(argc, argv);
    if (!strcmp(argv[1], "serve")) return run_serve(argc, argv);
    return usage();
}
