// The plain log on standard error, the one ferry has before its activity
// log exists: an error text that holds a name with a line feed or a
// terminal's escape still comes out as one line that cannot steer the
// terminal.
#include "console/stdlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console/console.h"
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

// The plain log on standard error is used before the activity log exists,
// with error texts that can hold names too.
TEST(Logger, PlainLogOnStandardErrorIsOneLine) {
  Captured errors;
  Console console(false, -1, errors.fd);
  stdlog(console, "Failed: a\nb\x1b");
  std::string text = errors.text();
  EXPECT_EQ(text.substr(text.find(' ', text.find(' ') + 1) + 1), "Failed: a\\x0ab\\x1b\n");
}

}  // namespace
