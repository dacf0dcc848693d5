// ferry's own redirect rules that need no connection: which answers are
// redirects, and whether the key goes along one.
#pragma once

#include <string>

namespace http {

// 301, 302, 303, 307 and 308; other 3xx answers are final.
bool isRedirect(long code);

// Whether the key goes along a redirect from `from`, which carried it, to
// `to`: the same scheme and port (80 and 443 when none is named) and a host
// that is firstHost or one of its subdomains; or the step from http on port
// 80 to https on port 443 of the same host.
bool keyFollowsRedirect(const std::string& from, const std::string& to,
                        const std::string& firstHost);

}  // namespace http
