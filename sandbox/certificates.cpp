#include "certificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <utility>
#include <vector>

#include "state_folder.h"

namespace sandbox {
namespace {

// The CA lives two years and is made anew a month before its end (with a new server
// certificate: development builds read the CA's file at every start); a server certificate
// lives a year, never beyond its CA.
constexpr long CA_DAYS = 730;
constexpr long SERVER_DAYS = 365;
constexpr long RENEW_WITHIN_DAYS = 30;
constexpr long DAY_SECONDS = 24 * 60 * 60;

struct Free {
    void operator()(X509* x) const { X509_free(x); }
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
    void operator()(BIO* b) const { BIO_free(b); }
    void operator()(X509_EXTENSION* e) const { X509_EXTENSION_free(e); }
    void operator()(BIGNUM* n) const { BN_free(n); }
    void operator()(X509_STORE* s) const { X509_STORE_free(s); }
    void operator()(X509_STORE_CTX* c) const { X509_STORE_CTX_free(c); }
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

// A certificate for `subject_key`, signed by `issuer_key` (itself when `issuer` is null), valid
// for `days` but never beyond its issuer.
Cert make_certificate(const char* common_name,
                      EVP_PKEY* subject_key,
                      X509* issuer,
                      EVP_PKEY* issuer_key,
                      long days,
                      const std::vector<std::pair<int, std::string>>& extensions) {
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
    if (issuer &&
        ASN1_TIME_compare(X509_get0_notAfter(cert.get()), X509_get0_notAfter(issuer)) > 0 &&
        X509_set1_notAfter(cert.get(), X509_get0_notAfter(issuer)) != 1)
        return nullptr;
    for (const auto& [nid, value] : extensions)
        if (!add_extension(cert.get(), signer, nid, value.c_str()))
            return nullptr;
    // ECDSA draws a new signature each time: one whose r and s are full length comes at once
    // (a hundred tries keep a key of another kind from looping).
    int tries = 0;
    do {
        if (X509_sign(cert.get(), issuer_key, EVP_sha256()) <= 0)
            return nullptr;
    } while (!full_length_signature(cert.get()) && ++tries < 100);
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

bool ends_soon(X509* cert) {
    std::time_t soon = std::time(nullptr) + RENEW_WITHIN_DAYS * DAY_SECONDS;
    return X509_cmp_time(X509_get0_notAfter(cert), &soon) <= 0;
}

bool is_ip_address(const std::string& name) {
    unsigned char address[16];
    return inet_pton(AF_INET, name.c_str(), address) == 1 ||
           inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// The names that clients reach the sandbox by: the loopback addresses and localhost, and the
// address or name it listens on (not an address that stands for all of a machine's own).
std::vector<std::string> served_names(const std::string& host) {
    std::vector<std::string> names = {"127.0.0.1", "::1", "localhost"};
    const bool every_address = host.empty() || host == "0.0.0.0" || host == "::";
    bool known = false;
    for (const std::string& name : names)
        known = known || name == host;
    if (!every_address && !known)
        names.push_back(host);
    return names;
}

// The server certificate's subjectAltName: every served name.
std::string alt_names(const std::vector<std::string>& names) {
    std::string value;
    for (const std::string& name : names)
        value +=
            (value.empty() ? "" : ",") + std::string(is_ip_address(name) ? "IP:" : "DNS:") + name;
    return value;
}

// The CA's name constraints: it signs for the served names and nothing else, so a client that
// trusts it trusts no other site because of it.
std::string permitted_names(const std::vector<std::string>& names) {
    std::string value = "critical";
    for (const std::string& name : names) {
        value += ",permitted;";
        if (!is_ip_address(name))
            value += "DNS:" + name;
        else if (name.find(':') == std::string::npos)
            value += "IP:" + name + "/255.255.255.255";
        else
            value += "IP:" + name + "/ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    }
    return value;
}

// Whether a client that trusts only `ca` accepts `cert` as the server of every served name: the
// chain verifies (the signature, validity and name constraints), for each name.
bool serves_every_name(X509* cert, X509* ca, const std::vector<std::string>& names) {
    std::unique_ptr<X509_STORE, Free> store(X509_STORE_new());
    if (!store || X509_STORE_add_cert(store.get(), ca) != 1 || names.empty())
        return false;
    for (const std::string& name : names) {
        std::unique_ptr<X509_STORE_CTX, Free> context(X509_STORE_CTX_new());
        if (!context || X509_STORE_CTX_init(context.get(), store.get(), cert, nullptr) != 1)
            return false;
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
        X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
        const int named = is_ip_address(name)
                              ? X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str())
                              : X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
        if (named != 1 || X509_verify_cert(context.get()) != 1)
            return false;
    }
    return true;
}

// Still usable for a while, signed by the CA, for the key beside it and for every served name.
bool server_certificate_holds(X509* cert,
                              EVP_PKEY* key,
                              X509* ca,
                              const std::vector<std::string>& names) {
    return cert && key && !ends_soon(cert) && X509_check_private_key(cert, key) == 1 &&
           serves_every_name(cert, ca, names);
}

// A CA of today's kind: constrained to names, and not about to end.
bool ca_holds(X509* ca, EVP_PKEY* key) {
    return ca && key && X509_check_private_key(ca, key) == 1 && !ends_soon(ca) &&
           X509_get_ext_by_NID(ca, NID_name_constraints, -1) >= 0;
}

}  // namespace

Result<TlsFiles> ensure_certificates(const std::string& folder, const std::string& host) {
    const Status made = make_private_folder(folder);
    if (!made.ok())
        return Failure{made.error()};
    TlsFiles files{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string ca_key_file = folder + "/ca.key";
    const std::vector<std::string> names = served_names(host);

    Cert ca = read_certificate(files.ca_cert);
    Key ca_key = read_key(ca_key_file);
    {
        const Cert server = read_certificate(files.server_cert);
        const Key server_key = read_key(files.server_key);
        if (ca_holds(ca.get(), ca_key.get()) &&
            server_certificate_holds(server.get(), server_key.get(), ca.get(), names))
            return files;
    }

    // A new server certificate under the CA; and a new CA first when the one there is missing,
    // old, of the unconstrained kind, or constrained to other names (another --host).
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt > 0 || !ca_holds(ca.get(), ca_key.get())) {
            ca_key = new_key();
            if (!ca_key)
                return Failure{"cannot make the CA's key"};
            ca = make_certificate("snip_sandbox local CA", ca_key.get(), nullptr, ca_key.get(),
                                  CA_DAYS,
                                  {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                   {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                   {NID_name_constraints, permitted_names(names)},
                                   {NID_subject_key_identifier, "hash"}});
            if (!ca)
                return Failure{"cannot make the CA's certificate"};
            for (const Status& saved : {save(ca_key_file, key_pem(ca_key.get())),
                                        save(files.ca_cert, certificate_pem(ca.get()))})
                if (!saved.ok())
                    return Failure{saved.error()};
        }
        const Key key = new_key();
        if (!key)
            return Failure{"cannot make the server's key"};
        const Cert cert =
            make_certificate("localhost", key.get(), ca.get(), ca_key.get(), SERVER_DAYS,
                             {{NID_basic_constraints, "critical,CA:FALSE"},
                              {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                              {NID_ext_key_usage, "serverAuth"},
                              {NID_subject_alt_name, alt_names(names)},
                              {NID_subject_key_identifier, "hash"},
                              {NID_authority_key_identifier, "keyid:always"}});
        if (!cert)
            return Failure{"cannot make the server's certificate"};
        if (!serves_every_name(cert.get(), ca.get(), names))
            continue;  // the CA's names are not these: a new CA
        for (const Status& saved : {save(files.server_key, key_pem(key.get())),
                                    save(files.server_cert, certificate_pem(cert.get()))})
            if (!saved.ok())
                return Failure{saved.error()};
        return files;
    }
    return Failure{"cannot make a server certificate that verifies under the CA"};
}

}  // namespace sandbox
