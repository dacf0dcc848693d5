// The rule that ends a transfer that has all but stopped: only after a
// whole window below the limit's pace, counted from the last burst, so that
// a slow but steady transfer lives and a silent one ends; and its message
// in the words libcurl uses for its own.
#include "http/low_speed.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/time_scale.h"

namespace {

using Clock = std::chrono::steady_clock;

// One look at a transfer: when (in run seconds since it went out), how many
// bytes had moved by then, and whether the rule ends it there.
struct Look {
  double at;
  uint64_t moved;
  bool tooSlow;
};

struct Case {
  const char* what;
  std::vector<Look> looks;
};

// The time a unit test sees is ferry's own (a run second is a second here),
// but no case waits: each look names its moment.
TEST(LowSpeedRule, EndsATransferOnlyAfterAWholeWindowBelowTheLimit) {
  const Case cases[] = {
      {"silent from the start", {{1, 0, false}, {59, 0, false}, {59.9, 0, false}, {60, 0, true}}},
      {"a byte a second never keeps up",
       {{10, 10, false}, {30, 30, false}, {59, 59, false}, {61, 61, true}}},
      {"just above the limit's pace, looked at rarely or often",
       {{30, 3030, false}, {60, 6060, false}, {60.5, 6111, false}, {200, 20200, false}}},
      {"a burst, then silence: the window counts from the burst",
       {{5, 1'000'000, false},
        {60, 1'000'000, false},
        {64.9, 1'000'000, false},
        {65, 1'000'000, true}}},
      {"a burst every 50 seconds keeps a transfer alive, however slow on average",
       {{49, 0, false},
        {50, 2000, false},
        {99, 2000, false},
        {100, 4000, false},
        {140, 4000, false}}},
      {"a late burst that catches up with the whole window saves it",
       {{50, 0, false}, {59, 6000, false}, {118, 6000, false}, {119, 6000, true}}},
      {"counts that went back, a request sent again, start over",
       {{40, 5000, false}, {50, 10, false}, {109, 10, false}, {110, 10, true}}},
  };
  const Clock::time_point start{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LowSpeedRule rule;
    rule.restart(start, 0);
    for (const Look& look : c.looks) {
      const auto at = start + std::chrono::duration_cast<Clock::duration>(
                                  look.at * std::chrono::duration<double>(runSecond()));
      EXPECT_EQ(rule.tooSlow(at, look.moved), look.tooSlow) << "at " << look.at;
    }
  }
}

TEST(LowSpeedRule, SaysSoInLibcurlsWords) {
  EXPECT_EQ(LowSpeedRule::message(),
            "Timeout was reached: Operation too slow. Less than 100 bytes/sec transferred the "
            "last 60 seconds");
}

}  // namespace
