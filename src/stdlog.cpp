#include "stdlog.h"

#include <unistd.h>

#include <ctime>

#include "logger/log.h"
#include "progress.h"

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

std::string localTimestamp() { return format("%Y/%m/%d %H:%M:%S"); }

std::string localDate(char sep) {
  std::string s = format("%Y-%m-%d");
  for (char& c : s) {
    if (c == '-') c = sep;
  }
  return s;
}

void stdlog(const std::string& msg) {
  std::string line = localTimestamp() + " " + logger::oneLine(msg) + "\n";
  progress::clear();
  // One write, so a line never interleaves with other output.
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
}
