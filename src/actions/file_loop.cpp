/*
 * Turns the results of an action's files into tallies, log texts, ledger records and the action's
 * own end. A caller hands a step's result to stepEnded, which stores it in ended_ when it ends the
 * action. From then on stopAt answers a successful step with that error, and outcome builds the
 * final status from it. No later success clears ended_.
 */
#include "actions/file_loop.h"

#include <utility>

#include "text/shown_name.h"

OneCauseStop::Repeatable OneCauseStop::repeatableOf(const Status& st, bool keyAccepted) {
  if (st.ok()) return Repeatable::None;
  if (st.is(Status::Code::NoAnswer)) return Repeatable::NoAnswer;
  return st.httpStatus() == 401 && !keyAccepted ? Repeatable::KeyRefused : Repeatable::None;
}

bool OneCauseStop::endsAction(const Status& st, bool keyAccepted) {
  if (st.is(Status::Code::Unreachable)) return true;
  const Repeatable now = repeatableOf(st, keyAccepted);
  // The result before this one decides: two NoAnswer in a row return true on the second, while
  // NoAnswer, a success and NoAnswer again do not, because the success set last_ to None.
  const bool again = now != Repeatable::None && now == last_;
  last_ = now;
  return again;
}

Status stoppedAction(const Status& cause, size_t left) {
  return Status::answered(cause.message() + "; " + std::to_string(left) +
                              (left == 1 ? " file" : " files") + " left for the next run",
                          cause.code(), cause.httpStatus());
}

FileLoop::FileLoop(Run& run, std::optional<tally::Action> counted)
    : run_(run),
      counted_(counted),
      failures_(run.log),
      refusals_(run.log, FailureLog::Kind::Refusals) {}

Status FileLoop::stopAt(Step step, const Status& st) const {
  const bool stopped = step == Step::FollowUp ? run_.stop.graceOver() : run_.stop.requested();
  // Only the action's end gives way to the stop when it failed otherwise.
  if (stopped && (st.ok() || step == Step::End)) return run_.stop.error();
  // Outside Step::End a failed st keeps its own error even after a stop; a successful one gives
  // ended_, which is ok until some failure ended the action.
  return st.ok() ? ended_ : st;
}

void FileLoop::count(const Status& st, uint64_t bytes) {
  if (!counted_) return;
  if (st.ok() || !run_.stop.requested()) run_.tally.countFile(*counted_, st.ok(), bytes);
}

std::optional<std::string> FileLoop::stepEnded(const Status& st,
                                               std::initializer_list<std::string_view> names) {
  // One cause, one line: the other files would wait out the same failure.
  if (oneCause_.endsAction(st, run_.keyAccepted)) ended_ = st;
  // Successes leave only after endsAction has seen them, since that call resets last_.
  if (st.ok()) return std::nullopt;
  std::string error = withNamesShown(st.message(), names);
  if (!failures_.count(error)) return std::nullopt;
  return error;
}

std::optional<std::string> FileLoop::refused(const Status& st,
                                             std::initializer_list<std::string_view> names) {
  // Counted here directly, because count() would skip the failure once a stop was requested.
  if (counted_) run_.tally.countFile(*counted_, false, 0);
  std::string error = withNamesShown(st.message(), names);
  if (!refusals_.count(error)) return std::nullopt;
  return error;
}

void FileLoop::leftAlone(const Status& st, std::optional<HoldBack> why) {
  run_.log.info(st.message());
  if (counted_ && why && waitsForWriter(*why)) run_.tally.countHeldBack();
}

void FileLoop::leftOut(const std::vector<std::string>& paths, bool each) {
  if (paths.empty()) return;
  if (each) {
    for (const std::string& path : paths) {
      run_.log.info("Would leave " + shownName(path) + " alone: its name matches --exclude");
    }
  }
  run_.log.info(std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files") +
                " in the outbox left alone: " +
                (paths.size() == 1 ? "its name matches" : "their names match") + " --exclude");
}

void FileLoop::record(const FileRecord& record) {
  if (run_.ledger == nullptr) return;
  if (Status st = run_.ledger->add(record); !st.ok()) {
    run_.log.error("Cannot write the ledger: " + st.message());
  }
}

Status FileLoop::syncLedger() const {
  if (run_.ledger == nullptr) return Status();
  Status st = run_.ledger->sync();
  if (st.ok()) return st;
  return Status::error("the ledger is not on disk: " + st.message(), Status::Code::LocalIo);
}

void FileLoop::logSummary() const {
  refusals_.finish();
  failures_.finish();
}

Status FileLoop::outcome(size_t total, std::string_view finishedLine) const {
  // With total 10 and done_ 7, the cause's message gains "; 3 files left for the next run". done_
  // must not exceed total, or the unsigned difference would wrap to a huge number.
  Status st = stopAt(Step::End, ended_.ok() ? Status() : stoppedAction(ended_, total - done_));
  if (st.ok()) run_.log.info(finishedLine);
  return st;
}
