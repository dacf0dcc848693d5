#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "failure_log.h"
#include "stdlog.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;

// Captures what the logger writes to the console.
struct Console {
  TempDir dir;
  int fd = ::open((dir / "console").c_str(), O_RDWR | O_CREAT, 0600);
  ~Console() { ::close(fd); }
  std::string text() const { return testing_support::readFile(dir / "console"); }
};

TEST(Logger, InitCreatesTheFolderAndAppendsToTheDaysFile) {
  TempDir dir;
  Console console;
  ASSERT_TRUE(logger::init(dir / "a/b/logs").ok());
  logger::active().console = console.fd;
  logger::info("first");
  const int line = __LINE__ + 1;
  logger::error("second\nline\n");
  ASSERT_TRUE(logger::init(dir / "a/b/logs").ok());  // another run, same day
  logger::active().console = console.fd;
  logger::info("third");

  std::string log = testing_support::todaysLog(dir / "a/b/logs");
  const std::regex form(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] first\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:" +
      std::to_string(line) +
      " \\[ERROR\\] second\\\\x0aline\\\\x0a\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] third\n");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
  EXPECT_EQ(console.text(), "first\nsecond\\x0aline\\x0a\nthird\n");
}

// The plain log on standard error is used before the activity log exists,
// with error texts that can hold names too.
TEST(Logger, PlainLogOnStandardErrorIsOneLine) {
  Console console;
  int saved = ::dup(STDERR_FILENO);
  ::dup2(console.fd, STDERR_FILENO);
  stdlog("Failed: a\nb\x1b");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  std::string text = console.text();
  EXPECT_EQ(text.substr(text.find(' ', text.find(' ') + 1) + 1), "Failed: a\\x0ab\\x1b\n");
}

TEST(Logger, InitFailsWithoutAUsableFolder) {
  TempDir dir;
  Status st = logger::init("");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir : No such file or directory");
  testing_support::writeFile(dir / "plain", "x");
  EXPECT_FALSE(logger::init(dir / "plain").ok());
}

}  // namespace

namespace {

// Past the cap a failure is only counted; the closing entry names the
// commonest text among those, whatever order they came in.
TEST(FailureLogTest, CountsPastTheCapAndNamesTheCommonestText) {
  TempDir dir;
  Console console;
  ASSERT_TRUE(logger::init(dir / "logs").ok());
  logger::active().console = console.fd;
  Log log;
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
  EXPECT_EQ(console.text(), "4 more failed files not logged (most: download failed: 404 Not Found)\n");
  FailureLog few(log);
  EXPECT_TRUE(few.count("x"));
  few.finish();  // nothing went unlogged: no entry
  EXPECT_EQ(console.text(), "4 more failed files not logged (most: download failed: 404 Not Found)\n");
}

}  // namespace
