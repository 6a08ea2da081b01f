// Schannel: without extra roots, Windows verifies the service's certificate against its own
// certificate store, revocation checks included, and nothing is set here.
//
// curl hands Schannel a CA bundle as the only roots it trusts, so a build with extra roots gives
// it the extra certificates together with every root of the system's store ("ROOT"), read once:
// the system's roots stay trusted. A local root has no revocation service to ask, so revocation
// is then checked as far as it can be (a certificate known to be revoked is still refused).
#include "service/platform/trusted_roots.h"  // curl's header brings winsock2.h before windows.h

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>

namespace snip::service {
namespace {

const char BASE64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void append_pem(std::string& out, const BYTE* der, DWORD size) {
    out += "-----BEGIN CERTIFICATE-----\n";
    std::size_t column = 0;
    for (DWORD i = 0; i < size; i += 3) {
        const std::uint32_t a = der[i];
        const std::uint32_t b = i + 1 < size ? der[i + 1] : 0;
        const std::uint32_t c = i + 2 < size ? der[i + 2] : 0;
        const std::uint32_t triple = a << 16 | b << 8 | c;
        out += BASE64[triple >> 18 & 63];
        out += BASE64[triple >> 12 & 63];
        out += i + 1 < size ? BASE64[triple >> 6 & 63] : '=';
        out += i + 2 < size ? BASE64[triple & 63] : '=';
        if ((column += 4) == 64) {
            out += '\n';
            column = 0;
        }
    }
    if (column != 0)
        out += '\n';
    out += "-----END CERTIFICATE-----\n";
}

// Every certificate of the system's root store, as PEM.
std::string system_roots_pem() {
    std::string pem;
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store)
        return pem;
    PCCERT_CONTEXT cert = nullptr;
    while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr)
        append_pem(pem, cert->pbCertEncoded, cert->cbCertEncoded);
    CertCloseStore(store, 0);
    return pem;
}

}  // namespace

struct TrustedRoots::Impl {
    std::string bundle;  // empty: the system's store, as Schannel uses it by itself
};

TrustedRoots::TrustedRoots(const std::string& extra_pem) : impl_(std::make_unique<Impl>()) {
    if (extra_pem.empty())
        return;
    if (extra_pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
        extra_ok_ = false;
        return;
    }
    impl_->bundle = extra_pem;
    if (impl_->bundle.back() != '\n')
        impl_->bundle += '\n';
    impl_->bundle += system_roots_pem();
}

TrustedRoots::~TrustedRoots() = default;

std::string TrustedRoots::apply(CURL* easy) const {
    if (impl_->bundle.empty())
        return {};
    curl_blob blob{const_cast<char*>(impl_->bundle.data()), impl_->bundle.size(),
                   CURL_BLOB_NOCOPY};
    if (curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob) != CURLE_OK)
        return "the extra trusted root";
    if (curl_easy_setopt(easy, CURLOPT_SSL_OPTIONS,
                         static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT)) != CURLE_OK)
        return "revocation checks for the extra trusted root";
    return {};
}

}  // namespace snip::service
