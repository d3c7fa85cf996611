// The CA bundle (extraction and first-use pinning) and the renewed client
// certificate the reflector may hand out.
#include "link/internal/cabundle.h"
#include "link/internal/certs.h"
#include "tests/link/test_support.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The length is passed along explicitly, as the input may hold binary bytes; a result of 0 becomes
// an empty string.
static std::string extract(const std::string &body) {
    std::vector<char> out(4096);
    size_t n = ca_bundle_extract((const uint8_t *)body.data(), body.size(), out.data(), out.size());
    return std::string(out.data(), n);
}

TEST(CaBundle, ExtractKeepsOnlyCertificateBlocks) {
    // The first block ends in a newline and the second does not; the expected result has one after
    // both, so extraction supplies what is missing.
    const std::string a = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
    const std::string b = "-----BEGIN CERTIFICATE-----\nBBBB\n-----END CERTIFICATE-----";
    EXPECT_EQ(extract("\x00\x15junk" + a + "\x01\x02sig" + b), a + b + "\n");
    EXPECT_EQ(extract("no blocks at all here"), "");
    EXPECT_EQ(extract("-----BEGIN CERTIFICATE----- but no end"), "");
    EXPECT_EQ(extract("short"), "");
    // A bundle that does not fit the text buffer is dropped entirely.
    std::vector<char> small(a.size() + 1);
    // The buffer has room for one block and a byte more, so the first block would fit alone. The
    // result is still 0, never a shortened bundle.
    std::string two = a + a;
    EXPECT_EQ(
        ca_bundle_extract((const uint8_t *)two.data(), two.size(), small.data(), small.size()), 0u);
}

// store returns 1 when the offered bundle is the pinned one afterwards, 0 when it was put aside in
// the .offered file, and -1 when it holds no usable certificate.
struct Pinning : ::testing::Test {
    TempDir dir;
    std::string path() const { return dir.path() + "/ca-bundle.crt"; }
    std::string offered() const { return path() + ".offered"; }
    int store(const std::string &pem) {
        return ca_bundle_store(path().c_str(), pem.data(), pem.size());
    }
};

// Offering the pinned bundle again also counts as success and must not leave an .offered file
// behind.
TEST_F(Pinning, FirstBundleIsStoredAndTheSameOneAgainIsKept) {
    Pem root = make_ca("Root");
    EXPECT_EQ(store(root.cert), 1);
    EXPECT_EQ(read_text(path()), root.cert);
    EXPECT_EQ(store(root.cert), 1);
    EXPECT_FALSE(file_exists(offered()));
}

// The pinned root vouches for the new issuing CA, so the change needs no action from the user. The
// file is replaced as a whole: the former issuing CA is gone from it.
TEST_F(Pinning, RenewedIssuingCaUnderThePinnedRootReplacesTheBundle) {
    Pem root = make_ca("Root");
    Pem issuing = make_issued("Issuing 1", root, true);
    ASSERT_EQ(store(root.cert + issuing.cert), 1);
    Pem renewed = make_issued("Issuing 2", root, true);
    LogCapture log;
    EXPECT_EQ(store(root.cert + renewed.cert), 1);
    EXPECT_EQ(read_text(path()), root.cert + renewed.cert);
    EXPECT_FALSE(file_exists(offered()));
}

TEST_F(Pinning, ForeignBundleIsKeptAsideWithAWarning) {
    Pem root = make_ca("Root");
    ASSERT_EQ(store(root.cert), 1);
    struct Case {
        const char *what;
        std::string pem;
    };
    // Equal names make sure that a comparison of subject names alone would not pass this test.
    Pem evil = make_ca("Root"); // same name, other key
    Pem evil_issuing = make_issued("Issuing", evil, true);
    // The second case shows that including the pinned root is not enough: one CA in the bundle
    // that does not lead back to it is reason to put the whole bundle aside.
    const Case cases[] = {
        {"other root", evil.cert},
        {"pinned root plus a foreign issuing CA", root.cert + evil_issuing.cert},
        {"foreign chain", evil.cert + evil_issuing.cert},
    };
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(store(c.pem), 0) << c.what;
        EXPECT_EQ(read_text(path()), root.cert) << c.what;
        // Each refused bundle takes the place of the one before in the .offered file, while the
        // pinned file stays as it was.
        EXPECT_EQ(read_text(offered()), c.pem) << c.what;
        EXPECT_TRUE(log.contains(path()) && log.contains(offered())) << log.text();
    }
}

