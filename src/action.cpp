#include "action.h"

#include <utility>

#include "legacy_run.h"  // until the action takes the run
#include "stop.h"

bool OneCauseStop::endsAction(const Status& st, const FailureCause& cause) {
  using Reach = FailureCause::Reach;
  if (!st.ok() && cause.reach == Reach::EveryFile) return true;
  const bool repeated = !st.ok() && cause.reach == Reach::Repeated;
  const bool again = repeated && pending_ && cause == last_;
  pending_ = repeated;
  last_ = cause;
  return again;
}

Status stoppedAction(const Status& cause, size_t left) {
  return Status::error(cause.message() + "; " + std::to_string(left) +
                           (left == 1 ? " file" : " files") + " left for the next run",
                       cause.code());
}

Status endOfAction(Status st) { return stopRequested() ? stoppedError() : std::move(st); }

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
