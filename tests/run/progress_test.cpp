// The progress line a person at a terminal sees: sizes, rate and time left,
// the name made safe for the terminal and cut from the front to fit, never
// reaching the last column; drawn after about a second, redrawn a few times
// a second by the run's clock, erased before any other line; and never
// drawn off a terminal.
#include "run/progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "fake_clock.h"
#include "workspace.h"

namespace {

using testing_support::FakeClock;

constexpr uint64_t KiB = 1024, MiB = 1024 * KiB, GiB = 1024 * MiB;

// Plain fields: g++ 12 at -O2 and above warns wrongly (maybe-uninitialized)
// about a table of records that hold strings.
struct Case {
  const char* what;
  const char* name;
  uint64_t done;
  uint64_t total;
  double bytesPerSecond;
  size_t width;
  const char* line;
};

TEST(ProgressLine, Text) {
  const Case cases[] = {
      {"sizes, rate and time left", "report.pdf", 1536, 3 * MiB, 1.0 * MiB, 80,
       "report.pdf  1.5 KiB of 3.0 MiB  1.0 MiB/s  0:03 left"},
      {"hours left", "disk.img", 0, 10 * GiB, 1.0 * MiB, 80,
       "disk.img  0 B of 10.0 GiB  1.0 MiB/s  2:50:40 left"},
      {"unknown total", "x", 512, 0, 2048, 80, "x  512 B  2.0 KiB/s"},
      {"stalled", "x", 512, 4 * KiB, 0, 80, "x  512 B of 4.0 KiB  stalled"},
      {"done", "x", 4 * KiB, 4 * KiB, 100, 80, "x  4.0 KiB of 4.0 KiB  100 B/s"},
      {"escape sequence in the name", "a\x1b[2Jb\n", 0, 0, 1, 80, "a\\x1b[2Jb\\x0a  0 B  1 B/s"},
      {"bytes that are no UTF-8, a C1 control, and UTF-8 kept", "\xff\xc2\x9b\xc3\xa9t\xc3\xa9", 0,
       0, 1, 80, "\\xff\\u009b\xc3\xa9t\xc3\xa9  0 B  1 B/s"},
      {"long name keeps its end", "a-very-long-name-of-a-monthly-export-2025-12.csv", 1, 2, 1, 53,
       "...-export-2025-12.csv  1 B of 2 B  1 B/s  0:01 left"},
      {"no room for the name", "name", 1, 2, 1, 24, "1 B of 2 B  1 B/s  0:01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    progress::View view{c.name, c.done, c.total, c.bytesPerSecond};
    EXPECT_EQ(progress::formatLine(view, c.width), c.line);
  }
}

TEST(ProgressLine, NeverReachesTheLastColumn) {
  std::string wide = "\xe6\x97\xa5\xe6\x9c\xac";
  wide.append(100, '\xe8');
  std::string c1;
  for (int i = 0; i < 50; ++i) c1 += "\xc2\x9b";
  for (const std::string& name : {std::string(300, 'n'), std::string(100, '\x01'), wide, c1}) {
    for (size_t width : {1, 10, 30, 45, 80, 200}) {
      std::string line = progress::formatLine({name, 5 * GiB, 9 * GiB, 7.5 * MiB}, width);
      size_t columns = 0;
      for (unsigned char c : line) columns += c < 0x80 ? 1 : c >= 0xc0 ? 2 : 0;
      EXPECT_LT(columns, std::max<size_t>(width, 1)) << width << ": " << line;
    }
  }
}

// A terminal for standard error: what ferry writes to its end is read at
// the other, byte for byte (raw mode: no newline turned into CR LF).
struct Terminal {
  int master = -1;
  int slave = -1;
  Terminal() {
    termios raw{};
    ::cfmakeraw(&raw);
    ::openpty(&master, &slave, nullptr, &raw, nullptr);
  }
  ~Terminal() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
  // Everything shown up to the line "END", which the caller writes last.
  std::string shownUpToEnd() const {
    std::string text;
    while (text.find("END\n") == std::string::npos) {
      pollfd ready{master, POLLIN, 0};
      if (::poll(&ready, 1, 10000) <= 0) break;  // a bound, not a timing
      char buf[512];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<size_t>(n));
    }
    return text;
  }
};

// Built by append: g++ 12 at -O3 warns wrongly about "\r" + ... here.
std::string erased(size_t columns) {
  std::string text(columns + 2, ' ');
  text.front() = text.back() = '\r';
  return text;
}

// The line waits about a second, redraws a few times a second, and is
// erased before any other line and at the end of the file; time here is
// the run's clock, not the wall's.
TEST(ProgressLine, DrawsOnTheTerminalByTheRunsClock) {
  Terminal terminal;
  ASSERT_GE(terminal.slave, 0) << "no pseudo-terminal";
  FakeClock clock;
  Console console(false, -1, terminal.slave);
  ProgressLine line(console, clock);
  using std::chrono::milliseconds;

  line.begin("report.pdf");
  line.update(0, 1000);
  clock.advance(milliseconds(900));
  line.update(100, 1000);  // under a second: nothing yet
  clock.advance(milliseconds(200));
  line.update(200, 1000);  // drawn
  clock.advance(milliseconds(100));
  line.update(300, 1000);  // too soon to redraw
  console.write(Stream::Errors, Priority::Info, "entry");
  clock.advance(milliseconds(10));
  line.update(310, 1000);  // erased by the entry: drawn again at once
  line.end();
  console.write(Stream::Errors, Priority::Info, "END");

  const std::string first = "report.pdf  200 B of 1000 B  182 B/s  0:04 left";
  const std::string second = "report.pdf  310 B of 1000 B  250 B/s  0:03 left";
  std::string expected = "\r";
  expected += first;
  expected += erased(first.size());
  expected += "entry\n\r";
  expected += second;
  expected += erased(second.size());
  expected += "END\n";
  EXPECT_EQ(terminal.shownUpToEnd(), expected);
}

// Not on a terminal (a log file, a pipe), the line is never drawn.
TEST(ProgressLine, NothingOffATerminal) {
  testing_support::TempDir dir;
  const int file = ::open((dir / "errors").c_str(), O_RDWR | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(file, 0);
  FakeClock clock;
  Console console(false, -1, file);
  ProgressLine line(console, clock);
  line.begin("report.pdf");
  clock.advance(std::chrono::milliseconds(5000));
  line.update(500, 1000);
  line.end();
  ::close(file);
  EXPECT_EQ(testing_support::readFile(dir / "errors"), "");
}

}  // namespace
