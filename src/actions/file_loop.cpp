#include "actions/file_loop.h"

#include <utility>

#include "text/shown_name.h"

FileLoop::FileLoop(Run& run, tally::Action action)
    : run_(run), action_(action), failures_(run.log) {}

bool FileLoop::goesOn() const { return ended_.ok() && !run_.stop.requested(); }

Status FileLoop::unlessStopped(Status st) const {
  return st.ok() && run_.stop.requested() ? run_.stop.error() : std::move(st);
}

Status FileLoop::followUpRefused() const {
  return run_.stop.graceOver() ? run_.stop.error() : ended_;
}

void FileLoop::count(const Status& st, uint64_t bytes) {
  if (st.ok() || !run_.stop.requested()) run_.tally.countFile(action_, st.ok(), bytes);
}

void FileLoop::stepEnded(const Status& st, std::initializer_list<std::string_view> names,
                         const LogFailure& logEach) {
  if (!st.ok()) {
    const std::string error = withNamesShown(st.message(), names);
    if (failures_.count(error)) logEach(error);
  }
  // One cause, one line: the other files would wait out the same failure.
  if (oneCause_.endsAction(st, run_.keyAccepted)) ended_ = st;
}

Status FileLoop::outcome(size_t total, std::string_view finishedLine) const {
  if (run_.stop.requested()) return run_.stop.error();
  if (!ended_.ok()) return stoppedAction(ended_, total - done_);
  run_.log.info(finishedLine);
  return Status();
}
