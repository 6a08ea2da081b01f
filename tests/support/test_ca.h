// A throw-away certificate authority and a server certificate for 127.0.0.1, made with OpenSSL's
// library in a fresh temporary folder.
#pragma once

#include <string>

namespace snip::test {

struct TestCertificates {
    std::string folder;
    std::string ca_file;    // PEM of the CA's certificate: the one extra trusted root
    std::string cert_file;  // server certificate for 127.0.0.1 and localhost, signed by the CA
    std::string key_file;   // the server's private key
};

// Makes a new set, or throws std::runtime_error with OpenSSL's error.
TestCertificates make_test_certificates();

}  // namespace snip::test
