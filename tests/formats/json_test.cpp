#include "formats/json.h"

#include <gtest/gtest.h>

#include "formats/json_string_decoder.h"
#include "formats/json_writer.h"
#include "param_name.h"

namespace {

struct ParseCase {
  const char* name;
  std::string text;
  std::string error;  // empty: must parse
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(JsonParse, ValidatesStrictly) {
  const ParseCase& c = GetParam();
  json::Value v;
  Status st = json::parse(c.text, &v);
  if (c.error.empty()) {
    EXPECT_TRUE(st.ok()) << st.message();
  } else {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParse,
    ::testing::Values(
        ParseCase{"object", R"( {"a": [1, -2.5e+3, true, false, null, "x"]} )", ""},
        ParseCase{"nested", "[[[{}]],{\"k\":{}}]", ""},
        ParseCase{"empty", "", "unexpected end of JSON input"},
        ParseCase{"only_space", " \t\r\n", "unexpected end of JSON input"},
        ParseCase{"bom", "\xEF\xBB\xBF{}",
                  "invalid character '\\xef' looking for beginning of value at offset 0"},
        ParseCase{"form_feed", "{}\f",
                  "invalid character '\\x0c' after top-level value at offset 2"},
        ParseCase{"trailing", "{} x", "invalid character 'x' after top-level value at offset 3"},
        ParseCase{"two_values", "{}{}", "invalid character '{' after top-level value at offset 2"},
        ParseCase{"unclosed", "{\"a\":1", "unexpected end of JSON input"},
        ParseCase{"trailing_comma", "[1,]",
                  "invalid character ']' looking for beginning of value at offset 3"},
        ParseCase{"leading_zero", "01", "invalid character '1' after top-level value at offset 1"},
        ParseCase{"bare_minus", "-", "unexpected end of JSON input"},
        ParseCase{"control_in_text", "\"a\tb\"",
                  "invalid character '\\x09' in string literal at offset 2"},
        ParseCase{"bad_escape", R"("\x")",
                  "invalid character 'x' in string escape code at offset 2"},
        ParseCase{"bad_hex", R"("\u12g4")",
                  "invalid character 'g' in \\u hexadecimal character escape at offset 5"},
        ParseCase{"single_quotes", "'a'",
                  "invalid character '\\'' looking for beginning of value at offset 0"},
        ParseCase{"too_deep", std::string(1001, '[') + std::string(1001, ']'),
                  "exceeded max depth at offset 1000"}),
    ParamName());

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

TEST(JsonParseFirst, ReadsOnlyTheFirstValue) {
  json::Value v;
  ASSERT_TRUE(json::parseFirst("[\"a\"] trailing {garbage", &v).ok());
  ASSERT_EQ(v.items.size(), 1u);
  EXPECT_EQ(v.items[0].text, "a");
  EXPECT_FALSE(json::parseFirst("", &v).ok());
  EXPECT_FALSE(json::parseFirst("\xEF\xBB\xBF[]", &v).ok());
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicates) {
  json::Value v;
  ASSERT_TRUE(json::parse(R"({"a":"1","b":null,"a":"2"})", &v).ok());
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[2].key, "a");
  EXPECT_EQ(v.members[2].value.text, "2");
  EXPECT_EQ(v.members[1].value.type, json::Type::Null);
}

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonQuote : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, EscapesLikeFerrysWriter) {
  EXPECT_EQ(json::quote(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonQuote,
    ::testing::Values(
        QuoteCase{"plain", "report.pdf", "\"report.pdf\""},
        QuoteCase{"quote_backslash", "a\"b\\c", R"("a\"b\\c")"},
        QuoteCase{"short_controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        QuoteCase{"other_controls", std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        QuoteCase{"html", "<a&b>", R"("\u003ca\u0026b\u003e")"},
        QuoteCase{"line_separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        QuoteCase{"utf8_kept", "\xC3\xA9\xF0\x9F\x98\x80", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        QuoteCase{"invalid_utf8", "a\xFF\xE2\x82", R"("a\ufffd\ufffd\ufffd")"},
        QuoteCase{"del_kept", "\x7f", "\"\x7f\""}),
    ParamName());

}  // namespace
