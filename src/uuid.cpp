/*
 * Builds a random UUID as 36 characters of lowercase text from 16 kernel random bytes; on failure
 * *out stays untouched.
 */
#include "uuid.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

Status newUuid(std::string* out) {
  unsigned char b[16];
  size_t got = 0;
  // getrandom may return early or be interrupted by a signal, so got tracks how much of b is
  // filled.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Status::error(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  // Keeps the low six bits: 0xFF becomes 0xBF.
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0xF];
  }
  *out = s;
  return Status();
}
