// The ledger: one JSON object per line for every file an action decided
// about, and one per run, so that "did the partner get orders.csv, which
// version, when?" has an answer after the log has rotated away. Each line
// goes out in one append; sync() makes them durable. No record is longer
// than a few KiB, and a download's failures, whose number the server sets,
// are on record one by one only up to kRecordedFailures a run.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/status.h"
#include "files/folders.h"
#include "files/unique_fd.h"
#include "run/commonest_text.h"
#include "run/run_tally.h"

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
  // The name's whole length when name holds only its first bytes (a listed
  // name too long to keep); 0 when name is whole.
  uint64_t nameBytes = 0;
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
// A record's name and path are cut as the log shows them (shownName), the
// name's whole length then under "nameBytes"; an error text past
// kRecordedErrorBytes is cut the same way.
constexpr size_t kRecordedErrorBytes = 512;
// A download's records of files that failed or were refused, one by one
// in a run, as many as the log's failures; the rest are counted in one
// record before the run's.
constexpr size_t kRecordedFailures = 100;

// One line each, with its newline; names and texts escaped as in the log.
std::string formatFileRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                             const FileRecord& record);
// The record of a download's failures past the first kRecordedFailures:
// result "unrecorded", how many, and the commonest error among them.
std::string formatUnrecordedRecord(const std::string& runId,
                                   std::chrono::system_clock::time_point at, uint64_t files,
                                   std::string_view error);
std::string formatRunRecord(const std::string& runId, std::chrono::system_clock::time_point at,
                            const RunSummary& run);

class Ledger {
 public:
  explicit Ledger(const Clock& clock) : clock_(clock) {}

  // Opens path for appending, creating it 0644 before the umask, and starts
  // the run: its id (the one the status file names too) and its start time.
  // Only a regular file is opened (see openRegularForAppend). A ledger whose
  // last byte is no line feed (a record cut short by a full disk) gets one
  // first, so that the cut record does not swallow the next.
  Status open(const std::string& path, std::string runId);

  // Appends the record, or only counts it: a download's failure past the
  // first kRecordedFailures. Only the first failure comes back, as the log
  // then has its cause; sync() fails from then on.
  Status add(const FileRecord& record);
  // Appends the record of the failures only counted, if any, then the run's.
  Status endRun(std::string_view outcome, const Tally& counts);

  // Makes every record so far durable; fails too when one could not be
  // written. The first time in a run it also makes the ledger's name
  // durable in its folder: a ledger this run created, or one a killed run
  // left, may not be there after a power cut otherwise.
  Status sync();

  const std::string& path() const { return path_; }

 private:
  Status append(const std::string& line);
  Status endWithLineFeed();
  // Counts a failure past the first kRecordedFailures; false while it is
  // to be on record itself.
  bool onlyCounted(const FileRecord& record);

  const Clock& clock_;
  UniqueFd fd_;
  Folder folder_;  // holds the ledger's name
  bool nameSynced_ = false;
  uint64_t failures_ = 0;     // a download's, on record or counted
  CommonestText unrecorded_;  // the error texts of those only counted
  std::string path_;
  std::string runId_;
  std::chrono::system_clock::time_point start_;
  Status broken_;  // the first record that could not be written
};
