/*
 * Checks base64 in both directions, whole and in pieces, and the exact error for malformed text.
 * Whole-string results are first held against known vectors; the streaming test then uses the
 * whole-string encoding as its reference for the Encoder and Decoder. Both stream objects append
 * to the caller's string and need finish() after the last piece.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// RFC 4648, section 10.
const std::pair<std::string, std::string> kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

// encodedLength must count the padding as well: 4 plain bytes give 8 characters.
TEST(Base64, Rfc4648Vectors) {
  for (const auto& [plain, encoded] : kVectors) {
    EXPECT_EQ(base64::encode(plain), encoded);
    EXPECT_EQ(base64::encodedLength(plain.size()), encoded.size());
    std::string out;
    ASSERT_TRUE(base64::decode(encoded, &out).ok()) << encoded;
    EXPECT_EQ(out, plain);
  }
}

// The fixed seed gives the same bytes on every run, so a failure can be repeated. The cast keeps
// the low 8 bits of each number, so NUL and high bytes can occur.
std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Pieces of every small size, so partial groups cross every boundary.
TEST(Base64, StreamsAcrossPieceBoundaries) {
  // 1000 bytes are 333 groups of three and one byte over, so the text is 1336 characters long and
  // ends in "==". That last byte can be encoded only once finish() says no more is coming.
  const std::string data = randomBytes(1000, 7);
  const std::string whole = base64::encode(data);
  for (size_t piece = 1; piece <= 11; ++piece) {
    base64::Encoder enc;
    std::string encoded;
    for (size_t i = 0; i < data.size(); i += piece) {
      std::string_view part = std::string_view(data).substr(i, piece);
      enc.update(reinterpret_cast<const unsigned char*>(part.data()), part.size(), &encoded);
    }
    enc.finish(&encoded);
    EXPECT_EQ(encoded, whole) << "piece " << piece;

    base64::Decoder dec;
    std::string decoded;
    for (size_t i = 0; i < whole.size(); i += piece) {
      ASSERT_TRUE(dec.update(std::string_view(whole).substr(i, piece), &decoded).ok());
    }
    ASSERT_TRUE(dec.finish().ok());
    EXPECT_EQ(decoded, data) << "piece " << piece;
  }
}

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. An empty error means the text must decode; otherwise plain is not looked at.
struct DecodeCase {
  const char* name;
  std::string text;
  std::string plain;  // when it decodes
  std::string error;
};

class Base64Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64Decode, FollowsThePaddingRules) {
  const DecodeCase& c = GetParam();
  std::string out;
  Status st = base64::decode(c.text, &out);
  if (c.error.empty()) {
    ASSERT_TRUE(st.ok()) << st.message();
    EXPECT_EQ(out, c.plain);
  } else {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), c.error);
  }
}

// Error offsets count from 0: text that ends too soon is reported at its length, so "Zg=" gives 3,
// and data after the padding at its first byte, 4 in "Zg==Zg==". "Zh==" decodes like "Zg=="
// because the two differ only in the low four bits of the second character, which belong to no
// whole byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64Decode,
    ::testing::Values(
        DecodeCase{"crlf_skipped", "Zm9v\r\nYmFy\n", "foobar", ""},
        DecodeCase{"newline_in_padding", "Zg=\n=", "f", ""},
        DecodeCase{"newline_after_padding", "Zg==\r\n", "f", ""},
        DecodeCase{"leftover_bits", "Zh==", "f", ""},
        DecodeCase{"no_padding", "Zg", "", "illegal base64 data at input byte 2"},
        DecodeCase{"half_padding", "Zg=", "", "illegal base64 data at input byte 3"},
        DecodeCase{"data_after_padding", "Zg==Zg==", "", "illegal base64 data at input byte 4"},
        DecodeCase{"early_padding", "Z===", "", "illegal base64 data at input byte 1"},
        DecodeCase{"space", "Zm9v YmFy", "", "illegal base64 data at input byte 4"},
        DecodeCase{"url_alphabet", "-_-_", "", "illegal base64 data at input byte 0"},
        DecodeCase{"padding_only", "====", "", "illegal base64 data at input byte 0"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
