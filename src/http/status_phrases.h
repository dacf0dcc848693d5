// The standard reason phrases of HTTP status codes, for answers that carry
// none (HTTP/2 and later) or an empty one.
#pragma once

namespace http {

// The standard reason phrase of a status code ("" when unknown).
const char* reasonPhrase(long code);

}  // namespace http
