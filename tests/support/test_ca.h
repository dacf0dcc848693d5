// Certificate authorities made for one test with the openssl command line,
// and server certificates they sign for 127.0.0.1 and localhost, so that a
// test can make a real TLS handshake succeed or fail on trust alone.
#pragma once

#include <string>

namespace testing_support {

struct KeyPair {
  std::string cert;  // PEM file
  std::string key;   // PEM file, unencrypted
};

// A CA certificate and key as DIR/NAME.pem and DIR/NAME.key. Throws when
// openssl fails.
KeyPair makeTestCa(const std::string& dir, const std::string& name);

// A server certificate signed by ca, valid for IP 127.0.0.1 and DNS localhost,
// as DIR/NAME.pem and DIR/NAME.key.
KeyPair makeServerCert(const KeyPair& ca, const std::string& dir, const std::string& name);

// A folder holding cert under its OpenSSL hash name, as SSL_CERT_DIR wants.
std::string makeCertDir(const std::string& cert, const std::string& dir);

}  // namespace testing_support
