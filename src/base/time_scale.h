// Every duration of a run is counted in run seconds: the limits a peer
// meets (connect, TLS handshake, low speed), the grace a stop gives an
// answer, --max-time and the stuck lock holder's age, and how often a
// waiting transfer looks at the stop. A run second is a second in ferry as
// shipped. The tests' build of ferry links a run second of a few
// milliseconds instead (time_scale.cpp), so that tests of those limits run
// in moments; it is fixed when the binary is built, never read from the
// environment or the command line.
#pragma once

#include <chrono>

// How long one run second lasts in this binary.
std::chrono::microseconds runSecond();

// How long `count` run seconds last.
inline std::chrono::microseconds runSeconds(long long count) { return count * runSecond(); }

// A span of real time as a count of run seconds.
template <typename Rep, typename Period>
double inRunSeconds(std::chrono::duration<Rep, Period> span) {
  return std::chrono::duration<double>(span) / std::chrono::duration<double>(runSecond());
}
