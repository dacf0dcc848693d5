// A fetch answer's one JSON text read as its body arrives, in pieces split
// at every place: the text or null, what follows the value ignored, and any
// other value, a cut text or a bad byte refused with the same message
// wherever the body was split.
#include "formats/json_stream.h"

#include <gtest/gtest.h>

#include "param_name.h"

namespace {

struct Case {
  const char* name;
  std::string body;
  std::string text;   // the decoded text when it succeeds
  std::string error;  // empty: must succeed
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TextValue : public ::testing::TestWithParam<Case> {};

// The body is fed whole and split at every position; both must agree.
TEST_P(TextValue, ReadsTheFirstValueInAnyPieces) {
  const Case& c = GetParam();
  for (size_t split = 0; split <= c.body.size(); ++split) {
    json::TextValueReader reader;
    std::string out;
    Status st = reader.feed(c.body.substr(0, split), &out);
    if (st.ok()) st = reader.feed(c.body.substr(split), &out);
    if (st.ok()) st = reader.finish();
    if (c.error.empty()) {
      ASSERT_TRUE(st.ok()) << st.message() << " split at " << split;
      EXPECT_EQ(out, c.text);
    } else {
      ASSERT_FALSE(st.ok()) << "split at " << split;
      EXPECT_EQ(st.message(), c.error);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextValue,
    ::testing::Values(
        Case{"text", "\"QUJD\"", "QUJD", ""}, Case{"space_around", " \r\n\t\"QQ==\"  ", "QQ==", ""},
        Case{"escaped_newlines", R"("QU\nJD\r\n")", "QU\nJD\r\n", ""}, Case{"null", "null", "", ""},
        Case{"trailing_ignored", "\"QQ==\"{not json", "QQ==", ""},
        Case{"null_then_garbage", "nullx", "", ""},
        Case{"empty", "", "", "unexpected end of JSON input"},
        Case{"unterminated", "\"QUJD", "", "unexpected end of JSON input"},
        Case{"bom", "\xEF\xBB\xBF\"QQ==\"", "",
             "invalid character '\\xef' looking for beginning of value at offset 0"},
        Case{"number", " 12", "", "cannot decode number as a text at offset 1"},
        Case{"object", "{\"a\":1}", "", "cannot decode object as a text at offset 0"},
        Case{"bad_null", "nul!", "", "invalid character '!' in literal null at offset 3"},
        Case{"control_char", "\"a\x01\"", "",
             "invalid character '\\x01' in string literal at offset 2"}),
    ParamName());

}  // namespace
