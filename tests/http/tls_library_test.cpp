// ferry runs only with a libcurl that uses OpenSSL of the major version it
// was built against: any other TLS library, another version, a libcurl
// built with several of them choosing another, or none at all is refused
// with a message that names what was found.
#include "http/tls_library.h"

#include <gtest/gtest.h>

namespace {

struct Case {
  std::string tls;  // libcurl's name of its TLS library
  std::string error;
};

TEST(TlsLibrary, OnlyOpenSslOfTheLinkedMajorVersion) {
  const Case cases[] = {
      {"OpenSSL/3.0.11", ""},
      {"OpenSSL/3.2.0-beta1", ""},
      {"OpenSSL/1.1.1w",
       "ferry needs libcurl built with OpenSSL 3, but the libcurl it runs "
       "with uses OpenSSL/1.1.1w"},
      {"OpenSSL/30.0.0",
       "ferry needs libcurl built with OpenSSL 3, but the libcurl it runs "
       "with uses OpenSSL/30.0.0"},
      {"GnuTLS/3.7.9",
       "ferry needs libcurl built with OpenSSL 3, but the libcurl it runs "
       "with uses GnuTLS/3.7.9"},
      {"LibreSSL/3.8.2",
       "ferry needs libcurl built with OpenSSL 3, but the libcurl it runs "
       "with uses LibreSSL/3.8.2"},
      // Several libraries built in, another one chosen.
      {"(OpenSSL/3.0.11) GnuTLS/3.7.9",
       "ferry needs libcurl built with OpenSSL 3, but the "
       "libcurl it runs with uses (OpenSSL/3.0.11) GnuTLS/3.7.9"},
      {"",
       "ferry needs libcurl built with OpenSSL 3, but the libcurl it runs with uses no TLS "
       "library"},
  };
  for (const Case& c : cases) {
    Status st = http::checkTlsLibrary(c.tls, 3);
    EXPECT_EQ(st.ok() ? "" : st.message(), c.error) << c.tls;
  }
}

TEST(TlsLibrary, TheLibcurlOfThisBuildPasses) { EXPECT_TRUE(http::requireOpenSsl().ok()); }

}  // namespace
