// A run's clock whose time moves only when the test moves it.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace testing_support {

struct FakeClock : Clock {
  std::chrono::steady_clock::time_point at;
  std::chrono::steady_clock::time_point now() const override { return at; }
  void advance(std::chrono::steady_clock::duration by) { at += by; }
};

}  // namespace testing_support
