/*
 * Calls a transfer too slow once a full window has passed without the bytes due for the time
 * elapsed. Every tooSlow() check that finds the pace kept opens a new window through restart(), so
 * only an unbroken slow stretch adds up.
 */
#include "low_speed.h"

#include <curl/curl.h>

#include "time_scale.h"

void LowSpeedRule::restart(std::chrono::steady_clock::time_point now, uint64_t moved) {
  since_ = now;
  movedSince_ = moved;
}

bool LowSpeedRule::tooSlow(std::chrono::steady_clock::time_point now, uint64_t moved) {
  const double due = static_cast<double>(kLowSpeedBytes) * inRunSeconds(now - since_);
  // Counts that went back (a request sent again from its start) start over.
  if (moved < movedSince_ || static_cast<double>(moved - movedSince_) >= due) {
    restart(now, moved);
    return false;
  }
  return now - since_ >= runSeconds(kLowSpeedSeconds);
}

std::string LowSpeedRule::message() {
  return std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
         ": Operation too slow. Less than " + std::to_string(kLowSpeedBytes) +
         " bytes/sec transferred the last " + std::to_string(kLowSpeedSeconds) + " seconds";
}
