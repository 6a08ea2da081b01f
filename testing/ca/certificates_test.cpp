// The certificates that the tests and the sandbox serve HTTPS with: a leaf verifies under its CA
// for its names and never outlives it, every signature is one that Wine's chain check takes,
// and PEM text reads back as what was written.
#include "ca/certificates.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/x509v3.h>

namespace test_ca {
namespace {

// 86400 seconds. It is a long, so the day counts multiplied by it are worked out as long too.
constexpr long DAY = 24 * 60 * 60;

// The keys are made as a Pair is constructed; both certificates stay empty until ca_and_leaf fills
// them.
struct Pair {
    Key ca_key = new_key();
    Certificate ca;
    Key key = new_key();
    Certificate leaf;
};

// Null issuer certificate and key make the CA sign itself. The leaf is signed with the CA's key
// and takes the CA as its issuer, so the CA has to be made first.
Pair ca_and_leaf(long ca_days, long leaf_days) {
    Pair made;
    made.ca = make_certificate({"CA",
                                made.ca_key.get(),
                                nullptr,
                                nullptr,
                                ca_days * DAY,
                                {{NID_basic_constraints, "critical,CA:TRUE"},
                                 {NID_key_usage, "critical,keyCertSign,cRLSign"}}});
    made.leaf = make_certificate({"leaf",
                                  made.key.get(),
                                  made.ca.get(),
                                  made.ca_key.get(),
                                  leaf_days * DAY,
                                  {{NID_basic_constraints, "critical,CA:FALSE"},
                                   {NID_ext_key_usage, "serverAuth"},
                                   {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}});
    return made;
}

// Trusts the given ca alone and checks the leaf for a TLS server's purpose. A null ip or host
// leaves that name unchecked. False also covers a store or context that could not be set up.
bool verifies(X509* leaf, X509* ca, const char* ip, const char* host) {
    const std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    const std::unique_ptr<X509_STORE_CTX, Free> context(X509_STORE_CTX_new());
    if (!store || !context || X509_STORE_add_cert(store.get(), ca) != 1 ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr) != 1)
        return false;
    // A get0 call lends the context's own parameters: they are changed in place and must not be
    // freed here.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (ip)
        X509_VERIFY_PARAM_set1_ip_asc(param, ip);
    if (host)
        X509_VERIFY_PARAM_set1_host(param, host, 0);
    return X509_verify_cert(context.get()) == 1;
}

TEST(TestCa, ALeafVerifiesUnderItsCaForItsNamesAndNeverOutlivesIt) {
    // The leaf asks for 365 days under a CA of 2, so equal end times below show that its life was
    // cut to the CA's.
    const Pair made = ca_and_leaf(2, 365);
    ASSERT_TRUE(made.ca && made.leaf);
    EXPECT_TRUE(verifies(made.leaf.get(), made.ca.get(), "127.0.0.1", nullptr));
    EXPECT_TRUE(verifies(made.leaf.get(), made.ca.get(), nullptr, "localhost"));
    EXPECT_FALSE(verifies(made.leaf.get(), made.ca.get(), "10.0.0.1", nullptr));
    // Trusting the leaf itself is not enough: it is not self-signed, and the chain cannot be built
    // up to its issuer.
    EXPECT_FALSE(verifies(made.leaf.get(), made.leaf.get(), "127.0.0.1", nullptr));
    EXPECT_EQ(
        ASN1_TIME_compare(X509_get0_notAfter(made.leaf.get()), X509_get0_notAfter(made.ca.get())),
        0);

    // Valid from a while ago: a clock a little behind elsewhere accepts it too.
    int days = 0, seconds = 0;
    // A null end time means now, so a start in the past gives a positive difference.
    ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(made.leaf.get()), nullptr), 1);
    EXPECT_GE(days * DAY + seconds, 60 * 60);
}

// Windows clients under Wine refuse an ECDSA signature whose r or s is shorter than 32 bytes,
// about one in 128 of them: with those allowed, some of three hundred would be.
TEST(TestCa, EverySignatureHasRAndSAtFullLength) {
    // 150 rounds of two certificates give 300 signatures. At one short in 128, about 2.3 of them
    // would be expected to show up.
    for (int i = 0; i < 150; ++i) {
        const Pair made = ca_and_leaf(2, 1);
        for (const X509* cert : {made.ca.get(), made.leaf.get()}) {
            ASSERT_NE(cert, nullptr);
            const ASN1_BIT_STRING* signature = nullptr;
            // The signature still belongs to the certificate. The d2i call below moves der
            // forward, which is why it gets a pointer of its own.
            X509_get0_signature(&signature, nullptr, cert);
            const unsigned char* der = ASN1_STRING_get0_data(signature);
            ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
            ASSERT_NE(parsed, nullptr);
            // BN_num_bytes leaves out leading zero bytes, so a value below 2^248 counts as 31 or
            // fewer.
            const int r = BN_num_bytes(ECDSA_SIG_get0_r(parsed));
            const int s = BN_num_bytes(ECDSA_SIG_get0_s(parsed));
            // Freed before the length checks, because a failing ASSERT returns from the test at
            // once.
            ECDSA_SIG_free(parsed);
            ASSERT_EQ(r, 32) << i;
            ASSERT_EQ(s, 32) << i;
        }
    }
}

TEST(TestCa, PemTextReadsBackAndAnythingElseReadsAsNothing) {
    const Pair made = ca_and_leaf(2, 1);
    const std::optional<std::string> cert = pem_of(made.leaf.get());
    const std::optional<std::string> key = pem_of(made.key.get());
    ASSERT_TRUE(cert && key);
    const Certificate cert_back = certificate_from_pem(*cert);
    const Key key_back = key_from_pem(*key);
    ASSERT_TRUE(cert_back && key_back);
    EXPECT_EQ(X509_cmp(cert_back.get(), made.leaf.get()), 0);
    EXPECT_EQ(X509_check_private_key(cert_back.get(), key_back.get()), 1);

    // Besides empty and plain text, this tries well-formed PEM of the wrong kind and a certificate
    // cut in half, which has lost its END line.
    for (const std::string& other :
         {std::string(), std::string("not PEM"), *key, cert->substr(0, cert->size() / 2)})
        EXPECT_EQ(certificate_from_pem(other), nullptr) << other;
    EXPECT_EQ(key_from_pem(*cert), nullptr);
}

TEST(TestCa, ARequestWithoutAKeyMakesNothing) {
    EXPECT_EQ(make_certificate({"no key", nullptr, nullptr, nullptr, DAY, {}}), nullptr);
    // The key is a good one here, so the unknown usage name is the only reason left to refuse.
    const Key key = new_key();
    EXPECT_EQ(make_certificate({"bad extension",
                                key.get(),
                                nullptr,
                                nullptr,
                                DAY,
                                {{NID_key_usage, "no such usage"}}}),
              nullptr);
}

}  // namespace
}  // namespace test_ca
