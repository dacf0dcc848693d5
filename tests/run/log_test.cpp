#include "run/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "actions/failure_log.h"
#include "console/stdlog.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;

// A file that stands for a console stream, and what was written to it.
struct Captured {
  TempDir dir;
  int fd = ::open((dir / "console").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
  ~Captured() { ::close(fd); }
  std::string text() const { return testing_support::readFile(dir / "console"); }
};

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

// The plain log on standard error is used before the activity log exists,
// with error texts that can hold names too.
TEST(Logger, PlainLogOnStandardErrorIsOneLine) {
  Captured errors;
  Console console(false, -1, errors.fd);
  stdlog(console, "Failed: a\nb\x1b");
  std::string text = errors.text();
  EXPECT_EQ(text.substr(text.find(' ', text.find(' ') + 1) + 1), "Failed: a\\x0ab\\x1b\n");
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

namespace {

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
