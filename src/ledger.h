// The ledger: one JSON object per line for every file an action decided
// about, and one per run, so that "did the partner get orders.csv, which
// version, when?" has an answer after the log has rotated away. Each line
// goes out in one append; sync() makes them durable.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "clock.h"
#include "run_tally.h"
#include "status.h"
#include "unique_fd.h"

// What became of one file, or of the test request.
struct FileRecord {
  std::string_view action;  // "upload", "download" or "test"
  std::string name;         // as the server knows it; none for "test"
  // "sent", "received", "failed", "refused", "left", "stopped" or
  // "uncommitted".
  std::string_view result;
  std::optional<uint64_t> bytes;
  std::string sha256;  // hex, of a file sent or received whole
  std::string path;    // where the file ended on this side
  long httpStatus = 0;
  std::string error;
};

// A file's record for the outcome st: okResult when it is ok, and otherwise
// what the failure means, with its HTTP status. error: st's text as the
// log shows it.
FileRecord recordOf(std::string_view action, std::string name, const Status& st,
                    std::string_view okResult, std::string error);

// The run's record: its start, end, outcome ("ok", "failed", "stopped") and
// the tally's counts.
struct RunSummary {
  std::chrono::system_clock::time_point start;
  std::string_view outcome;
  Tally counts;
};

// RFC 3339 in UTC with milliseconds: 2026-12-15T04:48:30.123Z.
std::string formatTime(std::chrono::system_clock::time_point t);
// One line each, with its newline; names and texts escaped as in the log.
std::string formatFileRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                             const FileRecord& record);
std::string formatRunRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                            const RunSummary& run);

class Ledger {
 public:
  explicit Ledger(const Clock& clock) : clock_(clock) {}

  // Opens path for appending, creating it 0644 before the umask, and starts
  // the run: its id (the one the status file names too) and its start time.
  Status open(const std::string& path, std::string runId);

  // Appends the record. Only the first failure comes back, as the log then
  // has its cause; sync() fails from then on.
  Status add(const FileRecord& record);
  // Appends the run's record.
  Status endRun(std::string_view outcome, const Tally& counts);

  // Makes every record so far durable; fails too when one could not be
  // written.
  Status sync();

  const std::string& path() const { return path_; }

 private:
  Status append(const std::string& line);

  const Clock& clock_;
  UniqueFd fd_;
  std::string path_;
  std::string runId_;
  std::chrono::system_clock::time_point start_;
  Status broken_;  // the first record that could not be written
};
