#include "support/test_ca.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace snip::test {
namespace {

void run(const std::string& command) {
    const std::string full = command + " 2>&1";
    std::FILE* pipe = popen(full.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run: " + command);
    std::string output;
    std::array<char, 512> chunk{};
    while (std::fgets(chunk.data(), chunk.size(), pipe))
        output += chunk.data();
    const int status = pclose(pipe);
    if (status != 0)
        throw std::runtime_error("failed: " + command + "\n" + output);
}

}  // namespace

TestCertificates make_test_certificates() {
    char pattern[] = "/tmp/snip_test_ca_XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder)
        throw std::runtime_error("mkdtemp failed");
    TestCertificates c;
    c.folder = folder;
    c.ca_file = c.folder + "/ca.pem";
    c.cert_file = c.folder + "/server.pem";
    c.key_file = c.folder + "/server.key";
    const std::string ca_key = c.folder + "/ca.key";
    const std::string csr = c.folder + "/server.csr";
    const std::string ext = c.folder + "/server.ext";
    std::ofstream(ext) << "basicConstraints=critical,CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n"
                          "subjectAltName=IP:127.0.0.1,DNS:localhost\n";

    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=snip test CA' -addext 'basicConstraints=critical,CA:TRUE'"
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'"
        " -keyout " +
        ca_key + " -out " + c.ca_file);
    run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj '/CN=127.0.0.1' -keyout " +
        c.key_file + " -out " + csr);
    run("openssl x509 -req -in " + csr + " -CA " + c.ca_file + " -CAkey " + ca_key +
        " -CAcreateserial -days 2 -extfile " + ext + " -out " + c.cert_file);
    return c;
}

}  // namespace snip::test
