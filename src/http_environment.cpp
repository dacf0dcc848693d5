/*
 * Looks variables up afresh on each call and returns pointers into the environment itself, which a
 * later setenv() may invalidate.
 */
#include "http_environment.h"

#include <strings.h>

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

}  // namespace

const char* upperCaseHttpProxy(const std::string& url) {
  if (!hasScheme(url, "http")) return nullptr;
  // Presence alone counts here: even an empty http_proxy keeps HTTP_PROXY out.
  if (std::getenv("http_proxy") != nullptr || std::getenv("REQUEST_METHOD") != nullptr) {
    return nullptr;
  }
  return nonEmptyEnv("HTTP_PROXY");
}

TrustLocations trustFromEnvironment() {
  return {nonEmptyEnv("SSL_CERT_FILE"), nonEmptyEnv("SSL_CERT_DIR")};
}

}  // namespace http
