// HTTP_PROXY as ferry honours it beside libcurl's own reading of the
// environment: only for an http URL, and never where http_proxy is set or
// ferry runs under CGI.
#include "http/http_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct ProxyCase {
  const char* name;
  const char* lowerCase;      // http_proxy, nullptr: unset
  const char* requestMethod;  // REQUEST_METHOD, the same
  const char* upperCase;      // HTTP_PROXY, the same
  const char* url;
  const char* chosen;  // nullptr: libcurl's choice
};

TEST(HttpEnvironment, UpperCaseHttpProxyOnlyWhereLibcurlWouldNotLook) {
  const ProxyCase cases[] = {
      {"http URL", nullptr, nullptr, "http://p:1", "http://h/files", "http://p:1"},
      {"scheme in capitals", nullptr, nullptr, "http://p:1", "HTTP://h/files", "http://p:1"},
      {"https URL", nullptr, nullptr, "http://p:1", "https://h/files", nullptr},
      {"lower case set", "http://q:2", nullptr, "http://p:1", "http://h/files", nullptr},
      {"lower case empty", "", nullptr, "http://p:1", "http://h/files", nullptr},
      {"under CGI", nullptr, "GET", "http://p:1", "http://h/files", nullptr},
      {"empty", nullptr, nullptr, "", "http://h/files", nullptr},
      {"unset", nullptr, nullptr, nullptr, "http://h/files", nullptr},
  };
  auto put = [](const char* name, const char* value) {
    if (value == nullptr) {
      ::unsetenv(name);
    } else {
      ::setenv(name, value, 1);
    }
  };
  for (const ProxyCase& c : cases) {
    put("http_proxy", c.lowerCase);
    put("REQUEST_METHOD", c.requestMethod);
    put("HTTP_PROXY", c.upperCase);
    const char* chosen = http::upperCaseHttpProxy(c.url, http::upperCaseHttpProxy());
    EXPECT_EQ(std::string(chosen != nullptr ? chosen : "(libcurl's)"),
              std::string(c.chosen != nullptr ? c.chosen : "(libcurl's)"))
        << c.name;
  }
  for (const char* name : {"http_proxy", "REQUEST_METHOD", "HTTP_PROXY"}) ::unsetenv(name);
}

}  // namespace
