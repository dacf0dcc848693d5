/*
 * Decides whether and how long to wait before a request's next try, and sits the wait out. The
 * number from retryRandom spreads the wait that retryWait picks; its result is in seconds, which
 * the caller converts to a clock span for waitUnlessStopped.
 */
#include "exchange/retry.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>

#include "base/time_scale.h"
#include "system/random_bytes.h"
#include "system/signals.h"

namespace {

// Past this many doublings the step is past any ceiling (and ldexp far from
// overflow).
constexpr int kLongestStepExponent = 24;

}  // namespace

RetryWait retryWait(int failedTry, double random, std::optional<long long> retryAfter,
                    std::optional<double> budgetLeft, double defaultLeft) {
  if (budgetLeft ? *budgetLeft <= 0 : defaultLeft <= 0) return {};
  // The ceiling doubles: 1 s after the first failed try, 8 s after the fourth.
  const double step = std::min(std::ldexp(1.0, std::clamp(failedTry - 1, 0, kLongestStepExponent)),
                               static_cast<double>(kLongestRetryAfterSeconds));
  double wait = random * step;
  if (!budgetLeft) wait = std::min(wait, defaultLeft);
  if (retryAfter) {
    const double asked = static_cast<double>(*retryAfter);
    // Trying sooner than the server asked is no use: 30 s asked with 20 s left gives up.
    if (budgetLeft ? asked > *budgetLeft : *retryAfter > kLongestRetryAfterSeconds) return {};
    wait = std::max(wait, asked);
  }
  if (budgetLeft) wait = std::min(wait, *budgetLeft);
  return {true, wait};
}

double retryRandom() {
  uint64_t bits = 0;
  if (!randomBytes(reinterpret_cast<unsigned char*>(&bits), sizeof bits).ok()) return 0.5;
  // 53 bits fit a double exactly, so the result stays below 1.
  return static_cast<double>(bits >> 11) / static_cast<double>(uint64_t{1} << 53);
}

bool waitUnlessStopped(const StopToken& stop, const Clock& clock, std::chrono::microseconds span) {
  const auto until = clock.now() + span;
  const sigset_t stops = stopSignalSet();
  // Blocked before the check below, a stop signal that lands between check and wait stays pending
  // until the wait, which runs under the old mask.
  const sigset_t waiting = blockSignals(stops);
  bool stopped = false;
  for (;;) {
    if (stop.requested()) {
      stopped = true;
      break;
    }
    const auto now = clock.now();
    if (now >= until) break;
    // A slice of a run second at most, so that a deadline on the clock is
    // seen as soon as a signal is.
    const auto slice = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min<std::chrono::steady_clock::duration>(until - now, runSeconds(1)));
    const timespec timeout{static_cast<time_t>(slice.count() / 1000000000),
                           static_cast<long>(slice.count() % 1000000000)};
    waitWithSignalMask(timeout, waiting);
  }
  restoreSignalMask(waiting);
  return !stopped;
}
