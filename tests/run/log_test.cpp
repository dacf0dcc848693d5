// The activity log: a file a day in a folder it creates, appended to by
// every run of that day, each entry stamped with its time and source line
// and made one line, errors counted; under -q the console shows only the
// errors, on standard error, while the file keeps every entry; and a log
// folder that cannot be made fails the open instead of losing entries.
#include "run/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "captured_stream.h"
#include "workspace.h"

namespace {

using testing_support::Captured;
using testing_support::TempDir;

TEST(Logger, OpenCreatesTheFolderAndAppendsToTheDaysFile) {
  TempDir dir;
  Captured out;
  Console console(false, out.fd, -1);
  Log first(console);
  ASSERT_TRUE(first.open(dir / "a/b/logs").ok());
  first.info("first");
  const int line = __LINE__ + 1;
  first.error("second\nline\n");
  EXPECT_EQ(first.errorCount(), 1);
  Log second(console);
  ASSERT_TRUE(second.open(dir / "a/b/logs").ok());  // another run, same day
  second.info("third");
  EXPECT_EQ(second.errorCount(), 0);

  std::string log = testing_support::todaysLog(dir / "a/b/logs");
  const std::regex form(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] first\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:" +
      std::to_string(line) +
      " \\[ERROR\\] second\\\\x0aline\\\\x0a\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] third\n");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
  EXPECT_EQ(out.text(), "first\nsecond\\x0aline\\x0a\nthird\n");
}

// Under -q the console shows the ERROR entries alone, on standard error;
// the file has every entry either way.
TEST(Logger, QuietConsoleShowsErrorsAloneOnStandardError) {
  TempDir dir;
  Captured out;
  Captured errors;
  Console console(true, out.fd, errors.fd);
  Log log(console);
  ASSERT_TRUE(log.open(dir / "logs").ok());
  log.info("fine");
  log.error("broken");
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(errors.text(), "broken\n");
  const std::string file = testing_support::todaysLog(dir / "logs");
  EXPECT_NE(file.find("[INFO] fine\n"), std::string::npos) << file;
  EXPECT_NE(file.find("[ERROR] broken\n"), std::string::npos) << file;
}

TEST(Logger, OpenFailsWithoutAUsableFolder) {
  TempDir dir;
  Console console(false, -1, -1);
  Log log(console);
  Status st = log.open("");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir : No such file or directory");
  testing_support::writeFile(dir / "plain", "x");
  EXPECT_FALSE(log.open(dir / "plain").ok());
}

}  // namespace
