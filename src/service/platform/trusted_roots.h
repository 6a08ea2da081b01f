// The roots that TLS verification trusts: the system's own, and for a build made for a local
// service, extra root certificates from a PEM file. Each TLS library takes them its own way, so
// each has its own file: OpenSSL (Linux, _openssl) and Schannel (Windows, _windows).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <string>

namespace snip::service {

class TrustedRoots {
public:
    // The system's roots, and the certificates of `extra_pem` (PEM text, empty for none).
    explicit TrustedRoots(const std::string& extra_pem);
    ~TrustedRoots();
    TrustedRoots(const TrustedRoots&) = delete;
    TrustedRoots& operator=(const TrustedRoots&) = delete;

    // False when `extra_pem` was given but held no certificate.
    bool has_all_extra() const { return extra_ok_; }

    // Sets the easy handle's options for these roots. The handle must not outlive this object.
    // Returns the failed option's description, empty when all were set.
    std::string apply(CURL* easy) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool extra_ok_ = true;
};

}  // namespace snip::service
