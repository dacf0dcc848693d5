// One action's files, one after another, under the rules the upload and the
// download share: when a stop keeps the next file or step from starting,
// which files count, how failures are logged, and when one cause ends the
// whole action.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "actions/action_shared.h"
#include "actions/failure_log.h"
#include "run/run.h"
#include "run/run_tally.h"
#include "base/status.h"

class FileLoop {
 public:
  // action: where the files' outcomes are counted.
  FileLoop(Run& run, tally::Action action);

  // Before the next file: false once a stop came or a failure ended the
  // action.
  bool goesOn() const;

  // After an answer that came whole but is not kept yet (a fetched file
  // not yet saved): once a stop came it is dropped, and the file ends as
  // stopped. An upload answered with 200 needs no such look: the server has
  // the file, which moves whatever came meanwhile, or the next run would
  // deliver it again.
  Status unlessStopped(Status st) const;

  // Before a step that follows a file kept on this side (the commit of a
  // saved download): the stop once its grace is over, or the failure that
  // ended the action, and the step waits for the next run; ok when it may
  // be taken, also within a stop's grace: the file came before the stop,
  // and left without its step it would be delivered again.
  Status followUpRefused() const;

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
  // failure is handed to logEach with its text, the names shown as the log
  // shows them, while failures are logged one by one, and only counted for
  // the summary after that. The one-cause stop judges every step handed
  // here, ok or not: a success between two failures of one cause keeps
  // them apart.
  using LogFailure = std::function<void(const std::string& error)>;
  void stepEnded(const Status& st, std::initializer_list<std::string_view> names,
                 const LogFailure& logEach);

  // A file is done and off the server's or the outbox's hands.
  void done() { ++done_; }
  size_t doneCount() const { return done_; }

  // After the last file: the failures not logged one by one, in one entry.
  void logSummary() const { failures_.finish(); }

  // How the action ends, of total files: as stopped once a stop came; by the
  // failure that ended it, with the files not done left for the next run;
  // or with finishedLine logged.
  Status outcome(size_t total, std::string_view finishedLine) const;

 private:
  Run& run_;
  tally::Action action_;
  OneCauseStop oneCause_;
  FailureLog failures_;
  Status ended_;  // the failure that ended the action
  size_t done_ = 0;
};
