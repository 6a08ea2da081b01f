// The sandbox's CA and server certificate: made once, valid for 127.0.0.1 and localhost under
// that CA, private keys readable by the owner only, and a lost server key made anew under the
// same CA.
#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "certificates.h"
#include "state_folder.h"

namespace sandbox {
namespace {

X509* load(const std::string& path) {
    const auto pem = read_file(path, 1 << 20);
    if (!pem.ok())
        return nullptr;
    BIO* bio = BIO_new_mem_buf(pem.value().data(), static_cast<int>(pem.value().size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return cert;
}

// Does the server certificate verify under the CA for that IP address or host name?
bool verifies(const TlsFiles& files, const char* ip, const char* host) {
    X509* ca = load(files.ca_cert);
    X509* server = load(files.server_cert);
    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    bool ok = false;
    if (ca && server && store && context && X509_STORE_add_cert(store, ca) == 1 &&
        X509_STORE_CTX_init(context, store, server, nullptr) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context);
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        if (ip)
            X509_VERIFY_PARAM_set1_ip_asc(param, ip);
        if (host)
            X509_VERIFY_PARAM_set1_host(param, host, 0);
        ok = X509_verify_cert(context) == 1;
    }
    X509_STORE_CTX_free(context);
    X509_STORE_free(store);
    X509_free(server);
    X509_free(ca);
    return ok;
}

// A certificate for `name` that someone holding the CA's key would sign: the CA's constraints
// must make every client refuse it.
bool verifies_when_signed_by_the_ca(const std::string& folder, const char* name) {
    X509* ca = load(folder + "/ca.pem");
    const auto key_pem = read_file(folder + "/ca.key", 1 << 20);
    if (!ca || !key_pem.ok())
        return true;
    BIO* bio = BIO_new_mem_buf(key_pem.value().data(), static_cast<int>(key_pem.value().size()));
    EVP_PKEY* ca_key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_set_issuer_name(cert, X509_get_subject_name(ca));
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca, cert, nullptr, nullptr, 0);
    const std::string san = std::string("DNS:") + name;
    X509_EXTENSION* extension =
        X509V3_EXT_nconf_nid(nullptr, &context, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    X509_sign(cert, ca_key, EVP_sha256());

    X509_STORE* store = X509_STORE_new();
    X509_STORE_CTX* verify = X509_STORE_CTX_new();
    X509_STORE_add_cert(store, ca);
    X509_STORE_CTX_init(verify, store, cert, nullptr);
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(verify), name, 0);
    const bool ok = X509_verify_cert(verify) == 1;
    X509_STORE_CTX_free(verify);
    X509_STORE_free(store);
    X509_free(cert);
    EVP_PKEY_free(key);
    EVP_PKEY_free(ca_key);
    X509_free(ca);
    return ok;
}

// Days from now to the certificate's end.
int days_left(const std::string& path) {
    X509* cert = load(path);
    int days = 0, seconds = 0;
    ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(cert));
    X509_free(cert);
    return days;
}

std::string bytes_of(const std::string& path) {
    const auto bytes = read_file(path, 1 << 20);
    return bytes.ok() ? bytes.value() : std::string();
}

// The sizes in bytes of r and s of the certificate's ECDSA signature.
std::pair<int, int> signature_sizes(const std::string& path) {
    X509* cert = load(path);
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    std::pair<int, int> sizes{0, 0};
    if (parsed)
        sizes = {BN_num_bytes(ECDSA_SIG_get0_r(parsed)), BN_num_bytes(ECDSA_SIG_get0_s(parsed))};
    ECDSA_SIG_free(parsed);
    X509_free(cert);
    return sizes;
}

class CertificatesTest : public ::testing::Test {
protected:
    PrivateTempFolder state_{"/tmp"};
    std::string folder_ = state_.file("tls");
};

TEST_F(CertificatesTest, FirstStartMakesAServerCertificateUnderItsOwnCa) {
    const auto files = ensure_certificates(folder_);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_TRUE(verifies(files.value(), "127.0.0.1", nullptr));
    EXPECT_TRUE(verifies(files.value(), "::1", nullptr));
    EXPECT_TRUE(verifies(files.value(), nullptr, "localhost"));
    EXPECT_FALSE(verifies(files.value(), "192.168.1.10", nullptr));
    EXPECT_FALSE(verifies(files.value(), nullptr, "example.com"));
    // The CA vouches for these names alone, whatever its key signs, and not for years on end.
    EXPECT_TRUE(verifies_when_signed_by_the_ca(folder_, "localhost"));
    EXPECT_FALSE(verifies_when_signed_by_the_ca(folder_, "example.com"));
    EXPECT_FALSE(verifies_when_signed_by_the_ca(folder_, "bank.vn"));
    EXPECT_LE(days_left(files.value().ca_cert), 731);
    EXPECT_LE(days_left(files.value().server_cert), days_left(files.value().ca_cert));

    for (const std::string& key : {folder_ + "/ca.key", files.value().server_key}) {
        struct stat info {};
        ASSERT_EQ(stat(key.c_str(), &info), 0) << key;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << key;
    }
}

// Windows clients under Wine refuse an ECDSA signature whose r or s is shorter than 32 bytes
// (about one in 128): every signature the sandbox makes has both at full length. Three hundred
// CAs and server certificates: with shorter ones allowed, some would be.
TEST_F(CertificatesTest, EverySignatureHasRAndSAtFullLength) {
    for (int i = 0; i < 300; ++i) {
        const std::string folder = state_.file("tls" + std::to_string(i));
        const auto files = ensure_certificates(folder);
        ASSERT_TRUE(files.ok()) << files.error();
        for (const std::string& cert : {files.value().ca_cert, files.value().server_cert})
            ASSERT_EQ(signature_sizes(cert), std::make_pair(32, 32)) << cert;
    }
}

TEST_F(CertificatesTest, LaterStartsKeepThemAndALostServerKeyIsMadeAnewUnderTheSameCa) {
    const auto first = ensure_certificates(folder_);
    ASSERT_TRUE(first.ok());
    const std::string ca = bytes_of(first.value().ca_cert);
    const std::string server = bytes_of(first.value().server_cert);

    const auto second = ensure_certificates(folder_);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(bytes_of(second.value().ca_cert), ca);
    EXPECT_EQ(bytes_of(second.value().server_cert), server);

    ASSERT_EQ(unlink(first.value().server_key.c_str()), 0);
    const auto third = ensure_certificates(folder_);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(bytes_of(third.value().ca_cert), ca);
    EXPECT_NE(bytes_of(third.value().server_cert), server);
    EXPECT_TRUE(verifies(third.value(), "127.0.0.1", nullptr));
}

// Listening on a name of the network (--host): the certificates serve it as well; the CA is
// made anew for another name, and kept while the name stays.
TEST_F(CertificatesTest, TheHostListenedOnIsServedAndAnotherHostGetsItsOwnCa) {
    const auto first = ensure_certificates(folder_, "snip.lan");
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_TRUE(verifies(first.value(), nullptr, "snip.lan"));
    EXPECT_TRUE(verifies(first.value(), "127.0.0.1", nullptr));
    const std::string ca = bytes_of(first.value().ca_cert);
    ASSERT_TRUE(ensure_certificates(folder_, "snip.lan").ok());
    EXPECT_EQ(bytes_of(first.value().ca_cert), ca);

    const auto other = ensure_certificates(folder_, "10.1.2.3");
    ASSERT_TRUE(other.ok()) << other.error();
    EXPECT_NE(bytes_of(other.value().ca_cert), ca);
    EXPECT_TRUE(verifies(other.value(), "10.1.2.3", nullptr));
    EXPECT_FALSE(verifies(other.value(), nullptr, "snip.lan"));
    EXPECT_FALSE(verifies_when_signed_by_the_ca(folder_, "snip.lan"));

    // Every address of the machine names no certificate name of its own.
    const auto every = ensure_certificates(folder_, "0.0.0.0");
    ASSERT_TRUE(every.ok()) << every.error();
    EXPECT_TRUE(verifies(every.value(), nullptr, "localhost"));
    EXPECT_FALSE(verifies(every.value(), "0.0.0.0", nullptr));
}

// A CA of an older kind, without name constraints, is replaced (and its server certificate).
TEST_F(CertificatesTest, AnUnconstrainedCaIsReplaced) {
    ASSERT_EQ(make_private_folder(folder_).ok(), true);
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* ca = X509_new();
    X509_set_version(ca, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(ca), 1);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(ca), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("old CA"), -1, -1, 0);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    X509_gmtime_adj(X509_getm_notBefore(ca), -60);
    X509_gmtime_adj(X509_getm_notAfter(ca), 3650L * 24 * 3600);
    X509_set_pubkey(ca, key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, ca, ca, nullptr, nullptr, 0);
    X509_EXTENSION* basic =
        X509V3_EXT_nconf_nid(nullptr, &context, NID_basic_constraints, "critical,CA:TRUE");
    X509_add_ext(ca, basic, -1);
    X509_EXTENSION_free(basic);
    X509_sign(ca, key, EVP_sha256());
    BIO* ca_out = BIO_new_file((folder_ + "/ca.pem").c_str(), "w");
    PEM_write_bio_X509(ca_out, ca);
    BIO_free(ca_out);
    BIO* key_out = BIO_new_file((folder_ + "/ca.key").c_str(), "w");
    PEM_write_bio_PrivateKey(key_out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(key_out);
    X509_free(ca);
    EVP_PKEY_free(key);
    const std::string old = bytes_of(folder_ + "/ca.pem");

    const auto files = ensure_certificates(folder_);
    ASSERT_TRUE(files.ok()) << files.error();
    EXPECT_NE(bytes_of(files.value().ca_cert), old);
    EXPECT_TRUE(verifies(files.value(), "127.0.0.1", nullptr));
    EXPECT_FALSE(verifies_when_signed_by_the_ca(folder_, "example.com"));
}

}  // namespace
}  // namespace sandbox
