/*
 * Runs tables of input and expected output through the two maskers of http::trace: maskedHeader
 * gets whole header lines, maskedUrls gets free text that may hold several URLs or none.
 */
#include "http_trace.h"

#include <gtest/gtest.h>

namespace {

using http::trace::maskedHeader;
using http::trace::maskedUrls;

// The credential goes; what says how the request authenticates stays.
TEST(TraceMask, CredentialHeadersKeepTheirSchemeOnly) {
  // A value of one word is masked whole, since it may itself be the credential: "Bearer" alone
  // does not survive. The header name is matched in full and in either case, so X-Authorization
  // passes unchanged, while a Location value still loses its URL's user part.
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
  // The last @ before the path ends the user part, so a:b@c@h leaves only h; an @ in the path or
  // the query is kept.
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

}  // namespace
