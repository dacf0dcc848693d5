// The TLS library under libcurl. ferry hooks OpenSSL's own handshake events
// through libcurl, so the libcurl it runs with must use OpenSSL, of the major
// version ferry was built with.
#pragma once

#include <string>

#include "base/status.h"

namespace http {

// Selects OpenSSL where libcurl offers several TLS libraries and checks
// that it uses it; called once at start-up, before the first request.
Status requireOpenSsl();

// The check itself: tls is libcurl's name of its TLS library
// ("OpenSSL/3.0.11", "" for none), linkedMajor the major version of the
// OpenSSL ferry runs with.
Status checkTlsLibrary(const std::string& tls, unsigned long linkedMajor);

}  // namespace http
