/*
 * Turns libcurl's debug callbacks into masked trace lines. libcurl calls onDebug, which passes
 * text and headers with their mark to write and merely adds up the sizes of the bodies in the
 * RequestTrace. write cuts the text into lines, masks the credentials of an Authorization header
 * or a URL, then the key wherever it is left, and escapes the result last. The lines of one
 * callback reach the console in one call.
 */
#include "http_trace.h"

#include <unistd.h>

#include <cctype>

#include "escape.h"
#include "stdlog.h"

namespace http::trace {

namespace {

std::string withoutKey(std::string line, const std::string& key) {
  // An empty key must not get past this point: find would match it at once each time, and the line
  // would grow without end.
  if (key.size() < 4) return line;
  for (size_t at = line.find(key); at != std::string::npos; at = line.find(key, at)) {
    line.replace(at, key.size(), kMask);
    // The search goes on behind the mask, so a key made of asterisks is not found again in it.
    at += std::string_view(kMask).size();
  }
  return line;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i]))) {
      return false;
    }
  }
  return true;
}

// Where the authority of a URL whose "://" ends at `start` ends.
size_t authorityEnd(std::string_view text, size_t start) {
  size_t end = start;
  while (end < text.size() && std::string_view("/?#'\" \t\r\n<>").find(text[end]) ==
                                  std::string_view::npos) {
    ++end;
  }
  return end;
}

}  // namespace

std::string maskedUrls(std::string_view text) {
  std::string out;
  size_t done = 0;
  for (size_t at = text.find("://"); at != std::string_view::npos;
       at = text.find("://", at + 3)) {
    const size_t start = at + 3;
    const size_t end = authorityEnd(text, start);
    const size_t userEnd = text.rfind('@', end == 0 ? 0 : end - 1);
    if (userEnd == std::string_view::npos || userEnd < start || userEnd >= end) continue;
    out += text.substr(done, start - done);
    out += kMask;
    done = userEnd;  // the '@' stays
  }
  out += text.substr(done);
  return out;
}

std::string maskedHeader(std::string_view line) {
  for (std::string_view name : {"Authorization:", "Proxy-Authorization:"}) {
    if (!startsWithNoCase(line, name)) continue;
    std::string_view value = line.substr(name.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    // A value without a space has no scheme to show and is masked whole.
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
    // Masking comes before escaping, since an escaped byte inside the key would keep it from being
    // found.
    out += escape::oneLine(withoutKey(mark == '*' ? maskedUrls(line) : maskedHeader(line), trace.key));
    out += '\n';
  }
  if (!out.empty()) trace.console->write(Stream::Errors, Priority::Info, out);
}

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

}  // namespace http::trace
