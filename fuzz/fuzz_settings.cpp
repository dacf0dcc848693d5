// The settings reader on any text; what it accepts must survive ferry's own
// rewrite unchanged.
#include <cstdint>
#include <string_view>

#include "formats/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Settings s;
  if (!decodeSettings(std::string_view(reinterpret_cast<const char*>(data), size), &s).ok()) {
    return 0;
  }
  Settings again;
  if (!decodeSettings(encodeSettings(s), &again).ok()) __builtin_trap();
  if (again.url != s.url || again.apiKey != s.apiKey || again.inbox != s.inbox ||
      again.outbox != s.outbox || again.sent != s.sent || again.logDir != s.logDir) {
    __builtin_trap();
  }
  return 0;
}
