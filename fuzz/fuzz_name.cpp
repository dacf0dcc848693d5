// The download name check on any name: an accepted name always stays below
// the inbox.
#include <cstdint>
#include <string>

#include "actions/download_names.h"
#include "base/paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  std::string relative;
  if (!checkDownloadName(name, &relative).ok()) return 0;
  if (relative.empty() || relative[0] == '/' || relative == "." || relative == ".." ||
      relative.compare(0, 3, "../") == 0) {
    __builtin_trap();
  }
  std::string path = joinPath("inbox", relative);
  if (path.compare(0, 6, "inbox/") != 0 || path.size() <= 6) __builtin_trap();
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) __builtin_trap();
  }
  return 0;
}