TEST_F(Pinning, BundleWithoutACertificateIsNeverPinned) {
    Pem root = make_ca("Root");
    // The first text has no certificate block; the second has the right markers around something
    // that cannot be decoded. Both must leave the path empty, or the first real bundle would be
    // compared with rubbish and refused.
    const std::string garbled[] = {
        "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n",
        "-----BEGIN CERTIFICATE-----\nnot base64 at all\n-----END CERTIFICATE-----\n",
    };
    for (const std::string &pem : garbled) {
        LogCapture log;
        EXPECT_EQ(store(pem), -1);
        EXPECT_FALSE(file_exists(path())) << pem;
        EXPECT_TRUE(log.contains("holds no usable certificate")) << log.text();
    }
    // The right reflector comes next: its bundle is pinned, normalised.
    EXPECT_EQ(store(garbled[0] + root.cert + "trailing junk"), 1);
    EXPECT_EQ(read_text(path()), root.cert);
}

TEST_F(Pinning, PinnedFileWithoutACertificateCountsAsAbsent) {
    // Left behind by an older version that stored whatever came.
    write_text(path(), "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n");
    Pem root = make_ca("Root");
    LogCapture log;
    // Were the old file still taken as a pin, the result would be 0 and the bundle would end up in
    // the .offered file.
    EXPECT_EQ(store(root.cert), 1);
    EXPECT_EQ(read_text(path()), root.cert);
    EXPECT_TRUE(log.contains("holds no certificate — treated as absent")) << log.text();
}

// A complete station: pinned CA bundle, key and current certificate. renew returns 0 when the
// offered certificate was stored and -1 when it was refused.
struct Renewal : ::testing::Test {
    void SetUp() override {
        root = make_ca("Reflector CA");
        // Dated an hour back, so that a certificate made with the default date counts as newer and
        // one made with -7200 as older.
        leaf = make_issued("N0CAL", root, false, "", -3600);
        cert = dir.path() + "/N0CAL.crt";
        key = dir.path() + "/N0CAL.key";
        ca = dir.path() + "/ca-bundle.crt";
        write_text(cert, leaf.cert);
        write_text(key, leaf.key);
        write_text(ca, root.cert);
    }
    int renew(const std::string &pem) {
        return cert_store_renewed(cert.c_str(), key.c_str(), ca.c_str(), "N0CAL", pem.data(),
                                  pem.size());
    }
    TempDir dir;
    Pem root, leaf;
    std::string cert, key, ca;
};

// The new certificate spells the call sign in lower case, so this also shows that the comparison
// ignores case.
TEST_F(Renewal, NewerCertificateForOurKeyIsStoredNormalisedAndTheOldOneKept) {
    // The reflector renews for the key it knows: same key, new certificate.
    Pem renewed = make_issued("n0cal", root, false, leaf.key);
    LogCapture log;
    // Text around and between the blocks is dropped; only the certificates stay.
    EXPECT_EQ(renew("junk before\n" + renewed.cert + "\x01\x02 trailing\n" + root.cert + "tail"),
              0);
    EXPECT_EQ(read_text(cert), renewed.cert + root.cert);
    // The former certificate stays available under .prev, byte for byte.
    EXPECT_EQ(read_text(cert + ".prev"), leaf.cert);
    EXPECT_TRUE(log.contains("stored the renewed client certificate in " + cert));
    EXPECT_FALSE(file_exists(cert + ".tmp"));
    // The key file was not touched, so the stored certificate has to fit the key already there.
    EXPECT_EQ(cert_key_check(cert.c_str(), key.c_str()), 0);
}

