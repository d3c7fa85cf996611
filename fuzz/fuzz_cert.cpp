// Accepting a handed-out certificate (enrolment and renewal share the
// check) with the station's key and the pinned CA bundle in place. The input
// assembles the offered file from a pool of real certificates (the right
// leaf, a renewed one for the same key, the issuing CA, the pinned root,
// strays, a look-alike chain under another root, a leaf for another key)
// and raw bytes in between. Property: whatever is offered, an accepted file
// is stored as exactly the leaf and the issuing CA that leads to the pinned
// root, nothing else.
#include "base/log.h"
#include "link/internal/certs.h"

#include <cstdlib>
#include <cstring>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <string>
#include <unistd.h>

namespace {

struct Made {
    X509 *cert = nullptr;
    EVP_PKEY *key = nullptr;
    std::string pem;
};

std::string to_pem(X509 *x) {
    BIO *b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char *d = nullptr;
    long n = BIO_get_mem_data(b, &d);
    std::string s(d, (size_t)n);
    BIO_free(b);
    return s;
}

Made make(const char *cn, const Made *issuer, bool ca, EVP_PKEY *key = nullptr) {
    static long serial = 1;
    Made m;
    m.key = key ? key : EVP_EC_gen("P-256");
    if (key) EVP_PKEY_up_ref(key);
    X509 *x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial++);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 86400 * 30);
    X509_set_pubkey(x, m.key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                               (const unsigned char *)cn, -1, -1, 0);
    X509_set_issuer_name(x,
                         issuer ? X509_get_subject_name(issuer->cert) : X509_get_subject_name(x));
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer ? issuer->cert : x, x, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints,
                                              ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(x, issuer ? issuer->key : m.key, EVP_sha256());
    m.cert = x;
    m.pem = to_pem(x);
    return m;
}

void quiet(int, const char *, void *) {}

struct Pool {
    std::string dir, key_path, ca_path;
    Made root, issuing, leaf, renewed, stray, other_root, other_issuing, other_leaf, foreign_key;
    std::string items[9];
    Pool() {
        char tmpl[] = "/tmp/rlv-fuzz-cert-XXXXXX";
        if (!mkdtemp(tmpl)) abort();
        dir = tmpl;
        root = make("Reflector root", nullptr, true);
        issuing = make("Reflector issuing", &root, true);
        leaf = make("N0CAL", &issuing, false);
        renewed = make("n0cal", &issuing, false, leaf.key);
        stray = make("Stray CA", nullptr, true);
        other_root = make("Reflector root", nullptr, true); // same name, other key
        other_issuing = make("Reflector issuing", &other_root, true);
        other_leaf = make("N0CAL", &other_issuing, false, leaf.key);
        foreign_key = make("N0CAL", &issuing, false);
        const Made *all[] = {&leaf,       &renewed,       &issuing,    &root,       &stray,
                             &other_root, &other_issuing, &other_leaf, &foreign_key};
        for (int i = 0; i < 9; i++)
            items[i] = all[i]->pem;
        key_path = dir + "/N0CAL.key";
        ca_path = dir + "/ca-bundle.crt";
        BIO *kb = BIO_new_file(key_path.c_str(), "w");
        PEM_write_bio_PrivateKey(kb, leaf.key, nullptr, nullptr, 0, nullptr, nullptr);
        BIO_free(kb);
        FILE *f = fopen(ca_path.c_str(), "w");
        fwrite(root.pem.data(), 1, root.pem.size(), f);
        fclose(f);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = log_install_sink(quiet, nullptr);
    (void)once;
    static Pool pool;
    // Each byte below 0xf0 adds a pool certificate; 0xf0 and above is
    // followed by a length byte and that many raw bytes.
    std::string offered;
    std::string first; // the first pool certificate offered, if any
    bool raw_before_first = false;
    for (size_t i = 0; i < size && offered.size() < 200000; i++) {
        if (data[i] < 0xf0) {
            const std::string &item = pool.items[data[i] % 9];
            // A certificate glued to the end of a raw line is not a
            // certificate to a PEM reader: its BEGIN line does not start a
            // line. Which one comes first is then left open.
            const bool glued = !offered.empty() && offered.back() != '\n';
            if (first.empty() && !raw_before_first) {
                if (glued)
                    raw_before_first = true;
                else
                    first = item;
            }
            offered += item;
        } else if (i + 1 < size) {
            size_t n = std::min((size_t)data[i + 1], size - i - 2);
            offered.append((const char *)data + i + 2, n);
            if (first.empty() && memmem(data + i + 2, n, "-----BEGIN", 10)) raw_before_first = true;
            i += 1 + n;
        }
    }
    char why[512];
    char *normal = nullptr;
    size_t normal_len = 0;
    int rc = certs_check_for_call(offered.data(), offered.size(), "N0CAL", pool.key_path.c_str(),
                                  pool.ca_path.c_str(), why, sizeof why, &normal, &normal_len);
    if (rc == 0) {
        const std::string stored(normal, normal_len);
        // Raw bytes may have carried a certificate of their own; otherwise
        // the leaf is the first pool certificate and it must be ours.
        const bool ours = first == pool.leaf.pem || first == pool.renewed.pem;
        if (!raw_before_first && !ours) abort();
        if (!raw_before_first && stored != first + pool.issuing.pem) abort();
        // In every case: exactly two certificates, the second the issuing CA.
        if (stored.size() < pool.issuing.pem.size() ||
            stored.compare(stored.size() - pool.issuing.pem.size(), std::string::npos,
                           pool.issuing.pem) != 0)
            abort();
        STACK_OF(X509) *certs = certs_from_pem(normal, normal_len);
        if (!certs || sk_X509_num(certs) != 2) abort();
        sk_X509_pop_free(certs, X509_free);
    } else if (normal) {
        abort(); // a refusal hands nothing back
    }
    free(normal);
    return 0;
}
