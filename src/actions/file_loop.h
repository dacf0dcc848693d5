// One action's files, one after another, under the rules the upload and the
// download share: when a stop keeps the next file or step from starting,
// which files count, how failures and refusals are logged, and when one
// cause ends the whole action, and the file's record in the ledger. Every
// file's outcome passes through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/failure_log.h"
#include "base/status.h"
#include "run/ledger.h"
#include "run/run.h"
#include "run/run_tally.h"

// The one-cause stop: whether a file's failure ends the action, so that the
// other files do not each wait out the same failure. A failure that cannot
// depend on the file (Code::Unreachable) ends it at once; one that may
// (Code::NoAnswer, or the key refused with 401 while no request of the run
// has been answered with 200 using it) ends it only when the next file
// meets the same, so that a server that refuses one file never keeps the
// files after it from moving. Once the key was accepted, a 401 is the
// file's own refusal (a permission per file) and ends nothing.
class OneCauseStop {
 public:
  // Called once per step of a file that was tried, with its result: true
  // when the action ends here. keyAccepted: as Run::keyAccepted.
  bool endsAction(const Status& st, bool keyAccepted);
  // Whether st, met again by the next file, would end the action.
  static bool endsOnRepeat(const Status& st, bool keyAccepted) {
    return repeatableOf(st, keyAccepted) != Repeatable::None;
  }

 private:
  enum class Repeatable { None, KeyRefused, NoAnswer };
  static Repeatable repeatableOf(const Status& st, bool keyAccepted);

  Repeatable last_ = Repeatable::None;
};

// Why an outbox file is held back for a later run: not claimed, no
// failure, its ledger record "left", and said once per run (FileLoop::
// leftAlone). The one list of such reasons; a new one is added here and
// named where the claim meets it (outbox_claim.cpp).
enum class HoldBack {
  Locked,          // another process holds it locked: another run, or a producer
  OpenForWriting,  // a process has it open for writing
  TooYoung,        // it changed more recently than --min-age
};

// Whether the file waits for its writer, which the status file counts in a
// series of its own: a lock may be another run's, and says nothing of one.
constexpr bool waitsForWriter(HoldBack why) { return why != HoldBack::Locked; }

// The action's error once a failure that meets every file stopped it
// before left files were done.
Status stoppedAction(const Status& cause, size_t left);

class FileLoop {
 public:
  // counted: where the files' outcomes are counted; none for a dry run,
  // whose files count nowhere.
  FileLoop(Run& run, std::optional<tally::Action> counted);

  // Where the stop is asked; each point asks it in its own way.
  enum class Step {
    // Before the next file: the stop once it came, or the failure that
    // ended the action.
    NextFile,
    // After an answer that came whole but is not kept yet (a fetched file
    // not yet saved): once a stop came it is dropped, and the file ends as
    // stopped. An upload answered with 200 needs no such look: the server
    // has the file, which moves whatever came meanwhile, or the next run
    // would deliver it again.
    Keep,
    // Before a step that follows a file kept on this side (the commit of a
    // saved download): the stop once its grace is over, or the failure
    // that ended the action; within a stop's grace it may be taken: the
    // file came before the stop, and left without its step it would be
    // delivered again.
    FollowUp,
    // The action's end: a stop that came while it ran is how it ends,
    // whatever else it met on the way; the run then ends by the stop.
    End,
  };
  // What keeps the step from going on, or, for Keep and End, what the step
  // that ended with st comes to; ok when it goes on.
  Status stopAt(Step step, const Status& st = Status()) const;

  // Whether st, met again by the next file, would end the action.
  bool endsOnRepeat(const Status& st) const {
    return OneCauseStop::endsOnRepeat(st, run_.keyAccepted);
  }

  // A file's transfer ended with st after bytes (the file's size for an
  // upload, the bytes received for a download): counted as done or failed,
  // unless the stop interrupted it, which leaves it neither.
  void count(const Status& st, uint64_t bytes);

  // Whether a failure would still be logged one by one, so that the entries
  // leading up to one are worth writing too.
  bool logsEach() const { return failures_.logsEach(); }

  // One step of a file ended (its transfer, or the commit after it). A
  // failure comes back as its text, the names shown as the log shows them,
  // for the caller to log while failures are logged one by one; after that
  // it is only counted for the summary, and nothing comes back. The
  // one-cause stop judges every step handed here, ok or not: a success
  // between two failures of one cause keeps them apart.
  std::optional<std::string> stepEnded(const Status& st,
                                       std::initializer_list<std::string_view> names);

  // A name refused by st before any request for it: a failed file, stop or
  // not, its text back as stepEnded gives it, under a bound of its own. It
  // says nothing of the server, so the one-cause stop does not see it.
  std::optional<std::string> refused(const Status& st,
                                     std::initializer_list<std::string_view> names);

  // A file not claimed, for no failure (st is Code::Elsewhere): held back
  // for why, or, with none, another run's or gone meanwhile. st's message
  // says which, once, at INFO; a dry run says the same of the file.
  void leftAlone(const Status& st, std::optional<HoldBack> why);

  // The outbox paths whose names --exclude matched, which are left alone:
  // one line counts them, and with each (a dry run) every one is named
  // before it.
  void leftOut(const std::vector<std::string>& paths, bool each);

  // Whether the run keeps a ledger, whose records are worth making.
  bool keepsRecords() const { return run_.ledger != nullptr; }

  // Puts the record in the run's ledger, when it keeps one. The first record
  // that cannot be written is an ERROR; the run goes on, and no downloaded
  // file is committed after it (see syncLedger).
  void record(const FileRecord& record);

  // Makes the ledger's records durable before a step that lets the server
  // drop a file, so that no file leaves the server without its record on
  // disk. Ok without a ledger.
  Status syncLedger() const;

  // A file is done and off the server's or the outbox's hands.
  void done() { ++done_; }
  size_t doneCount() const { return done_; }

  // After the last file: the refusals and the failures not logged one by
  // one, an entry each.
  void logSummary() const;

  // How the action ends, of total files: as stopped once a stop came; by the
  // failure that ended it, with the files not done left for the next run;
  // or with finishedLine logged.
  Status outcome(size_t total, std::string_view finishedLine) const;

 private:
  Run& run_;
  std::optional<tally::Action> counted_;
  OneCauseStop oneCause_;
  FailureLog failures_;
  FailureLog refusals_;
  Status ended_;  // the failure that ended the action
  size_t done_ = 0;
};
