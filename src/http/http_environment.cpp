/*
 * Reads proxy and CA settings from the process environment and changes nothing there. The proxy
 * choice takes two steps: one overload looks the variable up, the other applies the result to each
 * URL. Credentials are gathered from the variables' raw text, without a URL parser, so malformed
 * values still yield theirs. Pointers returned here point into the environment itself and are not
 * the caller's to free.
 */
#include "http/http_environment.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace http {

namespace {

bool hasScheme(const std::string& url, const std::string& scheme) {
  return ::strncasecmp(url.c_str(), (scheme + "://").c_str(), scheme.size() + 3) == 0;
}

const char* nonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const int lower = std::tolower(static_cast<unsigned char>(c));
  return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : -1;
}

// "%40" as "@"; a "%" that starts no escape stays as it is.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    const int high = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
    const int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low < 0) {
      out += text[i];
      continue;
    }
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

void addOnce(std::vector<std::string>& list, const std::string& text) {
  if (!text.empty() && std::find(list.begin(), list.end(), text) == list.end()) {
    list.push_back(text);
  }
}

// The user information of a proxy variable's value: what lies between its
// scheme, if any, and its last "@" (a password may hold an "@" of its own
// where it was not encoded, or a "/", or a blank).
void addCredentialsOf(const std::string& value, ProxyCredentials* out) {
  const size_t at = value.rfind('@');
  if (at == std::string::npos) return;
  const size_t scheme = value.find("://");
  const size_t start = scheme != std::string::npos && scheme < at ? scheme + 3 : 0;
  const std::string userInfo = value.substr(start, at - start);
  addOnce(out->userInfos, userInfo);
  const size_t colon = userInfo.find(':');
  // Splitting at the first colon leaves later ones in the password: "u:a:b" gives "a:b".
  const std::string secret = colon == std::string::npos ? userInfo : userInfo.substr(colon + 1);
  addOnce(out->secrets, secret);
  // Without escapes this equals the entry above, and addOnce() drops it.
  addOnce(out->secrets, percentDecoded(secret));
}

}  // namespace

ProxyCredentials proxyCredentialsFromEnvironment() {
  ProxyCredentials credentials;
  for (const char* name :
       {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    if (const char* value = std::getenv(name); value != nullptr) {
      addCredentialsOf(value, &credentials);
    }
  }
  return credentials;
}

const char* upperCaseHttpProxy() {
  // An http_proxy that is set but empty still rules out HTTP_PROXY.
  if (std::getenv("http_proxy") != nullptr || std::getenv("REQUEST_METHOD") != nullptr) {
    return nullptr;
  }
  return nonEmptyEnv("HTTP_PROXY");
}

const char* upperCaseHttpProxy(const std::string& url, const char* found) {
  return found != nullptr && hasScheme(url, "http") ? found : nullptr;
}

TrustLocations trustFromEnvironment() {
  return {nonEmptyEnv("SSL_CERT_FILE"), nonEmptyEnv("SSL_CERT_DIR")};
}

}  // namespace http
