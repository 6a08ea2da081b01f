#include "certificates.h"

#include <arpa/inet.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ca/certificates.h"
#include "state_folder.h"

namespace sandbox {
namespace {

using test_ca::Free;
using Cert = test_ca::Certificate;
using Key = test_ca::Key;

// The CA lives two years and is made anew a month before its end (with a new server
// certificate: development builds read the CA's file at every start); a server certificate
// lives a year, never beyond its CA.
constexpr long CA_DAYS = 730;
constexpr long SERVER_DAYS = 365;
constexpr long RENEW_WITHIN_DAYS = 30;
constexpr long DAY_SECONDS = 24 * 60 * 60;

// What the PEM file holds, or nothing when the file is missing or unreadable.
template <typename Owner, typename Parse>
Owner read_pem(const std::string& path, Parse parse) {
    const Result<std::string> pem = read_file(path, 1u << 20);
    return pem.ok() ? parse(pem.value()) : nullptr;
}

Cert read_certificate(const std::string& path) {
    return read_pem<Cert>(path, test_ca::certificate_from_pem);
}

Key read_key(const std::string& path) {
    return read_pem<Key>(path, test_ca::key_from_pem);
}

template <typename Object>
Status save(const std::string& path, Object* object) {
    const std::optional<std::string> pem = test_ca::pem_of(object);
    if (!pem)
        return Failure{"cannot write a certificate or key"};
    return write_private_file(path, *pem);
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
            ca_key = test_ca::new_key();
            if (!ca_key)
                return Failure{"cannot make the CA's key"};
            ca = test_ca::make_certificate({"snip_sandbox local CA",
                                            ca_key.get(),
                                            nullptr,
                                            nullptr,
                                            CA_DAYS * DAY_SECONDS,
                                            {{NID_basic_constraints, "critical,CA:TRUE,pathlen:0"},
                                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                             {NID_name_constraints, permitted_names(names)},
                                             {NID_subject_key_identifier, "hash"}}});
            if (!ca)
                return Failure{"cannot make the CA's certificate"};
            for (const Status& saved :
                 {save(ca_key_file, ca_key.get()), save(files.ca_cert, ca.get())})
                if (!saved.ok())
                    return Failure{saved.error()};
        }
        const Key key = test_ca::new_key();
        if (!key)
            return Failure{"cannot make the server's key"};
        const Cert cert = test_ca::make_certificate(
            {"localhost",
             key.get(),
             ca.get(),
             ca_key.get(),
             SERVER_DAYS * DAY_SECONDS,
             {{NID_basic_constraints, "critical,CA:FALSE"},
              {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
              {NID_ext_key_usage, "serverAuth"},
              {NID_subject_alt_name, alt_names(names)},
              {NID_subject_key_identifier, "hash"},
              {NID_authority_key_identifier, "keyid:always"}}});
        if (!cert)
            return Failure{"cannot make the server's certificate"};
        if (!serves_every_name(cert.get(), ca.get(), names))
            continue;  // the CA's names are not these: a new CA
        for (const Status& saved :
             {save(files.server_key, key.get()), save(files.server_cert, cert.get())})
            if (!saved.ok())
                return Failure{saved.error()};
        return files;
    }
    return Failure{"cannot make a server certificate that verifies under the CA"};
}

}  // namespace sandbox