// The cases with a certificate each get one thing wrong and are otherwise acceptable, so the
// logged reason shows which check refused them. The CA certificate, for example, has our call
// sign, our key and the real root behind it.
TEST_F(Renewal, RefusedCertificatesLeaveTheFileByteIdentical) {
    // The made-up CA is also sent along with its leaf, so a check that trusted CAs from the offer
    // itself would accept it.
    Pem evil_ca = make_ca("Reflector CA"); // same name, other key
    struct Case {
        const char *what;
        std::string pem;
        const char *reason;
    };
    const Case cases[] = {
        {"other key", make_issued("N0CAL", root, false).cert, "does not match"},
        {"other call sign", make_issued("EVIL", root, false, leaf.key).cert,
         "not made out to N0CAL"},
        {"call sign as a prefix", make_issued("N0CALX", root, false, leaf.key).cert,
         "not made out"},
        {"made-up CA", make_issued("N0CAL", evil_ca, false, leaf.key).cert + evil_ca.cert,
         "does not verify"},
        {"older than the stored one", make_issued("N0CAL", root, false, leaf.key, -7200).cert,
         "older"},
        {"a CA certificate for our key", make_issued("N0CAL", root, true, leaf.key).cert,
         "CA certificate"},
        {"no certificate", "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n", "no PEM certificate"},
        {"empty", "", "no PEM certificate"},
    };
    const std::string before = read_text(cert);
    for (const Case &c : cases) {
        LogCapture log;
        EXPECT_EQ(renew(c.pem), -1) << c.what;
        EXPECT_EQ(read_text(cert), before) << c.what;
        // The refusal has to come before the backup step, so a refused offer leaves no .prev.
        EXPECT_FALSE(file_exists(cert + ".prev")) << c.what;
        EXPECT_TRUE(log.contains("refused the renewed certificate")) << c.what << log.text();
        EXPECT_TRUE(log.contains(c.reason)) << c.what << log.text();
    }
    // Without a pinned CA bundle there is nothing to check against.
    unlink(ca.c_str());
    EXPECT_EQ(renew(make_issued("N0CAL", root, false, leaf.key).cert), -1);
    EXPECT_EQ(read_text(cert), before);
}

TEST(CertCheck, ChecksTheChainAgainstTheBundleAndNamesTheReason) {
    TempDir dir;
    Pem root = make_ca("Root");
    Pem issuing = make_issued("Issuing", root, true);
    Pem mine = make_issued("N0CAL", issuing, false);
    write_text(dir.file("N0CAL.key"), mine.key);
    write_text(dir.file("ca.crt"), root.cert);
    char why[300] = "";
    char *normal = nullptr;
    size_t n = 0;
    // Frees the result of the previous call first, because each accepted check hands over a new
    // buffer that the caller owns.
    auto check = [&](const std::string &pem) {
        free(normal);
        normal = nullptr;
        return certs_check_for_call(pem.data(), pem.size(), "N0CAL", dir.file("N0CAL.key").c_str(),
                                    dir.file("ca.crt").c_str(), why, sizeof why, &normal, &n);
    };
    // The issuing CA travels with the leaf; without it the chain is broken.
    EXPECT_EQ(check(mine.cert + issuing.cert), 0) << why;
    // The root is not part of the normalised text: the chain ends below the CA already held in the
    // bundle.
    EXPECT_EQ(std::string(normal, n), mine.cert + issuing.cert);
    EXPECT_EQ(check(mine.cert), -1);
    // The root alone cannot vouch for the leaf, as the certificate that links the two is missing.
    EXPECT_NE(std::string(why).find("does not verify"), std::string::npos) << why;
    // Issuer first is not a certificate for us.
    EXPECT_EQ(check(issuing.cert + mine.cert), -1);
    free(normal);
}

