#include "actions/action_shared.h"

#include <utility>

OneCauseStop::Repeatable OneCauseStop::repeatableOf(const Status& st, bool keyAccepted) {
  if (st.ok()) return Repeatable::None;
  if (st.is(Status::Code::NoAnswer)) return Repeatable::NoAnswer;
  return st.httpStatus() == 401 && !keyAccepted ? Repeatable::KeyRefused : Repeatable::None;
}

bool OneCauseStop::endsAction(const Status& st, bool keyAccepted) {
  if (st.is(Status::Code::Unreachable)) return true;
  const Repeatable now = repeatableOf(st, keyAccepted);
  const bool again = now != Repeatable::None && now == last_;
  last_ = now;
  return again;
}

Status stoppedAction(const Status& cause, size_t left) {
  return Status::answered(cause.message() + "; " + std::to_string(left) +
                              (left == 1 ? " file" : " files") + " left for the next run",
                          cause.code(), cause.httpStatus());
}

Status endOfAction(const Run& run, Status st) {
  return run.stop.requested() ? run.stop.error() : std::move(st);
}

void writeRecord(Run& run, const FileRecord& record) {
  if (run.ledger == nullptr) return;
  if (Status st = run.ledger->add(record); !st.ok()) {
    run.log.error("Cannot write the ledger: " + st.message());
  }
}

Status syncLedger(const Run& run) {
  if (run.ledger == nullptr) return Status();
  Status st = run.ledger->sync();
  if (st.ok()) return st;
  return Status::error("the ledger is not on disk: " + st.message(), Status::Code::LocalIo);
}

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
