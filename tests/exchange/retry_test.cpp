// The waits between a request's tries, with the random draw fixed: the
// doubling step and its cap, full jitter, a server's Retry-After as the
// least wait and the budget as the most, and the default budget that
// counts only when the operator gave none.
#include "exchange/retry.h"

#include <gtest/gtest.h>

#include <optional>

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
  const RetryWait wait =
      retryWait(c.failedTry, c.random, c.retryAfter, c.budgetLeft, c.defaultLeft);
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
        WaitCase{"retry_after_waited_out_past_the_default_budget", 9, 0.1, 250, {}, 100, true, 250},
        WaitCase{"a_given_budget_replaces_the_default", 12, 0.9, {}, 1000.0, 0, true, 270}),
    ParamName());

}  // namespace
