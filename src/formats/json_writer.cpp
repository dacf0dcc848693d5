/*
 * Writes texts as quoted JSON in one pass over the bytes. ASCII goes through the switch, while
 * bytes from 0x80 up are checked as whole UTF-8 characters and copied unchanged unless they are
 * invalid or a JavaScript line end.
 */
#include "formats/json_writer.h"

#include "base/escape.h"
#include "base/utf8.h"

namespace json {

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c >= 0x80) {
      int n = utf8::check(p + i, s.size() - i);
      if (n <= 0) {
        out += "\\ufffd";
        ++i;
        continue;
      }
      // U+2028 and U+2029 end lines in JavaScript.
      if (n == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] == 0xA8 || p[i + 2] == 0xA9)) {
        out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(s.substr(i, static_cast<size_t>(n)));
      }
      i += static_cast<size_t>(n);
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += "\\u00";
        // Supplies the last two of the four digits: "<" is 0x3C.
        escape::appendHex(out, c);
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          escape::appendHex(out, c);
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

std::string quote(std::string_view s) {
  std::string out;
  appendQuoted(out, s);
  return out;
}

}  // namespace json
