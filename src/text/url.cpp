#include "text/url.h"

#include <cctype>
#include <string_view>

#include "base/escape.h"

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may stand unescaped in a path: RFC 3986's unreserved and
// sub-delims, ":", "@" and "/".
bool pathChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    case '/':
      return true;
    default:
      return false;
  }
}

void appendEscaped(std::string& out, unsigned char c) {
  out += '%';
  escape::appendHex(out, c, escape::HexCase::Upper);
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The scheme before ref's first colon, at colon; "" where what stands there
// cannot be one.
std::string schemeOf(const std::string& ref, size_t colon) {
  if (colon == std::string::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(ref[0]))) {
    return "";
  }
  std::string scheme = ref.substr(0, colon);
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "";
    }
  }
  return scheme;
}

// Non-ASCII host names are left to the HTTP layer's IDN support; other
// characters that cannot stand in a host or port are refused.
Status checkAuthority(const std::string& ref, size_t start, size_t end) {
  for (size_t i = start; i < end; ++i) {
    unsigned char c = static_cast<unsigned char>(ref[i]);
    if (c < 0x80 && !pathChar(c) && c != '[' && c != ']' && c != '%') {
      return Status::error("invalid character \"" + std::string(1, static_cast<char>(c)) +
                           "\" in host name");
    }
  }
  return Status();
}

// ref's path and query from start on, escaped where they must be, onto *out.
Status appendPathAndQuery(const std::string& ref, size_t start, std::string* out) {
  std::string& result = *out;
  bool inQuery = false;
  for (size_t i = start; i < ref.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(ref[i]);
    if (c == '?' && !inQuery) {
      inQuery = true;
      result += '?';
      continue;
    }
    if (c == '%') {
      bool valid = i + 2 < ref.size() && isHex(ref[i + 1]) && isHex(ref[i + 2]);
      if (valid) {
        result.append(ref, i, 3);
        i += 2;
        continue;
      }
      if (!inQuery) {
        return Status::error("invalid URL escape \"" + ref.substr(i, 3) + "\"");
      }
      result += '%';  // a query is passed on as written
      continue;
    }
    if (pathChar(c) || (inQuery && c == '?')) {
      result += static_cast<char>(c);
    } else {
      appendEscaped(result, c);
    }
  }
  return Status();
}

}  // namespace

Status requestUrl(const std::string& text, std::string* out) {
  for (unsigned char c : text) {
    if (escape::isC0OrDel(c)) return Status::error("invalid control character in URL");
  }
  std::string ref = text.substr(0, text.find('#'));
  const size_t colon = ref.find(':');
  const std::string scheme = schemeOf(ref, colon);
  const std::string lowScheme = lower(scheme);
  if (lowScheme != "http" && lowScheme != "https") {
    return Status::error("unsupported protocol scheme \"" + scheme + "\"");
  }
  size_t rest = colon + 1;
  if (ref.compare(rest, 2, "//") != 0) return Status::error("no Host in request URL");
  size_t authorityStart = rest + 2;
  size_t pathStart = ref.find_first_of("/?", authorityStart);
  if (pathStart == std::string::npos) pathStart = ref.size();
  if (pathStart == authorityStart) return Status::error("no Host in request URL");
  if (Status st = checkAuthority(ref, authorityStart, pathStart); !st.ok()) return st;
  std::string result = ref.substr(0, pathStart);
  if (Status st = appendPathAndQuery(ref, pathStart, &result); !st.ok()) return st;
  *out = result;
  return Status();
}

std::string nameUrl(const std::string& base, const std::string& name) {
  std::string url = base + "/";
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string_view segment(name.data() + start,
                             (end == std::string::npos ? name.size() : end) - start);
    if (segment == "." || segment == "..") {
      for (size_t i = 0; i < segment.size(); ++i) appendEscaped(url, '.');
    } else {
      for (unsigned char c : segment) {
        if (pathChar(c)) {
          url += static_cast<char>(c);
        } else {
          appendEscaped(url, c);
        }
      }
    }
    if (end == std::string::npos) return url;
    url += '/';
    start = end + 1;
  }
}

namespace {

// The host and port of an absolute URL, without the user part.
std::string hostAndPort(const std::string& url) {
  size_t start = url.find("://");
  if (start == std::string::npos) return "";
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  return authority;
}

}  // namespace

std::string urlScheme(const std::string& url) {
  size_t colon = url.find("://");
  return colon == std::string::npos ? "" : lower(url.substr(0, colon));
}

long urlPort(const std::string& url) {
  const std::string authority = hostAndPort(url);
  size_t hostEnd = !authority.empty() && authority[0] == '[' ? authority.find(']') : 0;
  size_t colon = hostEnd == std::string::npos ? hostEnd : authority.find(':', hostEnd);
  std::string digits = colon == std::string::npos ? "" : authority.substr(colon + 1);
  if (digits.empty()) {
    const std::string scheme = urlScheme(url);
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return -1;
  }
  if (digits.size() > 5) return -1;
  long port = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    port = port * 10 + (c - '0');
  }
  return port;
}

std::string urlHost(const std::string& url) {
  std::string authority = hostAndPort(url);
  if (!authority.empty() && authority[0] == '[') {
    size_t close = authority.find(']');
    return lower(authority.substr(0, close == std::string::npos ? close : close + 1));
  }
  return lower(authority.substr(0, authority.find(':')));
}