// The one check every certificate from the reflector passes before it is
// stored: enrolment and renewal both use it.
struct ChainCheck : ::testing::Test {
    // Three levels: the pinned root, an issuing CA and the station's leaf. Only the root is in the
    // bundle file, so the issuing CA has to come with each offer.
    void SetUp() override {
        root = make_ca("Reflector root");
        issuing = make_issued("Reflector issuing", root, true);
        leaf = make_issued("N0CAL", issuing, false);
        key = dir.path() + "/N0CAL.key";
        ca = dir.path() + "/ca-bundle.crt";
        write_text(key, leaf.key);
        write_text(ca, root.cert);
    }
    // Clears the results of the call before, so that a test cannot pass on an old text or an old
    // reason. The buffer belongs to the caller; the destructor frees the last one.
    int check(const std::string &pem, const char *call = "N0CAL") {
        free(out);
        out = nullptr;
        out_len = 0;
        why[0] = '\0';
        return certs_check_for_call(pem.data(), pem.size(), call, key.c_str(), ca.c_str(), why,
                                    sizeof why, &out, &out_len);
    }
    ~ChainCheck() override { free(out); }
    TempDir dir;
    Pem root, issuing, leaf;
    std::string key, ca;
    char *out = nullptr;
    size_t out_len = 0;
    char why[512];
};

TEST_F(ChainCheck, AcceptsTheChainAndKeepsOnlyItsCertificates) {
    // The call sign compares without case; text around the blocks is dropped.
    ASSERT_EQ(
        check("junk before\n" + leaf.cert + "between\n" + issuing.cert + "junk after", "n0cal"), 0)
        << why;
    // The result is given by its length, and the text before, between and after the blocks is
    // gone.
    EXPECT_EQ(std::string(out, out_len), leaf.cert + issuing.cert);
}

TEST_F(ChainCheck, RefusesWhatIsNotOurs) {
    Pem other_key = make_issued("N0CAL", issuing, false);
    Pem other_call = make_issued("N0EVIL", issuing, false);
    // The foreign CAs carry the same names as the real ones, so only the signatures can tell them
    // apart.
    Pem evil_root = make_ca("Reflector root");
    Pem evil_issuing = make_issued("Reflector issuing", evil_root, true);
    Pem evil_leaf = make_issued("N0CAL", evil_issuing, false);
    write_text(key, evil_leaf.key); // so that only the CA can be the reason
    struct Case {
        const char *what;
        std::string pem;
        // The key written before each check. The foreign leaf is paired with its own key, for
        // instance, so the key check passes and the CA is left as the only reason.
        std::string key_pem;
        const char *reason;
    } cases[] = {
        {"no certificate", "-----BEGIN FOO-----\nAAAA\n-----END FOO-----\n", leaf.key,
         "holds no PEM certificate"},
        {"empty", "", leaf.key, "holds no PEM certificate"},
        {"another call sign", other_call.cert + issuing.cert, other_call.key,
         "not made out to N0CAL"},
        {"another key", other_key.cert + issuing.cert, leaf.key, "does not match"},
        {"another CA", evil_leaf.cert + evil_issuing.cert, evil_leaf.key,
         "does not verify against"},
        {"issuing CA missing", leaf.cert, leaf.key, "does not verify against"},
        {"a CA instead of a station", issuing.cert + root.cert, issuing.key, "CA certificate"},
    };
    for (const Case &c : cases) {
        write_text(key, c.key_pem);
        EXPECT_EQ(check(c.pem), -1) << c.what;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.what << ": " << why;
        // A refusal leaves the output null, so there is nothing that could be stored by mistake
        // and nothing to free.
        EXPECT_EQ(out, nullptr) << c.what;
    }
}

