// Turns the text "%s/%s" built from the base URL and a name into the URL a
// request goes to, reading it as a URL reference.
#pragma once

#include <string>

#include "status.h"

// "?" starts the query and "#" a fragment, which is dropped; "%" must begin
// a two-hex-digit escape in the path; a control character is refused; bytes
// that cannot stand in a path or query (space, non-ASCII, quotes, ...) are
// percent-encoded. Only http and https URLs with a host are accepted.
Status requestUrl(const std::string& text, std::string* out);

// The lower-case host name of an absolute URL, "" when it has none.
std::string urlHost(const std::string& url);
