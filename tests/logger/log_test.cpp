/*
 * Drives the process-wide logger against a real folder, with a plain file standing in for the
 * console. Init opens the day's log and hands its descriptor back through a pointer; each test run
 * then points the shared L.consoleLogger at the captured file, so one Info or Error call can be
 * checked in both places. Init's failures come back as a Status.
 */
#include "logger/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>

#include "workspace.h"

namespace {

using testing_support::TempDir;

// Captures what the logger writes to the console.
struct Console {
  // Must stay ahead of fd: members initialise in order, and open needs the folder to exist.
  TempDir dir;
  int fd = ::open((dir / "console").c_str(), O_RDWR | O_CREAT, 0600);
  ~Console() { ::close(fd); }
  std::string text() const { return testing_support::readFile(dir / "console"); }
};

TEST(Logger, InitCreatesTheFolderAndAppendsToTheDaysFile) {
  TempDir dir;
  Console console;
  int file = -1;
  ASSERT_TRUE(logger::Init(dir / "a/b/logs", &file).ok());
  logger::L.consoleLogger = console.fd;
  logger::Info("first");
  // Holds the number of the line right below, so nothing may come between this and the Error call.
  const int line = __LINE__ + 1;
  logger::Error("second\nline\n");
  ::close(file);
  ASSERT_TRUE(logger::Init(dir / "a/b/logs", &file).ok());  // another run, same day
  logger::L.consoleLogger = console.fd;
  logger::Info("third");
  ::close(file);

  std::string log = testing_support::todaysLog(dir / "a/b/logs");
  // The message's newlines reach the file unescaped, so its trailing one leaves a blank line
  // before the third entry.
  const std::regex form(
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] first\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:" +
      std::to_string(line) +
      " \\[ERROR\\] second\nline\n\n"
      "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d log_test\\.cpp:\\d+ \\[INFO\\] third\n");
  EXPECT_TRUE(std::regex_match(log, form)) << log;
  EXPECT_EQ(console.text(), "first\nsecond\nline\n\nthird\n");
}

TEST(Logger, InitFailsWithoutAUsableFolder) {
  TempDir dir;
  int file = -1;
  Status st = logger::Init("", &file);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir : No such file or directory");
  testing_support::writeFile(dir / "plain", "x");
  EXPECT_FALSE(logger::Init(dir / "plain", &file).ok());
}

}  // namespace
