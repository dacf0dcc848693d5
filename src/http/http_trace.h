// -v: a trace of each request and answer on standard error, for an operator
// looking at a partner's endpoint. It shows the request line, the headers
// both ways, redirects, the TLS session and body sizes, never a body, and
// never a credential: the key, a proxy's credentials and the user and
// password of a URL are masked.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "http/http_environment.h"

namespace http::trace {

// What stands in the trace where a credential was.
inline constexpr const char* kMask = "********";

// A header line with the value of Authorization or Proxy-Authorization
// masked after its scheme ("Authorization: Bearer ********"); any other
// line with its URLs masked.
std::string maskedHeader(std::string_view line);

// text with the user and password of every URL in it ("scheme://user:pw@")
// replaced by the mask.
std::string maskedUrls(std::string_view text);

// text with the credentials of the proxy variables masked: each user
// information where an "@" follows it, and each password of 4 bytes or more
// wherever it shows (a shorter one is masked before its "@" alone, since
// masking it everywhere would mask ordinary text).
std::string withoutProxyCredentials(std::string_view text, const ProxyCredentials& proxy);

// The trace of the request in flight: the console it goes to, the key it
// masks and the byte counts of the bodies, kept by the debug callback.
struct RequestTrace {
  Console* console = nullptr;
  // Masked wherever it shows, also where a server echoes it back in a
  // header of its own. Keys shorter than 4 bytes are masked in the
  // Authorization header alone.
  std::string key;
  // The proxy variables' credentials, read once the trace is turned on.
  ProxyCredentials proxy;
  uint64_t sent = 0;
  uint64_t received = 0;
};

// Writes each line of text to the console's standard error as "mark text",
// escaped like a log line. mark: '>' what went out, '<' what came in, '*'
// about it.
void write(const RequestTrace& trace, char mark, std::string_view text);

// The TLS version and whom the peer's certificate names, once the
// handshake is done.
void writeSession(const RequestTrace& trace, const SSL* ssl);

// libcurl's debug callback: self is the RequestTrace of the request in
// flight.
int onDebug(CURL* curl, curl_infotype type, char* data, size_t size, void* self);

}  // namespace http::trace
