// The texts ferry writes into JSON (the ledger, the upload's record): a
// quote, a backslash and every control escaped; <, >, & and the two line
// separators that end a line in JavaScript escaped too, so that a name
// stays harmless inside a page or a script; valid UTF-8 kept, and each
// byte that is no UTF-8 replaced.
#include "formats/json_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "param_name.h"

namespace {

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
