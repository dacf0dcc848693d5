// The CAs and certificates are made by the openssl command line in the
// test's own folder: nothing of the machine's trust store changes, and the
// test alone decides what a run is given to trust.
#include "test_ca.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "workspace.h"

namespace testing_support {

namespace {

// Elliptic-curve keys: made in milliseconds, unlike RSA ones.
const char kNewKey[] = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

void openssl(const std::string& args) {
  // The shell splits this line and nothing is quoted, so folders and names must hold no spaces or
  // shell characters. Output is dropped; the exception carries the command instead.
  std::string cmd = "openssl " + args + " >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

}  // namespace

KeyPair makeTestCa(const std::string& dir, const std::string& name) {
  KeyPair ca{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  // openssl does not create dir, which must exist. Without CA:TRUE and keyCertSign, verifiers
  // would not accept this certificate as an issuer.
  openssl("req -x509 " + std::string(kNewKey) + " -days 2 -subj /CN=" + name + " -keyout " +
          ca.key + " -out " + ca.cert +
          " -addext basicConstraints=critical,CA:TRUE"
          " -addext keyUsage=critical,keyCertSign,cRLSign");
  return ca;
}

KeyPair makeServerCert(const KeyPair& ca, const std::string& dir, const std::string& name) {
  KeyPair server{dir + "/" + name + ".pem", dir + "/" + name + ".key"};
  const std::string request = dir + "/" + name + ".csr";
  const std::string extensions = dir + "/" + name + ".ext";
  // Signing reads the extensions from this file, so it is written first. Clients match the host
  // against subjectAltName: another host name fails even when the CA is trusted.
  writeFile(extensions,
            "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
            "basicConstraints=CA:FALSE\n"
            "extendedKeyUsage=serverAuth\n");
  openssl("req -new " + std::string(kNewKey) + " -subj /CN=" + name + " -keyout " + server.key +
          " -out " + request);
  openssl("x509 -req -days 2 -in " + request + " -CA " + ca.cert + " -CAkey " + ca.key +
          " -CAcreateserial -extfile " + extensions + " -out " + server.cert);
  return server;
}

std::string makeCertDir(const std::string& cert, const std::string& dir) {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(cert, dir + "/" + std::filesystem::path(cert).filename().string());
  // Links the copy under its subject hash, so the copy has to be in place before.
  openssl("rehash " + dir);
  return dir;
}

}  // namespace testing_support
