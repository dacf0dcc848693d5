// When the key goes along a redirect: the rule on its own, for the cases
// the end-to-end tests cannot reach (default ports, subdomains).
#include "http/redirect_policy.h"

#include <gtest/gtest.h>

#include "text/url.h"

namespace {

struct KeyCase {
  const char* from;
  const char* to;
  bool key;
};

TEST(RedirectKey, GoesOnlyWithinTheOriginOrToItsHttpsUpgrade) {
  // A host matches itself in any letter case, or a subdomain set off by a dot: eu.a.example gets
  // the key, while evila.example merely ends in the same letters and does not. A port left out
  // equals the scheme's default, 80 or 443. The upgrade to https is narrower than staying on one
  // scheme: it needs 80 to 443 and the very same host, so eu.a.example is refused over https
  // though allowed over http.
  const KeyCase cases[] = {
      {"http://a.example/files", "http://a.example/elsewhere", true},
      {"http://a.example/files", "http://a.example:80/x", true},  // the default port
      {"https://a.example/files", "https://a.example:443/x", true},
      {"http://a.example/files", "http://eu.a.example/x", true},  // a subdomain
      {"http://a.example/files", "http://A.EXAMPLE/x", true},
      {"http://a.example:8080/files", "http://a.example:8080/x", true},
      {"http://a.example:8080/files", "http://a.example:8081/x", false},
      {"http://a.example/files", "http://a.example:8080/x", false},
      {"http://a.example/files", "http://b.example/x", false},
      {"http://a.example/files", "http://evila.example/x", false},
      {"http://a.example/files", "http://a.example.evil/x", false},
      {"http://a.example/files", "https://a.example/x", true},  // the upgrade
      {"http://a.example:80/files", "https://a.example:443/x", true},
      {"http://a.example/files", "https://a.example:8443/x", false},
      {"http://a.example:8080/files", "https://a.example/x", false},
      {"http://a.example/files", "https://eu.a.example/x", false},
      {"https://a.example/files", "http://a.example/x", false},
      {"http://127.0.0.1:8080/files", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:8080/files", "http://localhost:8080/x", false},
      {"http://[::1]:8080/files", "http://[::1]:8081/x", false},
  };
  for (const KeyCase& c : cases) {
    // The third argument is the host of the row's own starting URL, so no row covers a redirect
    // whose starting host differs from it.
    EXPECT_EQ(http::keyFollowsRedirect(c.from, c.to, urlHost(c.from)), c.key)
        << c.from << " -> " << c.to;
  }
}

}  // namespace
