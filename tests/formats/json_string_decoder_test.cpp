// The decoding of a JSON text, through the tree reader whole and through
// the piecewise reader split at every place: escapes and surrogate pairs,
// and whatever is no valid UTF-8 (a lone surrogate, a bad or cut sequence,
// an overlong or encoded surrogate form) replaced with U+FFFD alike, so
// that a text cut at an unlucky byte decodes as it would whole.
#include "formats/json_string_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "formats/json.h"
#include "param_name.h"

namespace {

struct TextCase {
  const char* name;
  std::string literal;  // a JSON text with its quotes
  std::string decoded;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class JsonText : public ::testing::TestWithParam<TextCase> {};

// Whole, and split at every position through the piecewise reader.
TEST_P(JsonText, DecodesAlikeWholeAndInPieces) {
  const TextCase& c = GetParam();
  json::Value v;
  ASSERT_TRUE(json::parse(c.literal, &v).ok());
  EXPECT_EQ(v.text, c.decoded);
  std::string inner = c.literal.substr(1);
  for (size_t split = 0; split <= inner.size(); ++split) {
    json::StringReader reader;
    std::string out;
    size_t used = 0;
    ASSERT_TRUE(reader.feed(inner.substr(0, split), &used, &out).ok());
    ASSERT_TRUE(reader.feed(inner.substr(split), &used, &out).ok());
    EXPECT_TRUE(reader.done());
    EXPECT_EQ(out, c.decoded) << "split at " << split;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonText,
    ::testing::Values(
        TextCase{"escapes", R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
        TextCase{"unicode_escape", R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
        TextCase{"surrogate_pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        TextCase{"lone_high", R"("\ud83dx")", "\xEF\xBF\xBDx"},
        TextCase{"lone_low", R"("\ude00")", "\xEF\xBF\xBD"},
        TextCase{"high_then_escape", R"("\ud83d\n")", "\xEF\xBF\xBD\n"},
        TextCase{"high_then_bmp", R"("\ud83d\u0041")",
                 "\xEF\xBF\xBD"
                 "A"},
        TextCase{"raw_utf8", "\"\xC3\xA9\xF0\x9F\x98\x80\"", "\xC3\xA9\xF0\x9F\x98\x80"},
        TextCase{"invalid_byte", "\"a\xFFz\"", "a\xEF\xBF\xBDz"},
        TextCase{"truncated_sequence", "\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"encoded_surrogate", "\"\xED\xA0\x80\"", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        TextCase{"overlong", "\"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    ParamName());

}  // namespace
