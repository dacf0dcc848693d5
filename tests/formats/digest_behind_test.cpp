// The digest taken on a thread of its own while a file streams past: the
// same digest as taken inline whatever the size of the pieces, also past
// the backlog at which the streaming side waits for it, and the empty
// digest when nothing came.
#include "formats/digest_behind.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/sha256.h"

namespace {

std::string sha256Of(std::string_view text) {
  Sha256 digest;
  digest.update(text.data(), text.size());
  return digest.hex();
}

// The hash taken on its own thread is the file's, whatever the pieces, also
// past the backlog that makes the streaming side wait.
TEST(DigestBehind, SameDigestAsInline) {
  std::string data(20 << 20, '\0');
  uint32_t x = 7;
  for (char& c : data) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  for (size_t piece : {size_t{1} << 10, size_t{3} << 20}) {
    DigestBehind behind;
    for (size_t at = 0; at < data.size(); at += piece) {
      behind.update(data.data() + at, std::min(piece, data.size() - at));
    }
    EXPECT_EQ(behind.hex(), sha256Of(data)) << "pieces of " << piece;
  }
  DigestBehind nothing;
  EXPECT_EQ(nothing.hex(), sha256Of(""));
}

}  // namespace
