// The test-file request, and its dry run.
#include "actions/action_shared.h"
#include "actions/actions.h"
#include "actions/file_loop.h"

Status createTestFiles(Run& run, Exchange& exchange) {
  run.log.info("Create test files");
  Status st = exchange.test();
  writeRecord(run, recordOf("test", "", st, "sent", st.message()));
  if (st.ok()) run.log.info("Create test files finished.");
  const FileLoop loop(run, std::nullopt);
  return loop.stopAt(FileLoop::Step::End, st);
}

Status previewTestFiles(Run& run) {
  run.log.info("Would ask for test files");
  return Status();
}
