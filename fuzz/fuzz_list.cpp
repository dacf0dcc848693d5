// The list answer on any body.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> names;
  (void)decodeFileList(std::string_view(reinterpret_cast<const char*>(data), size), &names);
  return 0;
}
