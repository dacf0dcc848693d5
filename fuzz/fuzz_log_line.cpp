// The log's one-line writer on any message: what it writes is valid UTF-8
// and holds no control character, C0, DEL or C1, and a message of valid
// UTF-8 without one is kept byte for byte.
#include <cstdint>
#include <string>

#include "base/escape.h"
#include "base/utf8.h"

namespace {

bool hasControl(const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string msg(reinterpret_cast<const char*>(data), size);
  std::string line = escape::oneLine(msg);
  if (hasControl(line) || !utf8::isValid(line)) __builtin_trap();
  if (!hasControl(msg) && utf8::isValid(msg) && line != msg) __builtin_trap();
  return 0;
}
