// The test-file request, and its dry run.
#include "actions/actions.h"
#include "actions/file_loop.h"

Status createTestFiles(Run& run, Exchange& exchange) {
  run.log.info("Create test files");
  Status st = exchange.test();
  FileLoop loop(run, std::nullopt);
  // Recorded before the outcome is checked, so a failed request leaves a record too.
  loop.record(recordOf("test", "", st, "sent", st.message()));
  if (st.ok()) run.log.info("Create test files finished.");
  return loop.stopAt(FileLoop::Step::End, st);
}

// Takes no Exchange, so it can send nothing: it only logs and succeeds.
Status previewTestFiles(Run& run) {
  run.log.info("Would ask for test files");
  return Status();
}
