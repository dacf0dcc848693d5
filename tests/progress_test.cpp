/*
 * Checks the text of a progress line and that it fits the terminal. One test compares whole lines
 * for given sizes, rates and widths; the other tries awkward names at several widths and bounds
 * the columns used.
 */
#include "progress.h"

#include <gtest/gtest.h>

namespace {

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
  // The time left is the remaining bytes over the rate: 10 GiB at 1 MiB/s is 10240 s, or 2:50:40.
  // At width 53 the name loses its head and the line takes 52 columns; at 24 the name and the word
  // "left" both go, leaving 23.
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
  // Lead bytes with no continuation, so not valid UTF-8, after two characters that are.
  wide.append(100, '\xe8');
  std::string c1;
  for (int i = 0; i < 50; ++i) c1 += "\xc2\x9b";
  for (const std::string& name : {std::string(300, 'n'), std::string(100, '\x01'), wide, c1}) {
    for (size_t width : {1, 10, 30, 45, 80, 200}) {
      std::string line = progress::formatLine({name, 5 * GiB, 9 * GiB, 7.5 * MiB}, width);
      size_t columns = 0;
      // Counts two columns for a lead byte and none for its continuation bytes, so a character
      // beyond ASCII is taken as double width; that overstates a narrow one such as é.
      for (unsigned char c : line) columns += c < 0x80 ? 1 : c >= 0xc0 ? 2 : 0;
      // Strictly less, so a width of 1 demands an empty line.
      EXPECT_LT(columns, std::max<size_t>(width, 1)) << width << ": " << line;
    }
  }
}

}  // namespace
