/*
 * Decides whether one file's failure ends the whole action, and builds the status the action then
 * returns.
 */
#include "action.h"

#include <utility>

OneCauseStop::Repeatable OneCauseStop::repeatableOf(const Status& st) {
  if (st.ok()) return Repeatable::None;
  if (st.is(Status::Code::NoAnswer)) return Repeatable::NoAnswer;
  return st.httpStatus() == 401 ? Repeatable::KeyRefused : Repeatable::None;
}

bool OneCauseStop::endsAction(const Status& st) {
  if (st.is(Status::Code::Unreachable)) return true;
  // A success or any other error gives None and so breaks the streak: 401, ok, 401 goes on, while
  // 401, 401 ends at the second.
  const Repeatable now = repeatableOf(st);
  const bool again = now != Repeatable::None && now == last_;
  last_ = now;
  return again;
}

Status stoppedAction(const Status& cause, size_t left) {
  // The cause's code and HTTP status are kept, so a caller can still test for them.
  return Status::answered(cause.message() + "; " + std::to_string(left) +
                              (left == 1 ? " file" : " files") + " left for the next run",
                          cause.code(), cause.httpStatus());
}

Status endOfAction(const Run& run, Status st) {
  return run.stop.requested() ? run.stop.error() : std::move(st);
}

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
