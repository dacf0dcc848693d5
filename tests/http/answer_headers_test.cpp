// What a server's answer headers say about waiting: Retry-After as seconds
// or as an HTTP date, read against the answer's own Date when it has one so
// that a server's clock that is off does not change the wait; anything
// malformed asks for nothing; and a header kept for that is trimmed and
// cut short, whatever length the server sends.
#include "http/answer_headers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "param_name.h"

namespace {

// Fri, 15 Nov 2024 08:00:00 GMT
constexpr std::time_t kNow = 1731657600;

struct AfterCase {
  const char* name;
  std::string retryAfter;
  std::string date;
  std::optional<long long> seconds;
};

void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }

class RetryAfterTest : public ::testing::TestWithParam<AfterCase> {};

TEST_P(RetryAfterTest, ReadsSecondsOrADate) {
  const AfterCase& c = GetParam();
  EXPECT_EQ(http::retryAfterSeconds(c.retryAfter, c.date, kNow), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, RetryAfterTest,
    ::testing::Values(AfterCase{"absent", "", "", {}}, AfterCase{"seconds", "120", "", 120},
                      AfterCase{"zero", "0", "", 0},
                      AfterCase{"huge_seconds_capped", "99999999999999999999", "",
                                366LL * 24 * 3600},
                      AfterCase{"negative", "-5", "", {}}, AfterCase{"fraction", "1.5", "", {}},
                      AfterCase{"garbage", "soon", "", {}},
                      AfterCase{"date_from_local_clock", "Fri, 15 Nov 2024 08:01:30 GMT", "", 90},
                      // The server's clock is 30 s behind ours: its own Date counts.
                      AfterCase{"date_from_answers_date", "Fri, 15 Nov 2024 08:01:30 GMT",
                                "Fri, 15 Nov 2024 07:59:30 GMT", 120},
                      AfterCase{"unreadable_date_header_falls_back",
                                "Fri, 15 Nov 2024 08:00:10 GMT", "never", 10},
                      AfterCase{"date_in_the_past", "Fri, 15 Nov 2024 07:00:00 GMT", "", 0},
                      AfterCase{"obsolete_date_form", "Friday, 15-Nov-24 08:00:05 GMT", "", 5}),
    ParamName());

TEST(AnswerHeaders, KeepsRetryAfterAndDateTrimmedAndShort) {
  http::AnswerHeaders headers;
  keepAnswerHeader("retry-AFTER:  7 \r\n", &headers);
  keepAnswerHeader("Date: Fri, 15 Nov 2024 08:00:00 GMT\r\n", &headers);
  keepAnswerHeader("Retry-After-Not: 9\r\n", &headers);
  keepAnswerHeader("X-Date: 1\r\n", &headers);
  EXPECT_EQ(headers.retryAfter, "7");
  EXPECT_EQ(headers.date, "Fri, 15 Nov 2024 08:00:00 GMT");
  keepAnswerHeader("Retry-After: " + std::string(10000, '9') + "\r\n", &headers);
  EXPECT_EQ(headers.retryAfter.size(), 64u);
}

}  // namespace
