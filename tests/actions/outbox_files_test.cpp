// The outbox as an upload lists it: its files in the order of their names'
// bytes, folders left out, links kept, claims a killed run left apart; and
// the files --exclude leaves alone taken out in that order, claims first.
#include "actions/outbox_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "files/folders.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;
using testing_support::writeFile;

// Renders each entry as one string, so a whole listing compares in one go: a claim "c1" of "b.txt"
// reads "b.txt as c1", an entry without a claim is its bare name. At each index it also checks
// that operator[] and nameOf give the same name.
std::vector<std::string> namesOf(const OutboxFiles& files) {
  std::vector<std::string> names;
  for (size_t i = 0; i < files.size(); ++i) {
    const Pending file = files[i];
    EXPECT_EQ(file.name, std::string(files.nameOf(i)));
    names.push_back(file.claim.empty() ? file.name : file.name + " as " + file.claim);
  }
  return names;
}

const char kClaim[] = ".ferry-claim-0123456789abcdef-b.txt";

TEST(OutboxFiles, ListsFilesByTheirBytesAndClaimsApart) {
  TempDir dir;
  // Written in no sorted order, so the expected order can only come from the listing: '.' is 0x2e,
  // 'B' 0x42, 'a' 0x61, and the 0xc3 that starts the last name comes after all ASCII.
  for (const char* name : {"b.txt", "B.txt", "a", "\xc3\xa9t\xc3\xa9", ".hidden", kClaim}) {
    writeFile(dir / name, "x");
  }
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
  // The link points at the folder, so a listing that judged it by its target would drop it along
  // with "folder".
  ASSERT_EQ(::symlink("folder", (dir / "link").c_str()), 0);
  Folder outbox;
  ASSERT_TRUE(openFolder(dir.path(), &outbox).ok());
  SortedNames names;
  std::vector<std::string> claims;
  ASSERT_TRUE(listOutbox(outbox, &names, &claims).ok());
  EXPECT_EQ(
      namesOf(OutboxFiles({}, std::move(names))),
      (std::vector<std::string>{".hidden", "B.txt", "a", "b.txt", "link", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(claims, std::vector<std::string>{kClaim});
}

struct ExcludeCase {
  const char* what;
  std::vector<std::string> patterns;
  std::vector<std::string> kept;
  std::vector<std::string> leftOut;
};

TEST(OutboxFiles, ExcludedFilesLeaveInOrder) {
  const ExcludeCase cases[] = {
      {"no pattern", {}, {"b.txt as c1", "a.tmp", "b.txt", "c.txt"}, {}},
      {"one pattern", {"*.tmp"}, {"b.txt as c1", "b.txt", "c.txt"}, {"a.tmp"}},
      {"a claim's name too", {"b.*"}, {"a.tmp", "c.txt"}, {"b.txt", "b.txt"}},
      {"several patterns", {"c*", "a*"}, {"b.txt as c1", "b.txt"}, {"a.tmp", "c.txt"}},
      {"everything", {"*"}, {}, {"b.txt", "a.tmp", "b.txt", "c.txt"}},
  };
  for (const ExcludeCase& c : cases) {
    SortedNames::Builder names;
    for (const char* name : {"c.txt", "a.tmp", "b.txt"}) names.add(name);
    // The claim and one listed file share the name "b.txt", so the pattern "b.*" must take out
    // both, and leftOut then holds that name twice.
    OutboxFiles files({Pending{"b.txt", "c1"}}, std::move(names).sorted());
    std::vector<std::string> leftOut;
    files = withoutExcluded(std::move(files), c.patterns, &leftOut);
    EXPECT_EQ(namesOf(files), c.kept) << c.what;
    EXPECT_EQ(leftOut, c.leftOut) << c.what;
  }
}

}  // namespace
