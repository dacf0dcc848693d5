#include "action.h"

#include <utility>

#include "stop.h"

Status stoppedAction(const Status& cause, size_t left) {
  return Status::error(cause.message() + "; " + std::to_string(left) +
                           (left == 1 ? " file" : " files") + " left for the next run",
                       cause.code());
}

Status endOfAction(Status st) { return stopRequested() ? stoppedError() : std::move(st); }

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
