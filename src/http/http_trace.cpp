/*
 * Turns what libcurl reports about a request into masked, escaped trace lines. Header and
 * informational text goes from the debug callback to the line writer, which masks first by
 * position (authorization headers, user information in URLs), then by value (proxy credentials,
 * the key), and escapes last. Body bytes never reach the writer: they only add to the counters in
 * the RequestTrace that the callback gets as its user pointer. The TLS summary passes through the
 * same writer as a '*' line.
 */
#include "http/http_trace.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "base/escape.h"
#include "console/stdlog.h"

namespace http::trace {

namespace {

// X509_NAME_oneline allocates its result when it gets no buffer, so the text is copied and then
// released with OpenSSL's own OPENSSL_free.
std::string nameText(const X509_NAME* name) {
  if (name == nullptr) return "(none)";
  char* text = X509_NAME_oneline(name, nullptr, 0);
  if (text == nullptr) return "(unreadable)";
  std::string out = text;
  OPENSSL_free(text);
  return out;
}

// Secrets shorter than this are masked only where their place shows them.
constexpr size_t kShortestMaskedAnywhere = 4;

std::string replacedAll(std::string text, const std::string& secret, const std::string& by) {
  // An empty secret would be found at every position, and the loop would grow the text without
  // end.
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), by);
    // Continues behind the replacement, not inside it: a secret such as "****" occurs in the mask
    // itself and would otherwise be replaced forever.
    at += by.size();
  }
  return text;
}

std::string withoutKey(std::string line, const std::string& key) {
  if (key.size() < kShortestMaskedAnywhere) return line;
  return replacedAll(std::move(line), key, kMask);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts for bytes from 0x80
    // up.
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Where the authority of a URL whose "://" ends at `start` ends.
size_t authorityEnd(std::string_view text, size_t start) {
  // Quotes, blanks and angle brackets end the authority too, because the URL may stand in the
  // middle of a sentence.
  size_t end = start;
  while (end < text.size() &&
         std::string_view("/?#'\" \t\r\n<>").find(text[end]) == std::string_view::npos) {
    ++end;
  }
  return end;
}

}  // namespace

std::string maskedUrls(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const size_t start = at + 3;
    const size_t end = authorityEnd(text, start);
    // The last '@' of the authority counts, so a password that itself holds an '@' is masked
    // whole. rfind may also hit one before this URL, which the next line rejects.
    const size_t userEnd = text.rfind('@', end == 0 ? 0 : end - 1);
    if (userEnd == std::string_view::npos || userEnd < start || userEnd >= end) continue;
    out += text.substr(done, start - done);
    out += kMask;
    done = userEnd;  // the '@' stays
  }
  out += text.substr(done);
  return out;
}

std::string withoutProxyCredentials(std::string_view text, const ProxyCredentials& proxy) {
  std::string out(text);
  // The longest first: one variable's user information may begin another's.
  std::vector<std::string> userInfos = proxy.userInfos;
  std::sort(userInfos.begin(), userInfos.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const std::string maskedAt = std::string(kMask) + '@';
  // Taken by value, since the '@' is appended to this copy alone.
  for (std::string userInfo : userInfos) {
    userInfo += '@';
    out = replacedAll(std::move(out), userInfo, maskedAt);
  }
  for (const std::string& secret : proxy.secrets) {
    if (secret.size() >= kShortestMaskedAnywhere) out = replacedAll(std::move(out), secret, kMask);
  }
  return out;
}

std::string maskedHeader(std::string_view line) {
  for (std::string_view name : {"Authorization:", "Proxy-Authorization:"}) {
    if (!startsWithNoCase(line, name)) continue;
    std::string_view value = line.substr(name.size());
    // Without this the search below would find the blank before the scheme instead of the one
    // after it.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    // "Basic abc" splits into the scheme and the credential; a value without a blank has no scheme
    // to show and is masked whole.
    const size_t space = value.find(' ');
    std::string out(line.substr(0, name.size()));
    out += ' ';
    // The scheme says how the request authenticates; only the credential
    // itself is secret.
    if (space != std::string_view::npos) out += std::string(value.substr(0, space)) + ' ';
    out += kMask;
    return out;
  }
  return maskedUrls(line);
}

// Collects all lines of text and hands them to the console in one write. Empty lines, such as the
// one that ends a header block, are dropped.
void write(const RequestTrace& trace, char mark, std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = nl + 1;
    if (line.empty()) continue;
    out += mark;
    out += ' ';
    const std::string masked = mark == '*' ? maskedUrls(line) : maskedHeader(line);
    // Escaping comes last: it may rewrite bytes of a secret, which the masking by value would then
    // no longer find.
    out += escape::oneLine(withoutKey(withoutProxyCredentials(masked, trace.proxy), trace.key));
    out += '\n';
  }
  if (!out.empty()) trace.console->write(Stream::Errors, Priority::Info, out);
}

// libcurl's data is not null-terminated, so its size bounds the view. libcurl expects 0 back from
// this callback.
int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* self) {
  auto* bytes = static_cast<RequestTrace*>(self);
  const std::string_view text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      write(*bytes, '*', text);
      break;
    case CURLINFO_HEADER_OUT:
      write(*bytes, '>', text);
      break;
    case CURLINFO_HEADER_IN:
      write(*bytes, '<', text);
      break;
    case CURLINFO_DATA_OUT:
      bytes->sent += size;
      break;
    case CURLINFO_DATA_IN:
      bytes->received += size;
      break;
    default:  // TLS records: their content is the bodies, encrypted
      break;
  }
  return 0;
}

void writeSession(const RequestTrace& trace, const SSL* ssl) {
  std::string line = std::string("TLS ") + SSL_get_version(ssl);
  // The get1 call returns a reference of its own, which X509_free gives back. The subject and
  // issuer names belong to the certificate, so they are turned into text before that.
  X509* peer = SSL_get1_peer_certificate(ssl);
  if (peer != nullptr) {
    line += ", certificate subject " + nameText(X509_get_subject_name(peer)) + ", issuer " +
            nameText(X509_get_issuer_name(peer));
    X509_free(peer);
  } else {
    line += ", no peer certificate";
  }
  write(trace, '*', line);
}

}  // namespace http::trace
