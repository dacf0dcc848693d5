// The JSON reader that config.json and the server's answers go through:
// strict about what it takes, with an error that names the character and
// its offset, a depth limit against a hostile nesting, members kept in
// order with their duplicates, and a reader of the first value that leaves
// whatever follows alone.
#include "formats/json.h"

#include <gtest/gtest.h>

#include "param_name.h"

namespace {

// One row of the table below. The text is a std::string, so a row can build its input at run time,
// as too_deep does with 1001 brackets of each kind.
struct ParseCase {
  const char* name;
  std::string text;
  std::string error;  // empty: must parse
};

// GoogleTest finds this printer by argument-dependent lookup, so it has to stay in the namespace
// of ParseCase. A failing row is then shown by its name and not as a dump of its bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class JsonParse : public ::testing::TestWithParam<ParseCase> {};

// An accepted row is judged by its status alone; the tree in v is not looked at here.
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

TEST(JsonParseFirst, ReadsOnlyTheFirstValue) {
  json::Value v;
  ASSERT_TRUE(json::parseFirst("[\"a\"] trailing {garbage", &v).ok());
  // The size has to be asserted before items[0] is read, or a wrong parse would index past the
  // end.
  ASSERT_EQ(v.items.size(), 1u);
  EXPECT_EQ(v.items[0].text, "a");
  // Leniency covers only what follows the value: an empty text and a byte order mark in front
  // still fail.
  EXPECT_FALSE(json::parseFirst("", &v).ok());
  EXPECT_FALSE(json::parseFirst("\xEF\xBB\xBF[]", &v).ok());
}

TEST(JsonParse, KeepsMembersInOrderWithDuplicates) {
  json::Value v;
  ASSERT_TRUE(json::parse(R"({"a":"1","b":null,"a":"2"})", &v).ok());
  // The repeated key keeps a place of its own, so "a" stands at 0 and again at 2; choosing between
  // the two is left to whoever reads the members.
  ASSERT_EQ(v.members.size(), 3u);
  EXPECT_EQ(v.members[2].key, "a");
  EXPECT_EQ(v.members[2].value.text, "2");
  EXPECT_EQ(v.members[1].value.type, json::Type::Null);
}

}  // namespace
