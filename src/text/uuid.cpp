#include "text/uuid.h"

#include "base/escape.h"
#include "system/random_bytes.h"

Status newUuid(std::string* out) {
  unsigned char b[16];
  if (Status st = randomBytes(b, sizeof b); !st.ok()) return st;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string s;
  s.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    escape::appendHex(s, b[i]);
  }
  *out = s;
  return Status();
}
