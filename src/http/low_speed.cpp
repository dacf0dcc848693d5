/*
 * Judges a transfer span by span from a running byte count: a span that keeps up moves since_
 * forward, a slow one leaves it, so slow spans add up until the limit is reached.
 */
#include "http/low_speed.h"

#include <curl/curl.h>

#include "base/time_scale.h"

void LowSpeedRule::restart(std::chrono::steady_clock::time_point now, uint64_t moved) {
  since_ = now;
  spanStart_ = now;
  movedAtSpanStart_ = moved;
}

bool LowSpeedRule::tooSlow(std::chrono::steady_clock::time_point now, uint64_t moved) {
  // Counts that went back (a request sent again from its start) start over.
  if (moved < movedAtSpanStart_) {
    restart(now, moved);
    return false;
  }
  const double span = inRunSeconds(now - spanStart_);
  if (span >= 1) {
    // The limit grows with the span: 2.5 seconds need 250 bytes.
    if (static_cast<double>(moved - movedAtSpanStart_) >=
        static_cast<double>(kLowSpeedBytes) * span) {
      since_ = now;
    }
    // A new span starts whatever the verdict.
    spanStart_ = now;
    movedAtSpanStart_ = moved;
  }
  return now - since_ >= runSeconds(kLowSpeedSeconds);
}

std::string LowSpeedRule::message() {
  return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
         ": Operation too slow. Less than " + std::to_string(kLowSpeedBytes) +
         " bytes/sec transferred the last " + std::to_string(kLowSpeedSeconds) + " seconds";
}
