/*
 * Builds and signs X.509 certificates and turns them and their keys into PEM text and back, with
 * null or an empty optional standing for failure. make_certificate fills a fresh certificate in a
 * set order, since later steps read what earlier ones wrote: subject, issuer, dates and public
 * key, then the extensions, and the signature last because it covers them all. It signs again
 * while full_length_signature turns the result down, up to a limit. The PEM functions share two
 * templates that run OpenSSL's writer or reader over a memory BIO.
 */
#include "ca/certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <climits>

namespace test_ca {
namespace {

// One deleter for three types: unique_ptr picks the overload by its pointer and does not call it
// for null.
struct FreeMore {
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Bio = std::unique_ptr<BIO, FreeMore>;

bool set_random_serial(X509* cert) {
    std::unique_ptr<BIGNUM, FreeMore> serial(BN_new());
    // 127 random bits leave the top bit of the sixteenth byte clear, so the DER form stays
    // positive without a leading zero byte.
    return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
           BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // Values such as "hash" or "keyid" are worked out from the two certificates in this context,
    // so the public key must be set already.
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, FreeMore> extension(
        X509V3_EXT_nconf_nid(nullptr, &context, nid, value.c_str()));
    // X509_add_ext stores a copy, so the local extension is still freed here.
    return extension && X509_add_ext(cert, extension.get(), -1) == 1;
}

// The PEM text that `write` puts into a memory buffer.
template <typename Write>
std::optional<std::string> pem_text(Write write) {
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1)
        return std::nullopt;
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    // Copied while the BIO lives, since it owns the bytes.
    return std::string(data, static_cast<std::size_t>(size));
}

template <typename Owner, typename Read>
Owner read_pem(const std::string& pem, Read read) {
    // BIO_new_mem_buf takes an int length and reads a negative one as a request to use strlen.
    if (pem.size() > INT_MAX)
        return nullptr;
    Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return Owner(bio ? read(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace

Key new_key() {
    return Key(EVP_EC_gen("P-256"));
}

// Wine 8's check of a certificate chain now and then finds a valid signature invalid, at about
// the rate (one in 128) of signatures with a shorter r or s; those are not made.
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
    // BN_num_bytes leaves out leading zero bytes: an r whose top byte is 0 counts as 31 and fails.
    const bool full = BN_num_bytes(r) == 32 && BN_num_bytes(s) == 32;
    ECDSA_SIG_free(parsed);
    return full;
}

Certificate make_certificate(const CertificateRequest& request) {
    Certificate cert(X509_new());
    // Version 2 means X.509 v3, as the field counts from zero; extensions need it.
    if (!cert || !request.key || X509_set_version(cert.get(), 2) != 1 ||
        !set_random_serial(cert.get()))
        return nullptr;
    // Filled in place, and before the issuer name is set: a self-signed certificate copies its
    // issuer from here.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8,
            reinterpret_cast<const unsigned char*>(request.common_name.c_str()), -1, -1, 0) != 1)
        return nullptr;
    X509* issuer = request.issuer;
    X509* signer = issuer ? issuer : cert.get();
    EVP_PKEY* signing_key = request.issuer_key ? request.issuer_key : request.key;
    if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
        !X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60) ||
        !X509_gmtime_adj(X509_getm_notAfter(cert.get()), request.valid_seconds) ||
        X509_set_pubkey(cert.get(), request.key) != 1)
        return nullptr;
    // With 30 days asked for and 10 left on the issuer, the certificate ends together with the
    // issuer.
    if (issuer &&
        ASN1_TIME_compare(X509_get0_notAfter(cert.get()), X509_get0_notAfter(issuer)) > 0 &&
        X509_set1_notAfter(cert.get(), X509_get0_notAfter(issuer)) != 1)
        return nullptr;
    for (const auto& [nid, value] : request.extensions)
        if (!add_extension(cert.get(), signer, nid, value))
            return nullptr;
    // ECDSA draws a new signature each time: one whose r and s are full length comes at once
    // (a hundred tries keep a key of another kind from looping).
    int tries = 0;
    do {
        if (X509_sign(cert.get(), signing_key, EVP_sha256()) <= 0)
            return nullptr;
    } while (!full_length_signature(cert.get()) && ++tries < 100);
    return cert;
}

std::optional<std::string> pem_of(X509* cert) {
    return pem_text([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::optional<std::string> pem_of(EVP_PKEY* key) {
    return pem_text([key](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    });
}

Certificate certificate_from_pem(const std::string& pem) {
    return read_pem<Certificate>(pem, PEM_read_bio_X509);
}

Key key_from_pem(const std::string& pem) {
    return read_pem<Key>(pem, PEM_read_bio_PrivateKey);
}

}  // namespace test_ca
