// The status file: one run's outcome in the Prometheus text format, for a
// monitoring system to read (node_exporter's textfile collector). Written
// whole at the end of every run that took the lock; counters and the time
// of the last success carry over from the file the previous run left. Every
// series has the working folder as its label `folder`, so that the files of
// several instances can sit in one collector's folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "run/run_tally.h"

enum class Outcome { Ok, Failed, Stopped };
// "ok", "failed" or "stopped", as the status file and the ledger write it.
const char* outcomeName(Outcome outcome);

// The files waiting in the outbox: its entries that are not folders,
// claims of a run in progress or of a killed one included.
struct OutboxState {
  uint64_t files = 0;
  // The oldest birth time among them (birthTimeOf), in seconds since the
  // epoch: ferry's claim and put-back renames reset a file's change time on
  // every run that could not send it, and leave its birth time.
  double oldestBirthSeconds = 0;
};

struct RunRecord {
  double startSeconds = 0;  // since the epoch
  double endSeconds = 0;
  Outcome outcome = Outcome::Ok;
  std::string folder;                 // the working folder's absolute path
  std::string runId;                  // "" when there is none
  std::optional<OutboxState> outbox;  // unknown when the outbox cannot be read
  Tally transfers;                    // what the run's transfers came to
};

// The file's text for this run, given the previous file's text ("" when
// there is none). Counters carry over from the previous file's samples of
// the same folder, and from those without a folder, which ferry wrote
// before it had the label.
std::string formatStatus(const RunRecord& run, std::string_view previous);

// ferry's own file is a few kilobytes, well under half of this at worst
// (the longest folder label, every number at its longest); a larger one was
// not written by it, and read whole it could take all memory.
constexpr size_t kMaxPreviousStatus = 64 << 10;

// The previous file's text into *text: "" when there is none. A file that
// cannot be read or is larger than kMaxPreviousStatus is an error, and
// *text is then "".
Status readPreviousStatus(const std::string& path, std::string* text);

// Replaces the file at path atomically (a temporary, then a rename). A new
// file is 0644, whatever the umask; an existing one keeps its permissions. A
// previous file that could not be read counts as absent, and *warning (when
// given) then says why.
Status writeStatusFile(const std::string& path, const RunRecord& run,
                       std::string* warning = nullptr);

// What waits in the outbox; nullopt when it cannot be read.
std::optional<OutboxState> readOutboxState(const std::string& outbox);

// Seconds since the epoch, now.
double epochSeconds();
