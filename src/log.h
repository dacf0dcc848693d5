// The activity log: each message as a full line in the day's log file and as
// the bare message on standard output (under -q: ERROR entries alone, on
// standard error). Nothing is buffered, so a run that
// dies loses no line already logged. Messages carry names and texts from the
// server, so each is written as one line that cannot steer a terminal.
#pragma once

#include <string>
#include <string_view>

#include "status.h"
#include "unique_fd.h"

namespace logger {

// Where a log call stands in the source. Filled in by the compiler at each
// call of info or error: __builtin_FILE and __builtin_LINE in a default
// argument name the caller, as std::source_location::current does, and every
// compiler ferry builds with has them (clang 14 lacks std::source_location).
struct CallSite {
  const char* file;
  unsigned line;
};

struct Logger {
  UniqueFd file;          // the day's log file
  int console = 1;        // standard output
  bool quiet = false;     // no INFO echo; the ERROR echo goes to errorConsole
  int errorConsole = 2;   // standard error

  // Writes "YYYY/MM/DD HH:MM:SS file:line [LEVEL] msg" to the file and msg to
  // the console, each in one write, msg passed through escape::oneLine. Write errors
  // are ignored.
  void log(std::string_view level, std::string_view msg, CallSite where) const;
};

// The process-wide logger; it writes to no file until init succeeds.
Logger& active();

// Creates logDir with its parents, opens the day's file "YYYY-MM-DD.log" in
// it for appending and makes the active logger write there and keep it open.
Status init(const std::string& logDir);

void info(std::string_view msg, CallSite where = {__builtin_FILE(), __builtin_LINE()});
void error(std::string_view msg, CallSite where = {__builtin_FILE(), __builtin_LINE()});

// How many ERROR entries the run has logged so far.
int errorCount();

}  // namespace logger

// The run's activity log, as the actions see it: entries and the count of
// ERROR entries, which decides how the run ends.
class Log {
 public:
  void info(std::string_view msg, logger::CallSite where = {__builtin_FILE(), __builtin_LINE()});
  void error(std::string_view msg, logger::CallSite where = {__builtin_FILE(), __builtin_LINE()});
  int errorCount() const;
};
