// SHA-256 against known digests, taken whole or in pieces; a look at the
// digest midway (as a file's checksum is read while it is still sent)
// leaves the running digest alone, and a reset starts a new one.
#include "formats/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

std::string sha256Of(std::string_view text) {
  Sha256 digest;
  digest.update(text.data(), text.size());
  return digest.hex();
}

TEST(Sha256, KnownDigestsWholeOrInPieces) {
  EXPECT_EQ(sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  Sha256 pieces;
  pieces.update("a", 1);
  EXPECT_EQ(pieces.hex(), sha256Of("a"));  // a look leaves the running digest alone
  pieces.update("bc", 2);
  EXPECT_EQ(pieces.hex(), sha256Of("abc"));
  pieces.reset();
  pieces.update("x", 1);
  EXPECT_EQ(pieces.hex(), sha256Of("x"));
}

}  // namespace
