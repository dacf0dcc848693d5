// The waits between a request's tries and the server's Retry-After, as
// pure functions: the schedule with a fixed draw, the headers as a server
// may send them.
#include "exchange/retry.h"

#include <gtest/gtest.h>

#include <string>

#include "http/answer_headers.h"
#include "param_name.h"

namespace {

struct WaitCase {
  const char* name;
  int failedTry;
  double random;
  std::optional<long long> retryAfter;
  std::optional<double> budgetLeft;
  double defaultLeft;  // of the default budget, which counts only without one
  bool retry;
  double seconds;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class RetryWaitTest : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RetryWaitTest, DoublesWithJitterHonoursTheServerAndTheBudget) {
  const WaitCase& c = GetParam();
  const RetryWait wait = retryWait(c.failedTry, c.random, c.retryAfter, c.budgetLeft, c.defaultLeft);
  EXPECT_EQ(wait.retry, c.retry);
  if (c.retry) {
    EXPECT_DOUBLE_EQ(wait.seconds, c.seconds);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Schedule, RetryWaitTest,
    ::testing::Values(
        WaitCase{"first_step_is_one_second", 1, 0.5, {}, {}, 600, true, 0.5},
        WaitCase{"doubles_each_try", 3, 0.5, {}, {}, 600, true, 2},
        WaitCase{"full_jitter_may_wait_nothing", 4, 0, {}, {}, 600, true, 0},
        WaitCase{"step_grows_to_five_minutes", 10, 0.5, {}, {}, 600, true, 150},
        WaitCase{"step_stops_growing_at_five_minutes", 500, 0.5, {}, {}, 600, true, 150},
        WaitCase{"retry_after_is_the_least", 1, 0.9, 4, {}, 600, true, 4},
        WaitCase{"jitter_above_retry_after_stays", 4, 0.75, 2, {}, 600, true, 6},
        WaitCase{"capped_at_the_budget", 5, 0.99, {}, 3.0, 600, true, 3},
        WaitCase{"retry_after_within_budget", 1, 0.1, 3, 3.0, 600, true, 3},
        WaitCase{"retry_after_past_budget", 1, 0.1, 4, 3.0, 600, false, 0},
        WaitCase{"budget_spent", 1, 0.1, {}, 0.0, 600, false, 0},
        WaitCase{"five_minutes_without_budget", 1, 0.1, 300, {}, 600, true, 300},
        WaitCase{"past_five_minutes_without_budget", 1, 0.1, 301, {}, 600, false, 0},
        WaitCase{"long_retry_after_with_a_long_budget", 1, 0.1, 3600, 7200.0, 600, true, 3600},
        WaitCase{"default_budget_caps_the_doubled_wait", 12, 0.9, {}, {}, 100, true, 100},
        WaitCase{"default_budget_spent", 2, 0.5, {}, {}, 0, false, 0},
        WaitCase{"retry_after_waited_out_past_the_default_budget", 9, 0.1, 250, {}, 100, true,
                 250},
        WaitCase{"a_given_budget_replaces_the_default", 12, 0.9, {}, 1000.0, 0, true, 270}),
    ParamName());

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
    ::testing::Values(
        AfterCase{"absent", "", "", {}},
        AfterCase{"seconds", "120", "", 120},
        AfterCase{"zero", "0", "", 0},
        AfterCase{"huge_seconds_capped", "99999999999999999999", "", 366LL * 24 * 3600},
        AfterCase{"negative", "-5", "", {}},
        AfterCase{"fraction", "1.5", "", {}},
        AfterCase{"garbage", "soon", "", {}},
        AfterCase{"date_from_local_clock", "Fri, 15 Nov 2024 08:01:30 GMT", "", 90},
        // The server's clock is 30 s behind ours: its own Date counts.
        AfterCase{"date_from_answers_date", "Fri, 15 Nov 2024 08:01:30 GMT",
                  "Fri, 15 Nov 2024 07:59:30 GMT", 120},
        AfterCase{"unreadable_date_header_falls_back", "Fri, 15 Nov 2024 08:00:10 GMT", "never",
                  10},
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
