// The length of a run second, and nothing else: the tests' build of ferry
// compiles this file again with FERRY_RUN_SECOND_MS and links it ahead of
// the library, so that its runSecond() is the one the whole binary uses.
#include "base/time_scale.h"

#ifndef FERRY_RUN_SECOND_MS
#define FERRY_RUN_SECOND_MS 1000
#endif

std::chrono::microseconds runSecond() {
  static_assert(FERRY_RUN_SECOND_MS > 0, "a run second must last");
  return std::chrono::milliseconds(FERRY_RUN_SECOND_MS);
}
