/*
 * Decides from the status code and the two URLs alone, without any state between calls.
 */
#include "http/redirect_policy.h"

#include "text/url.h"

namespace http {

namespace {

// With first "example.com", "api.example.com" matches; "badexample.com" does not, because the byte
// before the suffix must be a dot.
bool sameSite(const std::string& host, const std::string& first) {
  if (host == first) return true;
  return host.size() > first.size() &&
         host.compare(host.size() - first.size(), first.size(), first) == 0 &&
         host[host.size() - first.size() - 1] == '.';
}

}  // namespace

bool isRedirect(long code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

bool keyFollowsRedirect(const std::string& from, const std::string& to,
                        const std::string& firstHost) {
  const std::string fromScheme = urlScheme(from);
  const std::string toScheme = urlScheme(to);
  const long fromPort = urlPort(from);
  const long toPort = urlPort(to);
  // Two ports that are equal but not positive do not count as the same port.
  if (fromScheme == toScheme && fromPort == toPort && fromPort > 0) {
    return sameSite(urlHost(to), firstHost);
  }
  // Sites that move every visitor to https keep working with an http url.
  return fromScheme == "http" && fromPort == 80 && toScheme == "https" && toPort == 443 &&
         urlHost(to) == urlHost(from);
}

}  // namespace http
