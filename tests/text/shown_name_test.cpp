// How a long name shows in the log and in error texts: cut at a character,
// never inside one, with its whole length, also inside an error text that
// holds it as a name or within a path.
#include "text/shown_name.h"

#include <gtest/gtest.h>

namespace {

TEST(ShownName, LongNamesAreCutAtACharacterWithTheirLength) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const std::string e = "\xC3\xA9";  // two bytes
  const Case cases[] = {
      {"short", "a.txt", "a.txt"},
      {"at the limit", std::string(200, 'a'), std::string(200, 'a')},
      {"one byte over", std::string(201, 'a'), std::string(200, 'a') + "... (201 bytes)"},
      // Byte 200 falls inside the character: it goes whole.
      {"character across the cut", std::string(199, 'a') + e + "b",
       std::string(199, 'a') + "... (202 bytes)"},
      {"character before the cut", std::string(198, 'a') + e + "b",
       std::string(198, 'a') + e + "... (201 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(shownName(c.name), c.shown) << c.what;
}

TEST(ShownName, ErrorTextsShowTheNamesTheyHoldCut) {
  const std::string name(300, 'n');
  const std::string path = "inbox/" + name;
  const std::string shown = std::string(200, 'n') + "... (300 bytes)";
  EXPECT_EQ(withNamesShown("write " + path + ": No space left on device", {path, name}),
            "write " + std::string("inbox/") + std::string(194, 'n') +
                "... (306 bytes): No space left on device");
  EXPECT_EQ(withNamesShown("\"" + name + "\" and \"" + name + "\"", {path, name}),
            "\"" + shown + "\" and \"" + shown + "\"");
  EXPECT_EQ(withNamesShown("short name a.txt", {"a.txt"}), "short name a.txt");
}

}  // namespace
