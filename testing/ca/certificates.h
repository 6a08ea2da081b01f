// Certificates for HTTPS services on this machine, made with OpenSSL alone: P-256 keys and
// certificates signed with SHA-256, PEM in and out. The tests' throw-away CA and the sandbox's
// own CA are both made here, so what a Windows client under Wine needs of them is done once.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_ca {

struct Free {
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
using Certificate = std::unique_ptr<X509, Free>;
using Key = std::unique_ptr<EVP_PKEY, Free>;

// A new P-256 key; null when OpenSSL can't make one.
Key new_key();

struct CertificateRequest {
    std::string common_name;
    EVP_PKEY* key = nullptr;         // whose public half the certificate carries
    X509* issuer = nullptr;          // null: self-signed
    EVP_PKEY* issuer_key = nullptr;  // signs it: the issuer's key, or `key` itself when null
    long valid_seconds = 0;          // from now, and never beyond the issuer's end
    // Each extension by its NID and its value in OpenSSL's configuration syntax.
    std::vector<std::pair<int, std::string>> extensions;
};

// A certificate valid from an hour ago (a clock a little behind elsewhere still accepts it),
// with a random 127-bit serial number, whose ECDSA signature has r and s at full length; null on
// failure, with OpenSSL's error queue saying why.
Certificate make_certificate(const CertificateRequest& request);

// Whether r and s of the certificate's ECDSA signature each fill all 32 bytes of P-256.
bool full_length_signature(const X509* cert);

// PEM text; the private key unencrypted. Nothing when OpenSSL can't write it.
std::optional<std::string> pem_of(X509* cert);
std::optional<std::string> pem_of(EVP_PKEY* key);
// What the PEM text holds; null when it holds no certificate or key.
Certificate certificate_from_pem(const std::string& pem);
Key key_from_pem(const std::string& pem);

}  // namespace test_ca
