// The URL reference reader on any text: what it accepts holds no byte that
// could change the request line, and never the fragment. The same text as a
// listed name: its URL reads back unchanged and decodes to the name.
#include <cstdint>
#include <string>

#include "text/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  const std::string base = "http://h/files";
  const std::string named = nameUrl(base, text);
  std::string read;
  if (!requestUrl(named, &read).ok() || read != named) __builtin_trap();
  std::string decoded;
  for (size_t i = base.size() + 1; i < named.size(); ++i) {
    if (named[i] != '%') {
      decoded += named[i];
    } else {
      decoded += static_cast<char>(std::stoi(named.substr(i + 1, 2), nullptr, 16));
      i += 2;
    }
  }
  if (decoded != text) __builtin_trap();

  std::string url;
  if (!requestUrl(text, &url).ok()) return 0;
  // Past the host (left to the HTTP layer's IDN support) everything is
  // printable ASCII.
  const size_t pathStart = url.find_first_of("/?", url.find("//") + 2);
  for (size_t i = 0; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f || c == '#' || (c >= 0x80 && i >= pathStart)) __builtin_trap();
  }
  (void)urlHost(url);
  return 0;
}
