// The waits between the tries of a request: one run second, doubled after
// each try up to five minutes, with full jitter (a random wait between zero
// and that), at least what the server's Retry-After asks for, and never past
// the budget left; and the wait itself, which a stop ends at once.
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"
#include "run/stop.h"

// With no budget, a server that asks for a wait longer than this is not
// coming back within the run.
// The doubled wait stops growing there too.
constexpr long long kLongestRetryAfterSeconds = 5LL * 60;

// Without --retry-max-time and --max-time, the tries of a request end once
// they have taken this long: a server that never recovers holds the run, and
// with it the lock, no longer.
constexpr long long kDefaultRetryBudgetSeconds = 10LL * 60;

struct RetryWait {
  bool retry = false;
  double seconds = 0;  // run seconds
};

// The wait after failed try number failedTry (from 1). random: drawn evenly
// from [0, 1). retryAfter: the server's wish, in run seconds. budgetLeft:
// the run seconds left of the retry budget and of the run's own time limit,
// where there is one. A Retry-After past the budget (or, without one, past
// kLongestRetryAfterSeconds) tries no more. defaultLeft: the run seconds
// left of kDefaultRetryBudgetSeconds, which counts only without a budget:
// once they are spent the tries end, and no doubled wait goes past them, but
// a Retry-After is still waited out whole.
RetryWait retryWait(int failedTry, double random, std::optional<long long> retryAfter,
                    std::optional<double> budgetLeft, double defaultLeft);

// A number drawn evenly from [0, 1) from the kernel's random source (0.5
// where it fails: a wait of half the step is as good as any).
double retryRandom();

// Waits span on the clock unless the run is asked to stop first; the stop
// signals are let in only while it sleeps, so that one that comes ends the
// wait at once. False when the stop ended it.
bool waitUnlessStopped(const StopToken& stop, const Clock& clock, std::chrono::microseconds span);
