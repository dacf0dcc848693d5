// The activity log: each message as a full line in the day's log file and as
// the bare message on the console's standard output (under -q: ERROR entries
// alone, on standard error). Nothing is buffered, so a run that dies loses no
// line already logged. Messages carry names and texts from the server, so
// each is written as one line that cannot steer a terminal.
#pragma once

#include <string>
#include <string_view>

#include "base/status.h"
#include "console/console.h"
#include "files/unique_fd.h"

namespace logger {

// Where a log call stands in the source. Filled in by the compiler at each
// call of info or error: __builtin_FILE and __builtin_LINE in a default
// argument name the caller, as std::source_location::current does, and every
// compiler ferry builds with has them (clang 14 lacks std::source_location).
struct CallSite {
  const char* file;
  unsigned line;
};

}  // namespace logger

// Whether name is that of a day's file, "YYYY-MM-DD.log", in a log folder.
bool isDayLogName(const std::string& name);

// The run's activity log: entries and the count of ERROR entries, which
// decides how the run ends.
class Log {
 public:
  // Entries reach the console alone until a file is opened.
  explicit Log(Console& console) : console_(console) {}
  // Entries go to file, which the log then owns (tests log to a file of
  // their own).
  Log(Console& console, UniqueFd file) : console_(console), file_(std::move(file)) {}

  // Creates logDir with its parents and opens the day's file
  // "YYYY-MM-DD.log" in it for appending; entries go there from now on.
  Status open(const std::string& logDir);

  // Writes "YYYY/MM/DD HH:MM:SS file:line [LEVEL] msg" to the file and msg
  // to the console, each in one write, msg passed through escape::oneLine.
  // Write errors are ignored.
  void info(std::string_view msg, logger::CallSite where = {__builtin_FILE(), __builtin_LINE()});
  void error(std::string_view msg, logger::CallSite where = {__builtin_FILE(), __builtin_LINE()});

  // How many ERROR entries the run has logged so far.
  int errorCount() const { return errors_; }

 private:
  void write(std::string_view level, std::string_view msg, logger::CallSite where);

  Console& console_;
  UniqueFd file_;
  int errors_ = 0;
};
