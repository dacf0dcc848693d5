// The per-file failures, or the refused names, of one action, logged so that
// no number of failing files floods the log or the console: the first
// kLoggedFailures one by one, the rest only counted, and after the action's
// last file one entry with their number (and, for failures, the commonest
// error text).
#pragma once

#include <cstddef>
#include <string>

#include "run/commonest_text.h"
#include "run/log.h"

// Far more than a person reads through; a server listing a million names
// that all fail still writes a small log.
constexpr size_t kLoggedFailures = 100;

class FailureLog {
 public:
  // Failures: files that were tried and failed. Refusals: listed names
  // refused before any request, whose closing entry names no text.
  enum class Kind { Failures, Refusals };
  explicit FailureLog(Log& log, Kind kind = Kind::Failures) : log_(log), kind_(kind) {}

  // Whether a file's failure would still be logged one by one, so that the
  // entries leading up to one are worth writing too.
  bool logsEach() const { return logged_ < kLoggedFailures; }

  // Counts one failed file with its error text; true when the caller logs it
  // one by one, false when it is only counted.
  bool count(const std::string& error);

  // Logs "N more failed files not logged (most: TEXT)", or "N more refused
  // names not logged", as an ERROR when some went unlogged; nothing
  // otherwise.
  void finish() const;

 private:
  Log& log_;
  Kind kind_;
  size_t logged_ = 0;
  size_t unlogged_ = 0;
  CommonestText texts_;  // the unlogged failures' texts
};
