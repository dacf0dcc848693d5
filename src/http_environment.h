// What the process environment tells the HTTP client beyond what libcurl
// reads itself: the upper-case proxy variable and the CA locations.
#pragma once

#include <string>

namespace http {

// libcurl reads only the lower-case http_proxy, since a CGI program gets
// HTTP_PROXY from a request's "Proxy" header. ferry is no CGI program: it
// honours HTTP_PROXY too, unless it runs under CGI. nullptr leaves the
// choice to libcurl's own reading of the environment.
const char* upperCaseHttpProxy(const std::string& url);

// The CA locations that SSL_CERT_FILE and SSL_CERT_DIR, the variables
// OpenSSL reads, name; nullptr for one unset or empty. They replace the
// system's CA certificates: a partner's private CA is then trusted without
// trusting it for the whole machine.
struct TrustLocations {
  const char* file = nullptr;  // SSL_CERT_FILE
  const char* dir = nullptr;   // SSL_CERT_DIR
};
TrustLocations trustFromEnvironment();

}  // namespace http
