// The plain log on standard error, the one ferry has before its activity
// log exists: an error text that holds a name with a line feed or a
// terminal's escape still comes out as one line that cannot steer the
// terminal.
#include "console/stdlog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "captured_stream.h"
#include "console/console.h"
#include "workspace.h"

namespace {

using testing_support::Captured;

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
