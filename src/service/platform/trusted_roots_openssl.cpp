// OpenSSL: the system's roots come from its own certificate folder; the extra roots are added to
// every TLS context libcurl creates, beside them.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <vector>

#include "service/platform/trusted_roots.h"

namespace snip::service {
namespace {

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
    const auto& certs = *static_cast<const std::vector<X509*>*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for (X509* cert : certs)
        X509_STORE_add_cert(store, cert);  // a duplicate is harmless
    ERR_clear_error();
    return CURLE_OK;
}

}  // namespace

struct TrustedRoots::Impl {
    std::vector<X509*> certs;
    ~Impl() {
        for (X509* cert : certs)
            X509_free(cert);
    }
};

TrustedRoots::TrustedRoots(const std::string& extra_pem) : impl_(std::make_unique<Impl>()) {
    if (extra_pem.empty())
        return;
    BIO* bio = BIO_new_mem_buf(extra_pem.data(), static_cast<int>(extra_pem.size()));
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
        impl_->certs.push_back(cert);
    BIO_free(bio);
    ERR_clear_error();  // the loop ends on a "no start line" error
    extra_ok_ = !impl_->certs.empty();
}

TrustedRoots::~TrustedRoots() = default;

std::string TrustedRoots::apply(CURL* easy) const {
    if (impl_->certs.empty())
        return {};
    if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_roots) != CURLE_OK ||
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &impl_->certs) != CURLE_OK)
        return "the extra trusted root";
    return {};
}

}  // namespace snip::service
