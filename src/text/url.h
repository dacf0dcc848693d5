// Turns the text "%s/%s" built from the base URL and a name into the URL a
// request goes to, reading it as a URL reference.
#pragma once

#include <string>

#include "base/status.h"

// "?" starts the query and "#" a fragment, which is dropped; "%" must begin
// a two-hex-digit escape in the path; a control character is refused; bytes
// that cannot stand in a path or query (space, non-ASCII, quotes, ...) are
// percent-encoded. Only http and https URLs with a host are accepted.
Status requestUrl(const std::string& text, std::string* out);

// base + "/" + name, with the name as path segments: "/" separates them and
// every byte that is not RFC 3986 unreserved, a sub-delim, ":" or "@" is
// percent-encoded ("?" %3F, "%" %25, non-ASCII as its UTF-8 bytes). A whole
// segment "." or ".." becomes %2E or %2E%2E, so that it reaches the server
// as part of the name instead of being resolved away. Every byte has an
// encoding, so this cannot fail; the base is left for requestUrl to read.
std::string nameUrl(const std::string& base, const std::string& name);

// The lower-case host name of an absolute URL, "" when it has none.
std::string urlHost(const std::string& url);

// The lower-case scheme of an absolute URL ("https"), "" when it has none.
std::string urlScheme(const std::string& url);

// The port an absolute URL reaches: the one it names, else its scheme's
// default (80 for http, 443 for https); -1 when neither is known.
long urlPort(const std::string& url);
