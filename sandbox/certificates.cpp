#include "certificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "state_folder.h"

namespace sandbox {
namespace {

constexpr long CA_DAYS = 3650;
constexpr long SERVER_DAYS = 365;
constexpr long RENEW_WITHIN_DAYS = 30;
constexpr long DAY_SECONDS = 24 * 60 * 60;

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Cert = std::unique_ptr<X509, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Bio = std::unique_ptr<BIO, Free>;

Key new_key() {
    return Key(EVP_EC_gen("P-256"));
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_nconf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

bool set_random_serial(X509* cert) {
    std::unique_ptr<BIGNUM, Free> serial(BN_new());
    return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

// A certificate for `subject_key`, signed by `issuer_key` (itself when `issuer` is null).
Cert make_certificate(const char* common_name,
                      EVP_PKEY* subject_key,
                      X509* issuer,
                      EVP_PKEY* issuer_key,
                      long days,
                      const std::vector<std::pair<int, const char*>>& extensions) {
    Cert cert(X509_new());
    if (!cert || X509_set_version(cert.get(), 2) != 1 || !set_random_serial(cert.get()))
        return nullptr;
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                                   0) != 1)
        return nullptr;
    X509* signer = issuer ? issuer : cert.get();
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * DAY_SECONDS) ||
        X509_set_pubkey(cert.get(), subject_key) != 1)
        return nullptr;
    for (const auto& [nid, value] : extensions)
        if (!add_extension(cert.get(), signer, nid, value))
            return nullptr;
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

// The PEM text that `write` puts into a memory buffer.
template <typename Write>
Result<std::string> pem_text(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return Failure{"cannot write a certificate or key"};
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string> certificate_pem(X509* cert) {
    return pem_text([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

Result<std::string> key_pem(EVP_PKEY* key) {
    return pem_text([key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

// What `read` makes of the PEM file, or nothing when the file is missing or unreadable.
template <typename Owner, typename Read>
Owner read_pem(const std::string& path, Read read) {
    const Result<std::string> pem = read_file(path, 1u << 20);
    if (!pem.ok())
        return nullptr;
    Bio bio(BIO_new_mem_buf(pem.value().data(), static_cast<int>(pem.value().size())));
    return Owner(bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

Cert read_certificate(const std::string& path) {
    return read_pem<Cert>(path, PEM_read_bio_X509);
}

Key read_key(const std::string& path) {
    return read_pem<Key>(path, PEM_read_bio_PrivateKey);
}

Status save(const std::string& path, Result<std::string> pem) {
    if (!pem.ok())
        return Failure{pem.error()};
    return write_private_file(path, pem.value());
}

// Still usable for a while, signed by the CA, and for the key beside it.
bool server_certificate_holds(X509* cert, EVP_PKEY* key, X509* ca) {
    if (!cert || !key)
        return false;
    std::time_t soon = std::time(nullptr) + RENEW_WITHIN_DAYS * DAY_SECONDS;
    return X509_cmp_time(X509_get0_notAfter(cert), &soon) > 0 &&
           X509_verify(cert, X509_get0_pubkey(ca)) == 1 && X509_check_private_key(cert, key) == 1;
}

}  // namespace

Result<TlsFiles> ensure_certificates(const std::string& folder) {
    const Status made = make_private_folder(folder);
    if (!made.ok())
        return Failure{made.error()};
    TlsFiles files{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string ca_key_file = folder + "/ca.key";

    Cert ca = read_certificate(files.ca_cert);
    Key ca_key = read_key(ca_key_file);
    if (!ca || !ca_key || X509_check_private_key(ca.get(), ca_key.get()) != 1) {
        ca_key = new_key();
        if (!ca_key)
            return Failure{"cannot make the CA's key"};
        ca = make_certificate("snip_sandbox local CA", ca_key.get(), nullptr, ca_key.get(), CA_DAYS,
                              {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                               {NID_key_usage, "critical,keyCertSign,cRLSign"},
                               {NID_subject_key_identifier, "hash"}});
        if (!ca)
            return Failure{"cannot make the CA's certificate"};
        for (const Status& saved : {save(ca_key_file, key_pem(ca_key.get())),
                                    save(files.ca_cert, certificate_pem(ca.get()))})
            if (!saved.ok())
                return Failure{saved.error()};
    }

    const Cert server = read_certificate(files.server_cert);
    const Key server_key = read_key(files.server_key);
    if (server_certificate_holds(server.get(), server_key.get(), ca.get()))
        return files;

    const Key key = new_key();
    if (!key)
        return Failure{"cannot make the server's key"};
    const Cert cert =
        make_certificate("127.0.0.1", key.get(), ca.get(), ca_key.get(), SERVER_DAYS,
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, "keyid:always"}});
    if (!cert)
        return Failure{"cannot make the server's certificate"};
    for (const Status& saved : {save(files.server_key, key_pem(key.get())),
                                save(files.server_cert, certificate_pem(cert.get()))})
        if (!saved.ok())
            return Failure{saved.error()};
    return files;
}

}  // namespace sandbox
