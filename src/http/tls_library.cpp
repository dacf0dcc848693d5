#include "http/tls_library.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

namespace http {

Status requireOpenSsl() {
  // Choosing works only before curl_global_init; after it, the name below
  // still tells which library libcurl uses.
  curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  const char* tls = info != nullptr && info->ssl_version != nullptr ? info->ssl_version : "";
  return checkTlsLibrary(tls, OpenSSL_version_num() >> 28);
}

Status checkTlsLibrary(const std::string& tls, unsigned long linkedMajor) {
  const std::string wanted = "OpenSSL/" + std::to_string(linkedMajor) + ".";
  if (tls.compare(0, wanted.size(), wanted) == 0) return Status();
  return Status::error("ferry needs libcurl built with OpenSSL " + std::to_string(linkedMajor) +
                       ", but the libcurl it runs with uses " +
                       (tls.empty() ? std::string("no TLS library") : tls));
}

}  // namespace http
