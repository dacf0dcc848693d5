/*
 * Puts together the plain log's lines and the local times they start with. A message is folded to
 * one line and joined to its timestamp before the console gets it, so the whole entry goes out in
 * a single write.
 */
#include "console/stdlog.h"

#include <ctime>

#include "base/escape.h"

namespace {

std::tm now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format(const char* fmt) {
  std::tm tm = now();
  char buf[64];
  size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
  return std::string(buf, n);
}

}  // namespace

// A run writes many lines a second: each second is formatted once (per
// thread, so that none waits for another).
std::string localTimestamp() {
  // No current time equals -1, so a thread's first call always formats.
  thread_local std::time_t formattedAt = -1;
  thread_local std::string formatted;
  const std::time_t t = std::time(nullptr);
  if (t != formattedAt) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    // strftime returns the length written, here 19, without the terminating null.
    formatted.assign(buf, std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm));
    formattedAt = t;
  }
  return formatted;
}

std::string localDate(char sep) {
  // Formatted with '-' first, then each '-' is swapped for sep.
  std::string s = format("%Y-%m-%d");
  for (char& c : s) {
    if (c == '-') c = sep;
  }
  return s;
}

void stdlog(Console& console, const std::string& msg, Priority priority) {
  std::string line = localTimestamp();
  line += ' ';
  line += escape::oneLine(msg);
  line += '\n';
  console.write(Stream::Errors, priority, line);
}

void advise(Console& console, const std::string& msg) {
  if (!console.quiet()) stdlog(console, msg, Priority::Advisory);
}
