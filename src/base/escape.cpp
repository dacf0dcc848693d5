#include "base/escape.h"

#include "base/utf8.h"

namespace escape {

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

char hexDigit(unsigned value, HexCase hexCase) {
  char c = kHexDigits[value & 0xF];
  return hexCase == HexCase::Upper && c >= 'a' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void appendHex(std::string& out, unsigned char byte, HexCase hexCase) {
  out += hexDigit(byte >> 4, hexCase);
  out += hexDigit(byte, hexCase);
}

void appendHex(std::string& out, const unsigned char* bytes, size_t count) {
  out.reserve(out.size() + 2 * count);
  for (size_t i = 0; i < count; ++i) appendHex(out, bytes[i]);
}

void appendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  appendHex(out, byte);
}

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool isC1At(std::string_view s, size_t i) {
  return i + 1 < s.size() && static_cast<unsigned char>(s[i]) == 0xC2 &&
         static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
         static_cast<unsigned char>(s[i + 1]) <= 0x9F;
}

size_t appendControl(std::string& out, std::string_view s, size_t i) {
  auto c = static_cast<unsigned char>(s[i]);
  if (isC0OrDel(c)) {
    appendByteEscape(out, c);
    return 1;
  }
  if (isC1At(s, i)) {
    out += "\\u00";
    appendHex(out, static_cast<unsigned char>(s[i + 1]));
    return 2;
  }
  return 0;
}

std::string oneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = appendControl(out, s, i); n > 0) {
      i += n;
      continue;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + i;
    const int n = utf8::check(p, s.size() - i);
    if (n > 0) {
      out.append(s.substr(i, static_cast<size_t>(n)));
      i += static_cast<size_t>(n);
    } else {
      // A stray byte would make the whole log "binary" to grep, and a
      // terminal in 8-bit mode reads 0x9B as the start of a control sequence.
      appendByteEscape(out, *p);
      ++i;
    }
  }
  return out;
}

}  // namespace escape
