// A line on standard error that shows a long transfer moving: the file's
// name, bytes done of the total, rate and time left, redrawn in place. Only
// when standard error is a terminal and the file's transfer has run for about
// a second; never part of the log. It is drawn through the console, which
// erases it before any other line it writes.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "console/console.h"

namespace progress {

// What the line says; the sizes are the file's.
struct View {
  std::string name;
  uint64_t done = 0;
  uint64_t total = 0;         // 0: unknown, no time left shown
  double bytesPerSecond = 0;  // 0: stalled
};

// The text of the line, at most width - 1 columns, so that it never wraps.
// Control characters in the name are shown as the log shows them (\xNN, C1
// as \u00NN) and bytes that are no UTF-8 as \xNN: a name from a server must
// not drive the terminal.
std::string formatLine(const View& view, size_t width);

}  // namespace progress

// The run's progress line, as the actions and the exchange see it.
class ProgressLine {
 public:
  // Draws on console; its rate and its waits go by clock.
  ProgressLine(Console& console, const Clock& clock) : console_(console), clock_(clock) {}

  // A file's transfer starts and ends; end() erases the line.
  void begin(std::string_view name);
  void end();

  // The file has moved done of its total bytes (total 0: unknown): its own
  // bytes, not those of the request that carries it. Called often; draws a
  // few times a second. Outside begin()/end() it does nothing.
  void update(uint64_t done, uint64_t total);

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Sample {
    TimePoint at;
    uint64_t done = 0;
  };

  double currentRate() const;

  Console& console_;
  const Clock& clock_;
  bool active_ = false;  // between begin() and end(), on a terminal
  std::string name_;
  TimePoint started_;
  TimePoint lastDraw_;
  std::deque<Sample> samples_;
};
