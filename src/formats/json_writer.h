// ferry's JSON writer: texts quoted with escapes that keep them safe inside
// HTML and JavaScript as well.
#pragma once

#include <string>
#include <string_view>

namespace json {

// Appends s as a quoted JSON text: quote, backslash and C0 controls
// escaped, and <, > and & as \u00NN, U+2028 and U+2029 as \u2028 and \u2029
// (they end lines in JavaScript), each byte of invalid UTF-8 as \ufffd.
void appendQuoted(std::string& out, std::string_view s);
std::string quote(std::string_view s);

}  // namespace json
