// The names ferry gives its own temporaries and claims, and only those: a
// leftover temporary of an interrupted run is removed, anything that merely
// looks like one is a user's file and stays, nothing is removed behind a
// link, and each claim name is new.
#include "files/own_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "file_platforms.h"
#include "files/folders.h"
#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::OnEachPlatform;
using testing_support::TempDir;
using testing_support::writeFile;

// Only the leftover cases depend on the platform, as they walk real folders; the claim names are
// checked once, in a plain TEST.
class Temporaries : public OnEachPlatform {};
INSTANTIATE_TEST_SUITE_P(Platforms, Temporaries, testing_support::kPlatforms, ParamName());

TEST(Claims, OnlyFerrysOwnClaimNamesAreClaims) {
  std::string made;
  ASSERT_TRUE(newClaimName("report.pdf", &made).ok());
  // A claim is the prefix, exactly 16 lowercase hex digits, a "-" and a name that is not empty.
  // Only the first prefix is taken off, so a file whose own name starts like a claim comes back
  // whole.
  const struct {
    std::string entry;
    const char* name;  // nullptr: not a claim
  } cases[] = {
      {made, "report.pdf"},
      {".ferry-claim-0123456789abcdef-a", "a"},
      {".ferry-claim-0123456789abcdef-.ferry-claim-x", ".ferry-claim-x"},
      {".ferry-claim-0123456789abcdef-", nullptr},
      {".ferry-claim-0123456789ABCDEF-a", nullptr},
      {".ferry-claim-0123456789abcde-a", nullptr},
      {".ferry-claim-0123456789abcdef_a", nullptr},
      {".ferry-0123456789abcdef.tmp", nullptr},
      {"report.pdf", nullptr},
  };
  for (const auto& c : cases) {
    std::string name;
    // The name is compared only for a real claim; for the rest, just the refusal counts.
    EXPECT_EQ(isClaimName(c.entry, &name), c.name != nullptr) << c.entry;
    if (c.name != nullptr) {
      EXPECT_EQ(name, c.name) << c.entry;
    }
  }
  std::string first;
  std::string second;
  ASSERT_TRUE(newClaimName("a", &first).ok());
  ASSERT_TRUE(newClaimName("a", &second).ok());
  EXPECT_NE(first, second);
}

TEST_P(Temporaries, OnlyFerrysOwnNamesAreLeftovers) {
  struct Case {
    const char* name;
    bool ours;
  };
  // The near misses each break one part of the pattern: upper case, 15 digits, 17 digits, no
  // leading dot, another ending, a "g" among the digits.
  const Case cases[] = {
      {".ferry-0123456789abcdef.tmp", true},  {".ferry-0123456789ABCDEF.tmp", false},
      {".ferry-0123456789abcde.tmp", false},  {".ferry-0123456789abcdef0.tmp", false},
      {"ferry-0123456789abcdef.tmp", false},  {".ferry-0123456789abcdef.part", false},
      {".ferry-0123456789abcdeg.tmp", false}, {"report.csv", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryName(c.name), c.ours) << c.name;

  TempDir dir;
  writeFile(dir / "in/.ferry-0123456789abcdef.tmp", "leftover");
  writeFile(dir / "in/deep/er/.ferry-aaaaaaaaaaaaaaaa.tmp", "leftover");
  writeFile(dir / "in/.ferry-0123456789abcdef.part", "not ours");
  // This name fits the pattern in full, so only its place behind the link can save it.
  writeFile(dir / "outside/.ferry-bbbbbbbbbbbbbbbb.tmp", "behind a link");
  ::symlink((dir / "outside").c_str(), (dir / "in/link").c_str());
  Folder in;
  ASSERT_TRUE(openFolder(dir / "in", &in).ok());
  // Nothing is returned to check, so the outcome is read from the disk. The walk must reach
  // in/deep/er, two folders down, and remove the file there while leaving the emptied folders and
  // the link in place.
  removeLeftoverTemporaries(in);
  EXPECT_EQ(listDir(dir / "in"),
            (std::vector<std::string>{".ferry-0123456789abcdef.part", "deep", "link"}));
  EXPECT_EQ(listDir(dir / "in/deep/er"), std::vector<std::string>{});
  EXPECT_TRUE(exists(dir / "outside/.ferry-bbbbbbbbbbbbbbbb.tmp"));
}

}  // namespace
