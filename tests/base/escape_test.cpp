// How outside text is made fit for a log line or a terminal: every message
// one line, every control (C0, DEL, C1) and every byte that is no UTF-8
// written as an escape so that no name can forge an entry or steer the
// terminal, valid UTF-8 left as it is, and hex in either case.
#include "base/escape.h"

#include <gtest/gtest.h>

namespace {

struct OneLineCase {
  const char* what;
  std::string msg;
  std::string written;
};

TEST(Escape, EveryMessageIsOneLineThatCannotSteerATerminal) {
  const OneLineCase cases[] = {
      {"plain text", "File saved: inbox/a b.txt", "File saved: inbox/a b.txt"},
      {"UTF-8", "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xC2\xA0",
       "caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80 \xC2\xA0"},
      {"backslashes as they are", "a\\x0a\\u0085", "a\\x0a\\u0085"},
      {"line feed", "ok\n[INFO] File saved: x", "ok\\x0a[INFO] File saved: x"},
      {"carriage return and tab", "a\rb\tc", "a\\x0db\\x09c"},
      {"NUL", std::string("a\0b", 3), "a\\x00b"},
      {"ESC title sequence", "\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"DEL", "a\x7f", "a\\x7f"},
      {"C1 controls", "\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\\u0080\\u0085\\u009b\\u009f"},
      {"C2 then C1", "\xC2\xC2\x9B", "\\xc2\\u009b"},
      {"bytes that are no UTF-8", "\x9B\xC2 \xFF\xC2", "\\x9b\\xc2 \\xff\\xc2"},
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},
      {"a character cut off at the end", "ok\xE6\x97", "ok\\xe6\\x97"},
  };
  for (const OneLineCase& c : cases) {
    EXPECT_EQ(escape::oneLine(c.msg), c.written) << c.what;
  }
}

TEST(Escape, HexInBothCases) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  std::string lower;
  escape::appendHex(lower, bytes, sizeof bytes);
  EXPECT_EQ(lower, "000fa5ff");
  std::string upper;
  for (unsigned char b : bytes) escape::appendHex(upper, b, escape::HexCase::Upper);
  EXPECT_EQ(upper, "000FA5FF");
}

// The progress line and the log see the same control characters; the caller
// decides what every other byte becomes.
TEST(Escape, ControlAtTellsHowManyBytesItTook) {
  struct Case {
    const char* what;
    std::string s;
    size_t at;
    size_t took;
    std::string written;
  };
  const Case cases[] = {
      {"C0", "a\x01", 1, 1, "\\x01"},
      {"DEL", "\x7f", 0, 1, "\\x7f"},
      {"C1", "\xC2\x9B", 0, 2, "\\u009b"},
      {"C2 cut off at the end", "\xC2", 0, 0, ""},
      {"C2 before no C1", "\xC2\xA0", 0, 0, ""},
      {"C1's second byte alone", "\x9B", 0, 0, ""},
      {"printable", "a", 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(escape::appendControl(out, c.s, c.at), c.took) << c.what;
    EXPECT_EQ(out, c.written) << c.what;
  }
}

}  // namespace