TEST_F(ChainCheck, KeepsOnlyTheLeafAndTheChainToThePinnedCa) {
    // Whatever else came in the file (other CAs, a second copy, a foreign
    // chain) is not kept: only what leads from the leaf to the pinned root.
    std::string extra;
    for (int i = 0; i < 5; i++)
        extra += make_ca("Stray " + std::to_string(i)).cert;
    Pem other_root = make_ca("Other root");
    // The issuing CA appears twice and after five strays, so neither position nor repetition may
    // matter. Only one copy is kept.
    const std::string offered = leaf.cert + extra + issuing.cert + issuing.cert + root.cert +
                                make_issued("Other issuing", other_root, true).cert +
                                other_root.cert;
    ASSERT_EQ(check(offered), 0) << why;
    EXPECT_EQ(std::string(out, out_len), leaf.cert + issuing.cert);
    // Two intermediates: both stay, the pinned root does not.
    Pem second = make_issued("Reflector second", issuing, true);
    // Signed by the second intermediate, which the first one signed. The result must run upwards
    // from the leaf: deep, second, issuing.
    Pem deep = make_issued("N0CAL", second, false);
    write_text(key, deep.key);
    ASSERT_EQ(check(deep.cert + extra + second.cert + issuing.cert + root.cert), 0) << why;
    EXPECT_EQ(std::string(out, out_len), deep.cert + second.cert + issuing.cert);
    // Issued by the pinned root itself: leaf and root, as a real
    // installation keeps them.
    Pem direct = make_issued("N0CAL", root, false);
    // The root is kept here because it signed the leaf directly, while the issuing CA is dropped
    // as it has no part in this chain. In the cases above the leaf had an intermediate, and the
    // root was left out.
    write_text(key, direct.key);
    ASSERT_EQ(check(direct.cert + extra + issuing.cert + root.cert), 0) << why;
    EXPECT_EQ(std::string(out, out_len), direct.cert + root.cert);
}

// Files of the PKI directory that are not regular files are refused at once:
// none of them may block a connection attempt or never end.
TEST(PkiFiles, OnlyRegularFilesAreRead) {
    TempDir dir;
    Pem root = make_ca("Root");
    Pem leaf = make_issued("N0CAL", root, false);
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string cert = dir.file("N0CAL.crt"), key = dir.file("N0CAL.key"),
                      ca = dir.file("ca.crt");
    write_text(cert, leaf.cert);
    write_text(key, leaf.key);
    write_text(ca, root.cert);
    // Three ways to go wrong: /dev/zero never reaches an end, a FIFO without a writer blocks a
    // plain open for reading, and a directory can be opened but not read as a file.
    for (const std::string &bad : {std::string("/dev/zero"), fifo, dir.path()}) {
        // Runs in a child process, so a check that hangs is ended there by the alarm and fails
        // this case instead of stopping the whole run. Each path is tried as certificate, as key
        // and as CA bundle, and exit code 0 means all three were refused.
        EXPECT_EXIT(
            {
                alarm(20); // watchdog only: a read that never ends
                char why[300] = "";
                bool refused =
                    cert_key_check(bad.c_str(), key.c_str()) == -1 &&
                    cert_key_check(cert.c_str(), bad.c_str()) == -1 &&
                    certs_check_for_call(leaf.cert.data(), leaf.cert.size(), "N0CAL", key.c_str(),
                                         bad.c_str(), why, sizeof why, nullptr, nullptr) == -1 &&
                    strstr(why, "no CA bundle");
                _exit(refused ? 0 : 1);
            },
            ::testing::ExitedWithCode(0),
            "cannot open " + bad + ": (is not a regular file|Is a directory)")
            << bad;
    }
    // The same files as regular files pass.
    char why[300] = "";
    // The counterpart to the loop: it shows that the refusals came from the kind of file and not
    // from the contents of the others. The null outputs ask for the verdict alone.
    EXPECT_EQ(cert_key_check(cert.c_str(), key.c_str()), 0);
    EXPECT_EQ(certs_check_for_call(leaf.cert.data(), leaf.cert.size(), "N0CAL", key.c_str(),
                                   ca.c_str(), why, sizeof why, nullptr, nullptr),
              0)
        << why;
}
