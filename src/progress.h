// A line on standard error that shows a long transfer moving: the file's
// name, bytes done of the total, rate and time left, redrawn in place. Only
// when standard error is a terminal and the file's transfer has run for about
// a second; never part of the log. Whatever writes to the console first calls
// clear(), so a log line never shares the terminal line with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace progress {

// A file's transfer starts and ends; end() erases the line.
void begin(std::string_view name);
void end();

// The file has moved done of its total bytes (total 0: unknown): its own
// bytes, not those of the request that carries it. Called often; draws a few
// times a second. Outside begin()/end() it does nothing.
void update(uint64_t done, uint64_t total);

// Erases the line if it is shown; the next update() draws it again.
void clear();

// What the line says; the sizes are the file's.
struct View {
  std::string name;
  uint64_t done = 0;
  uint64_t total = 0;           // 0: unknown, no time left shown
  double bytesPerSecond = 0;    // 0: stalled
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
  void begin(std::string_view name) { progress::begin(name); }
  void update(uint64_t done, uint64_t total) { progress::update(done, total); }
  void end() { progress::end(); }
};
