// Paths joined and cut lexically, as ferry does before any call reaches the
// file system: a second path stays relative to the first, "." and ".."
// resolve without climbing above the root, and a path's last component
// ("." for an empty path).
#include "base/paths.h"

#include <gtest/gtest.h>

namespace {

struct JoinCase {
  std::string first, second, joined;
};

TEST(Paths, JoinNormalisesLexically) {
  const JoinCase cases[] = {
      {"outbox", "a.txt", "outbox/a.txt"},
      {"outbox/", "/a.txt", "outbox/a.txt"},  // the second path stays relative
      {"a//b/./c", "../d", "a/b/d"},
      {"/", "x", "/x"},
      {"/a", "../../x", "/x"},  // nothing climbs above the root
      {"a", "../../x", "../x"},
      {"", "a//b/", "a/b"},  // empty first: the second alone
      {"", "", ""},
      {"", "/x", "/x"},
      {"sent", "", "sent"},
      {".", "x", "x"},
      {"/srv/outbox", "a.txt", "/srv/outbox/a.txt"},  // clean already: kept as it is
      {"a", ".", "a"},
      {"a", "..", "."},
      {"..", "x", "../x"},
      {"a", ".b", "a/.b"},  // names that only start like "." or ".."
      {"a", "..b", "a/..b"},
      {"a", "b/", "a/b"},
      {"/", "", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joinPath(c.first, c.second), c.joined) << c.first << " + " << c.second;
  }
}

TEST(Paths, BaseName) {
  EXPECT_EQ(baseName("outbox/report.pdf"), "report.pdf");
  EXPECT_EQ(baseName("a/b/"), "b");
  EXPECT_EQ(baseName("plain"), "plain");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_EQ(baseName(""), ".");
}

}  // namespace
