// The bound on per-file failures in the log: the first ones are logged
// each, the rest only counted, and the closing entry gives their number and
// the commonest text among them, whatever order they came in; a run that
// stayed under the bound writes no closing entry.
#include "actions/failure_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "captured_stream.h"
#include "console/console.h"
#include "run/log.h"
#include "workspace.h"

namespace {

using testing_support::Captured;

// Past the cap a failure is only counted; the closing entry names the
// commonest text among those, whatever order they came in.
TEST(FailureLogTest, CountsPastTheCapAndNamesTheCommonestText) {
  Captured captured;
  Console console(false, captured.fd, -1);
  Log log(console);
  FailureLog failures(log);
  for (size_t i = 0; i < kLoggedFailures; ++i) {
    EXPECT_TRUE(failures.logsEach());
    EXPECT_TRUE(failures.count("download failed: 500 Internal Server Error"));
  }
  EXPECT_FALSE(failures.logsEach());
  for (const char* text : {"download failed: 403 Forbidden", "download failed: 404 Not Found",
                           "download failed: 404 Not Found", "deleting failed: 404 Not Found"}) {
    EXPECT_FALSE(failures.count(text));
  }
  failures.finish();
  EXPECT_EQ(captured.text(),
            "4 more failed files not logged (most: download failed: 404 Not Found)\n");
  FailureLog few(log);
  EXPECT_TRUE(few.count("x"));
  few.finish();  // nothing went unlogged: no entry
  EXPECT_EQ(captured.text(),
            "4 more failed files not logged (most: download failed: 404 Not Found)\n");
}

}  // namespace
