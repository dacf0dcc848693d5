// What -v may show of a request: a credential header's scheme but never its
// value, no user or password of any URL, and no proxy credentials in any
// of the forms libcurl repeats them in its trace and its errors.
#include "http/http_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using http::trace::maskedHeader;
using http::trace::maskedUrls;
using http::trace::withoutProxyCredentials;

// The credential goes; what says how the request authenticates stays.
TEST(TraceMask, CredentialHeadersKeepTheirSchemeOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"Authorization: Bearer s3cret", "Authorization: Bearer ********"},
      {"authorization:Bearer s3cret more", "authorization: Bearer ********"},
      {"Authorization: Bearer", "Authorization: ********"},
      {"Authorization: s3cret", "Authorization: ********"},
      {"Proxy-Authorization: Basic dTpwdw==", "Proxy-Authorization: Basic ********"},
      {"PROXY-AUTHORIZATION: Basic dTpwdw==", "PROXY-AUTHORIZATION: Basic ********"},
      {"X-Authorization: Bearer s3cret", "X-Authorization: Bearer s3cret"},
      {"Host: 127.0.0.1:80", "Host: 127.0.0.1:80"},
      {"Location: http://u:pw@h/x", "Location: http://********@h/x"},
  };
  for (const auto& [line, shown] : cases) EXPECT_EQ(maskedHeader(line), shown) << line;
}

TEST(TraceMask, UserAndPasswordOfEveryUrlGo) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://h/x", "http://h/x"},
      {"https://user:pw@h:8443/x?a=b@c", "https://********@h:8443/x?a=b@c"},
      {"proxy == 'http://u:p@proxy:3128'", "proxy == 'http://********@proxy:3128'"},
      {"http://u@h http://v:w@g/", "http://********@h http://********@g/"},
      {"http://a:b@c@h/", "http://********@h/"},
      {"no url at all @ here", "no url at all @ here"},
      {"http://h/p@q", "http://h/p@q"},
      {"://@", "://********@"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(maskedUrls(text), shown) << text;
}

// Each proxy variable, each form of credentials in it, as libcurl repeats
// the value in its trace and its error texts.
TEST(TraceMask, ProxyCredentialsGoInEveryForm) {
  struct Case {
    const char* variable;
    const char* value;
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"http_proxy", "user:PASSWORD@h:1", "== 'user:PASSWORD@h:1'", "== '********@h:1'"},
      {"HTTP_PROXY", "http://user:PASSWORD@h:1", "'http://user:PASSWORD@h:1' PASSWORD",
       "'http://********@h:1' ********"},
      {"https_proxy", "https://u:p%40ss1@h", "in 'https://u:p%40ss1@h' p@ss1",
       "in 'https://********@h' ********"},
      {"HTTPS_PROXY", "u:p@ss2@h:1", "'u:p@ss2@h:1'", "'********@h:1'"},
      // A user alone may be a token.
      {"all_proxy", "socks5h://tok3n@h:1080", "'socks5h://tok3n@h:1080' user 'tok3n'",
       "'socks5h://********@h:1080' user '********'"},
      {"ALL_PROXY", "http://u:PASS WORD@[h", "in 'http://u:PASS WORD@[h'",
       "in 'http://********@[h'"},
      // Too short to mask anywhere but before its "@".
      {"http_proxy", "u:ab@h", "'u:ab@h' ab", "'********@h' ab"},
      {"http_proxy", "http://h:3128", "'http://h:3128'", "'http://h:3128'"},
  };
  const char* const variables[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                                   "HTTPS_PROXY", "all_proxy",  "ALL_PROXY"};
  for (const Case& c : cases) {
    for (const char* variable : variables) ::unsetenv(variable);
    ::setenv(c.variable, c.value, 1);
    EXPECT_EQ(withoutProxyCredentials(c.text, http::proxyCredentialsFromEnvironment()), c.shown)
        << c.variable << "=" << c.value;
  }
  for (const char* variable : variables) ::unsetenv(variable);
}

}  // namespace
