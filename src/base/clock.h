// The run's time: what the actions, limits and waits read instead of the
// system's clocks, so that tests can run time on.
#pragma once

#include <chrono>

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic: for limits and waits.
  virtual std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::now();
  }
  // The calendar's time: for what is written down.
  virtual std::chrono::system_clock::time_point wallNow() const {
    return std::chrono::system_clock::now();
  }
};
