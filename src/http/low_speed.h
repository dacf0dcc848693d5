// A peer that stalls or drips would otherwise hold an unattended run for as
// long as it likes: a request fails once it moved fewer than kLowSpeedBytes
// a second for kLowSpeedSeconds in a row. A slow but live link moves far
// more, and common reverse proxies give up on a silent server sooner.
// libcurl has the same rule, but counts its time in whole real seconds;
// this one counts run seconds (time_scale.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class LowSpeedRule {
 public:
  static constexpr uint64_t kLowSpeedBytes = 100;
  static constexpr long kLowSpeedSeconds = 60;

  // Starts the clock again at `now`, when `moved` bytes had moved.
  void restart(std::chrono::steady_clock::time_point now, uint64_t moved);

  // Whether the transfer, `moved` bytes both ways so far, has now stayed
  // below the limit for kLowSpeedSeconds. The pace is judged over each run
  // second (or the longer span between two looks): whenever one such span
  // keeps up with the limit, the clock starts again, so a link that sends
  // in bursts lives as long as a steady one.
  bool tooSlow(std::chrono::steady_clock::time_point now, uint64_t moved);

  // The failure in libcurl's words, as users of other tools know it.
  static std::string message();

 private:
  std::chrono::steady_clock::time_point since_;      // the last span that kept up ended
  std::chrono::steady_clock::time_point spanStart_;  // the span being judged
  uint64_t movedAtSpanStart_ = 0;
};
