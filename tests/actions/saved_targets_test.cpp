// The files a run saved, found again by path and by folder and name, with
// digests that spread and with digests that all collide: a hit is always
// the name that saved that very path or entry first, a miss is a miss.
#include "actions/saved_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

uint64_t allTheSame(std::string_view) { return 42; }
uint64_t byLength(std::string_view text) { return text.size() % 2; }

struct Digests {
  const char* name;
  SavedTargets::Digest digest;
};
void PrintTo(const Digests& digests, std::ostream* out) { *out << digests.name; }

struct SavedTargetsTest : ::testing::TestWithParam<Digests> {
  std::vector<std::string> relatives;  // the path each listed name is saved as
  SavedTargets saved{[this](size_t listed) { return relatives.at(listed); }, GetParam().digest};

  size_t save(const std::string& relative, std::optional<uint32_t> folder) {
    relatives.push_back(relative);
    saved.add(relatives.size() - 1, relative, folder);
    return relatives.size() - 1;
  }
};

TEST_P(SavedTargetsTest, FindsTheFirstSaverOfAPathOrAnEntry) {
  const size_t ab = save("a/b", 1);
  const size_t b = save("b", 0);
  const size_t noFolder = save("c/d", std::nullopt);
  save("a/b", 1);                    // the same path again keeps its first saver
  const size_t lb = save("l/b", 1);  // another path to the same entry
  struct Case {
    std::string path;
    std::optional<size_t> byPath;
    uint32_t folder;
    std::string base;
    std::optional<size_t> byEntry;
  };
  const Case cases[] = {
      {"a/b", ab, 1, "b", ab},
      {"b", b, 0, "b", b},
      {"c/d", noFolder, 2, "d", std::nullopt},
      {"l/b", lb, 1, "c", std::nullopt},
      {"a", std::nullopt, 3, "b", std::nullopt},
      {"a/bb", std::nullopt, 0, "a", std::nullopt},
      {"", std::nullopt, 1, "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saved.byPath(c.path), c.byPath) << c.path;
    EXPECT_EQ(saved.byEntry(c.folder, c.base), c.byEntry) << c.folder << " " << c.base;
  }
}

// The i-th of many files: its base name, and its path in one of 7 folders.
// (Built a part at a time: g++ 12 warns falsely of a chain of + here.)
std::string baseOf(size_t i) {
  std::string base = "f";
  base += std::to_string(i);
  return base;
}
std::string pathOf(size_t i) {
  std::string path = "d";
  path += std::to_string(i % 7);
  path += '/';
  path += baseOf(i);
  return path;
}

// Enough files to grow the tables many times: every one is found again, in
// its own folder only.
TEST_P(SavedTargetsTest, GrowsWithoutLosingAFile) {
  const size_t count = GetParam().digest == &textDigest ? 20000 : 1500;
  for (size_t i = 0; i < count; ++i) save(pathOf(i), static_cast<uint32_t>(i % 7));
  for (size_t i = 0; i < count; ++i) {
    ASSERT_EQ(saved.byPath(pathOf(i)), i);
    ASSERT_EQ(saved.byEntry(static_cast<uint32_t>(i % 7), baseOf(i)), i);
    ASSERT_EQ(saved.byEntry(static_cast<uint32_t>(i % 7 + 1), baseOf(i)), std::nullopt);
  }
  EXPECT_EQ(saved.byPath(pathOf(count * 7)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Digests, SavedTargetsTest,
                         ::testing::Values(Digests{"Spread", &textDigest},
                                           Digests{"AllColliding", &allTheSame},
                                           Digests{"TwoValues", &byLength}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
