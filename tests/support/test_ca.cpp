#include "support/test_ca.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <optional>
#include <stdexcept>

#include "ca/certificates.h"
#include "support/environment.h"

namespace snip::test {
namespace {

// Two days: longer than any test run, and over soon should one be left behind.
constexpr long VALID_SECONDS = 2L * 24 * 60 * 60;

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

template <typename Owner>
Owner made(Owner owner, const char* what) {
    if (!owner)
        fail(what);
    return owner;
}

void write(const std::optional<std::string>& pem, const std::string& path) {
    if (!pem)
        fail(path);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << *pem;
    file.close();
    if (!file)
        fail("cannot write " + path);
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

    const test_ca::Key ca_key = made(test_ca::new_key(), "the CA's key");
    const test_ca::Certificate ca =
        made(test_ca::make_certificate({"snip test CA",
                                        ca_key.get(),
                                        nullptr,
                                        nullptr,
                                        VALID_SECONDS,
                                        {{NID_basic_constraints, "critical,CA:TRUE"},
                                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                         {NID_subject_key_identifier, "hash"}}}),
             "the CA's certificate");
    // curl on Schannel (Windows) checks the host only against the certificate's DNS names, an
    // address too, so 127.0.0.1 is listed once more as a DNS name; OpenSSL checks an address
    // against the IP entries alone.
    const test_ca::Key server_key = made(test_ca::new_key(), "the server's key");
    const test_ca::Certificate server =
        made(test_ca::make_certificate(
                 {"127.0.0.1",
                  server_key.get(),
                  ca.get(),
                  ca_key.get(),
                  VALID_SECONDS,
                  {{NID_basic_constraints, "critical,CA:FALSE"},
                   {NID_key_usage, "critical,digitalSignature,keyEncipherment"},
                   {NID_ext_key_usage, "serverAuth"},
                   {NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1"},
                   {NID_subject_key_identifier, "hash"},
                   {NID_authority_key_identifier, "keyid:always"}}}),
             "the server's certificate");
    write(test_ca::pem_of(ca.get()), c.ca_file);
    write(test_ca::pem_of(server.get()), c.cert_file);
    write(test_ca::pem_of(server_key.get()), c.key_file);
    return c;
}

}  // namespace snip::test
