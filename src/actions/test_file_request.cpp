// The test-file request, and its dry run.
#include "actions/action_shared.h"
#include "actions/actions.h"

Status createTestFiles(Run& run, Exchange& exchange) {
  run.log.info("Create test files");
  Status st = exchange.test();
  writeRecord(run, recordOf("test", "", st, "sent", st.message()));
  if (st.ok()) run.log.info("Create test files finished.");
  return endOfAction(run, st);
}

Status previewTestFiles(Run& run) {
  run.log.info("Would ask for test files");
  return Status();
}
