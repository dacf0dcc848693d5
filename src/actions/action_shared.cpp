/*
 * Writes and syncs the run's ledger, doing neither without one, and opens working folders.
 */
#include "actions/action_shared.h"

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
  // Whatever code the sync gave, callers see LocalIo, a failure on this side.
  return Status::error("the ledger is not on disk: " + st.message(), Status::Code::LocalIo);
}

Status openWorkingFolder(const std::string& path, Folder* out) {
  return path.empty() ? openFolder(".", "", out) : openFolder(path, out);
}
