#include "support/test_ca.h"

#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "support/environment.h"

namespace snip::test {
namespace {

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Certificate = std::unique_ptr<X509, Free>;

[[noreturn]] void fail(const std::string& what) {
    std::string message = "test certificates: " + what;
    char text[256];
    while (const unsigned long error = ERR_get_error()) {
        ERR_error_string_n(error, text, sizeof text);
        message += "\n  ";
        message += text;
    }
    throw std::runtime_error(message);
}

void check(bool ok, const char* what) {
    if (!ok)
        fail(what);
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key");
    return key;
}

// Whether r and s of the certificate's ECDSA signature each fill all 32 bytes of P-256. Wine 8's
// check of a certificate chain now and then finds a valid signature invalid, at about the rate
// (one in 128) of signatures with a shorter r or s; those are not made.
bool full_length_signature(const X509* cert) {
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert);
    if (!signature)
        return false;
    const unsigned char* der = ASN1_STRING_get0_data(signature);
    ECDSA_SIG* parsed = d2i_ECDSA_SIG(nullptr, &der, ASN1_STRING_length(signature));
    if (!parsed)
        return false;
    const BIGNUM* r = nullptr;
    const BIGNUM* s = nullptr;
    ECDSA_SIG_get0(parsed, &r, &s);
    const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(parsed);
    return full;
}

// Signed by `issuer` with `issuer_key`; a self-signed certificate names itself as the issuer.
Certificate new_certificate(const char* common_name,
                            EVP_PKEY* key,
                            X509* issuer,
                            EVP_PKEY* issuer_key,
                            const std::vector<std::pair<int, const char*>>& extensions) {
    Certificate cert(X509_new());
    check(cert != nullptr, "X509_new");
    check(X509_set_version(cert.get(), 2) == 1, "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial) == 1, "serial");
    serial[0] &= 0x7f;  // positive
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    check(number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())), "serial number");
    BN_free(number);
    // Valid from a minute ago, so that a clock read a little later elsewhere still accepts it.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60) &&
              X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 60 * 60),
          "validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                     0) == 1,
          "subject");
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");

    X509V3_CTX context;
    X509V3_set_ctx(&context, signer, cert.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : extensions) {
        std::unique_ptr<X509_EXTENSION, Free> extension(
            X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        check(extension && X509_add_ext(cert.get(), extension.get(), -1) == 1, value);
    }
    // ECDSA draws a new signature each time: one whose r and s are full length comes at once
    // (a hundred tries keep a key of another kind from looping).
    int tries = 0;
    do {
        check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "signature");
    } while (!full_length_signature(cert.get()) && ++tries < 100);
    return cert;
}

std::unique_ptr<BIO, Free> open_for_writing(const std::string& path) {
    std::unique_ptr<BIO, Free> file(BIO_new_file(path.c_str(), "wb"));
    check(file != nullptr, path.c_str());
    return file;
}

void write_certificate(X509* cert, const std::string& path) {
    check(PEM_write_bio_X509(open_for_writing(path).get(), cert) == 1, path.c_str());
}

void write_key(EVP_PKEY* key, const std::string& path) {
    check(PEM_write_bio_PrivateKey(open_for_writing(path).get(), key, nullptr, nullptr, 0, nullptr,
                                   nullptr) == 1,
          path.c_str());
}

// The machine's own temporary folder, whatever TMPDIR says: /tmp where there is one, else the
// system's (Windows).
std::filesystem::path certificates_parent() {
    std::error_code error;
    if (std::filesystem::is_directory("/tmp", error))
        return "/tmp";
    return std::filesystem::temp_directory_path();
}

}  // namespace

TestCertificates make_test_certificates() {
    TestCertificates c;
    // Not in TMPDIR: flow tests point that at a folder of their own and check that the program
    // leaves it empty. The test CA made before such a test starts must stay out of it.
    c.folder = make_temporary_folder("snip_test_ca_", certificates_parent()).string();
    c.ca_file = c.folder + "/ca.pem";
    c.cert_file = c.folder + "/server.pem";
    c.key_file = c.folder + "/server.key";

    const Key ca_key = new_key();
    const Certificate ca = new_certificate("snip test CA", ca_key.get(), nullptr, ca_key.get(),
                                           {{NID_basic_constraints, "critical,CA:TRUE"},
                                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                            {NID_subject_key_identifier, "hash"}});
    // curl on Schannel (Windows) checks the host only against the certificate's DNS names, an
    // address too, so 127.0.0.1 is listed once more as a DNS name; OpenSSL checks an address
    // against the IP entries alone.
    const Key server_key = new_key();
    const Certificate server =
        new_certificate("127.0.0.1", server_key.get(), ca.get(), ca_key.get(),
                        {{NID_basic_constraints, "critical,CA:FALSE"},
                         {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                         {NID_ext_key_usage, "serverAuth"},
                         {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1"},
                         {NID_subject_key_identifier, "hash"},
                         {NID_authority_key_identifier, "keyid:always"}});
    write_certificate(ca.get(), c.ca_file);
    write_certificate(server.get(), c.cert_file);
    write_key(server_key.get(), c.key_file);
    return c;
}

}  // namespace snip::test
