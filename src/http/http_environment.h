// What the process environment tells the HTTP client beyond what libcurl
// reads itself: the upper-case proxy variable, the credentials that the
// proxy variables carry and the CA locations.
#pragma once

#include <string>
#include <vector>

namespace http {

// libcurl reads only the lower-case http_proxy, since a CGI program gets
// HTTP_PROXY from a request's "Proxy" header. ferry is no CGI program: it
// honours HTTP_PROXY too, unless it runs under CGI. nullptr leaves the
// choice to libcurl's own reading of the environment.
const char* upperCaseHttpProxy();
// Of found, that choice: the proxy for url when it is an http one.
const char* upperCaseHttpProxy(const std::string& url, const char* found);

// The credentials in the proxy variables (http_proxy, https_proxy,
// all_proxy and their upper-case forms), in every form they may take there:
// "user:password@host:port" with or without a scheme, percent-encoded or
// not, even one that libcurl cannot parse. libcurl repeats a variable's
// value as written in its trace and in some of its error texts ("Unsupported
// proxy syntax in '...'"), so these are what must not show.
struct ProxyCredentials {
  // Each variable's "user:password" as written: it shows followed by "@".
  std::vector<std::string> userInfos;
  // The passwords (a user alone, which may be a token, where there is no
  // password), as written and percent-decoded.
  std::vector<std::string> secrets;
};
ProxyCredentials proxyCredentialsFromEnvironment();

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
