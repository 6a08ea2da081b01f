// The sandbox's CA and server certificate: made once, valid for 127.0.0.1 and localhost under
// that CA, private keys readable by the owner only, and a lost server key made anew under the
// same CA.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string bytes_of(const std::string& path) {
    const auto bytes = read_file(path, 1 << 20);
    return bytes.ok() ? bytes.value() : std::string();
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

    for (const std::string& key : {folder_ + "/ca.key", files.value().server_key}) {
        struct stat info {};
        ASSERT_EQ(stat(key.c_str(), &info), 0) << key;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << key;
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

}  // namespace
}  // namespace sandbox
