// Open folders, through which the file layer reaches every name: a path
// below a base never leads out of it, whether through an absolute link, a
// link that climbs out or a loop, however the path is resolved; looking
// creates nothing; and a listing tells folders from the rest without
// following a link.
#include "files/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "file_platforms.h"
#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::OnEachPlatform;
using testing_support::TempDir;

// Each TEST_P of this suite runs once per entry of kPlatforms, so what these cases expect has to
// hold on all of them alike.
class Folders : public OnEachPlatform {};
INSTANTIATE_TEST_SUITE_P(Platforms, Folders, testing_support::kPlatforms, ParamName());

TEST_P(Folders, OpenBelowCreatesFoldersAndNeverLeavesTheBase) {
  TempDir dir;
  ::mkdir((dir / "base").c_str(), 0755);
  ::mkdir((dir / "outside").c_str(), 0755);
  ::mkdir((dir / "base/real").c_str(), 0755);
  // Two ways out to the same folder: "away" names it by an absolute path, "up" by climbing with
  // "..". "inside" is the counterexample, a relative link whose target stays below the base.
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "base/away").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (dir / "base/up").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir / "base/inside").c_str()), 0);
  Folder base;
  ASSERT_TRUE(openFolder(dir / "base", &base).ok());

  Folder sub;
  // Neither a, b nor c exists yet, so this one call has to make all three. The path it reports is
  // the base's path with the relative one appended.
  ASSERT_TRUE(openBelow(base, "a/b/c", &sub).ok());
  EXPECT_EQ(sub.path(), (dir / "base/a/b/c"));
  EXPECT_TRUE(exists(dir / "base/a/b/c"));
  // "." opens the base itself, and the reported path gains no trailing "/.".
  ASSERT_TRUE(openBelow(base, ".", &sub).ok());
  EXPECT_EQ(sub.path(), (dir / "base"));
  ASSERT_TRUE(openBelow(base, "inside/x", &sub).ok());  // a link that stays inside is fine
  EXPECT_TRUE(exists(dir / "base/real/x"));

  // "away" ends at the link itself, while the other two go on past it to a name that does not
  // exist. Those would need a new folder in outside, so they also show whether the refusal comes
  // before any folder is made.
  for (const std::string relative : {"away", "away/deeper", "up/x"}) {
    Status st = openBelow(base, relative, &sub);
    ASSERT_FALSE(st.ok()) << relative;
    EXPECT_NE(st.message().find("a symbolic link leads out of " + (dir / "base")),
              std::string::npos)
        << st.message();
    EXPECT_TRUE(st.is(Status::Code::LocalIo)) << relative;
  }
  EXPECT_EQ(listDir(dir / "outside"), std::vector<std::string>{});
}

// Identifies a folder by device and inode, so two spellings of one folder compare equal. stat
// follows links: for a link the result is the folder it leads to, not the link itself.
FileId idOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return FileId{st.st_dev, st.st_ino};
}

// Both ways of resolving a path below the base agree on every kind of link.
TEST_P(Folders, FollowLinksOnlyWhileTheyStayInside) {
  TempDir dir;
  ::mkdir((dir / "base").c_str(), 0755);
  ::mkdir((dir / "base/real").c_str(), 0755);
  ::mkdir((dir / "base/real/deep").c_str(), 0755);
  ::mkdir((dir / "outside").c_str(), 0755);
  // The targets differ in how they travel, not just in where they end. "absolute" and "upAndBack"
  // both name base/real, yet are refused: the first starts from the root, the second steps above
  // the base before it comes back. "roundabout" also uses "..", but from base/real that only
  // reaches base, so it is allowed.
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"inside", "real"},
      {"chain", "inside/deep"},
      {"roundabout", "real/../real"},
      {"sibling", "../../real"},
      {"absolute", dir / "base/real"},
      {"up", "../outside"},
      {"upAndBack", "../base/real"},
      {"loop", "loop"},
  };
  for (const auto& link : links) {
    // "sibling" has to lie two folders deep for its target to stay inside: from base/real/deep,
    // "../.." is base, and "real" below that is base/real. Placed in base like the others, the
    // same target would climb out.
    const std::string at = std::string(link.name) == "sibling" ? "base/real/deep/sibling"
                                                               : "base/" + std::string(link.name);
    ASSERT_EQ(::symlink(link.target.c_str(), (dir / at).c_str()), 0) << link.name;
  }
  Folder base;
  ASSERT_TRUE(openFolder(dir / "base", &base).ok());
  const struct {
    const char* relative;
    std::string lands;  // "" when refused
  } cases[] = {
      {"inside", dir / "base/real"},
      {"chain", dir / "base/real/deep"},
      {"roundabout/deep", dir / "base/real/deep"},
      {"real/deep/sibling", dir / "base/real"},
      {"absolute", ""},
      {"up", ""},
      {"upAndBack", ""},
      {"loop", ""},
  };
  for (const auto& c : cases) {
    Folder sub;
    Status st = openBelow(base, c.relative, &sub);
    if (c.lands.empty()) {
      ASSERT_FALSE(st.ok()) << c.relative;
      // The whole message is compared, so "loop", which never arrives anywhere, must be reported
      // in the same words as a link that really leads out.
      EXPECT_EQ(st.message(), "open " + (dir / "base/") + c.relative +
                                  ": a symbolic link leads out of " + (dir / "base"));
      EXPECT_TRUE(st.is(Status::Code::LocalIo)) << c.relative;
      continue;
    }
    ASSERT_TRUE(st.ok()) << c.relative << ": " << st.message();
    // The folder actually opened is compared through its descriptor, because a path can be spelled
    // through a link and would not prove where it led.
    FileId id;
    ASSERT_TRUE(fileIdOf(sub.fd(), sub.path(), &id).ok());
    EXPECT_TRUE(id == idOf(c.lands)) << c.relative;
  }
  EXPECT_EQ(listDir(dir / "outside"), std::vector<std::string>{});
}

TEST_P(Folders, ExistingFoldersBelowCreatesNothing) {
  TempDir dir;
  ::mkdir((dir / "base").c_str(), 0755);
  ::mkdir((dir / "base/a").c_str(), 0755);
  ::mkdir((dir / "outside").c_str(), 0755);
  ASSERT_EQ(::symlink("a", (dir / "base/link").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "base/away").c_str()), 0);
  Folder base;
  ASSERT_TRUE(openFolder(dir / "base", &base).ok());
  const FileId b = idOf(dir / "base");
  const FileId a = idOf(dir / "base/a");
  // The result runs from the base downwards and stops at the first part that cannot be entered.
  // For "a/b/c" that is b, which is missing, so only base and a are listed. "link" yields the id
  // of a, where it leads, and "away/x" stops at the base because the link goes outside.
  EXPECT_EQ(existingFoldersBelow(base, "a/b/c"), (std::vector<FileId>{b, a}));
  EXPECT_EQ(existingFoldersBelow(base, "link"), (std::vector<FileId>{b, a}));
  EXPECT_EQ(existingFoldersBelow(base, "away/x"), (std::vector<FileId>{b}));
  EXPECT_EQ(existingFoldersBelow(base, ""), (std::vector<FileId>{b}));
  EXPECT_EQ(listDir(dir / "base"), (std::vector<std::string>{"a", "away", "link"}));
  EXPECT_EQ(listDir(dir / "base/a"), std::vector<std::string>{});
}

// Left unsynced, the folders made on the way are counted in levels above
// the folder opened, up to the highest one that got a new folder; syncing
// that many levels up reaches exactly the folders that hold the new
// entries, where a link led, not the link's folder.
TEST_P(Folders, OpenBelowUnsyncedLeavesTheNewEntriesToTheCaller) {
  TempDir dir;
  ::mkdir((dir / "base").c_str(), 0755);
  ::mkdir((dir / "base/a").c_str(), 0755);
  ::mkdir((dir / "base/real").c_str(), 0755);
  ASSERT_EQ(::symlink("real", (dir / "base/inside").c_str()), 0);
  Folder base;
  ASSERT_TRUE(openFolder(dir / "base", &base).ok());
  struct Case {
    std::string relative;  // opened in this order
    int levels;
    std::vector<std::string> synced;  // below base ("" for base itself)
  };
  // The rows build on each other, so their order matters. Opening "a/b/c" finds a and makes b and
  // c: the new entries lie in a/b, one level above c, and in a, two levels above, hence 2. Asked
  // again it makes nothing, hence 0, and "a/b/d" then adds one entry to a/b. For "inside/x/y" the
  // second level up is real, not base.
  const Case cases[] = {
      {"a", 0, {}},     {"a/b/c", 2, {"a", "a/b"}},
      {"a/b/c", 0, {}}, {"a/b/d", 1, {"a/b"}},
      {"n", 1, {""}},   {"inside/x/y", 2, {"real", "real/x"}},
  };
  for (const Case& c : cases) {
    Folder sub;
    // Starts at a value no row expects, so a call that leaves it unset cannot pass for 0.
    int levels = -1;
    ASSERT_TRUE(openBelowUnsynced(base, c.relative, &sub, &levels).ok()) << c.relative;
    EXPECT_TRUE(exists(dir / ("base/" + c.relative))) << c.relative;
    EXPECT_EQ(levels, c.levels) << c.relative;
    std::set<FileId> synced;
    ASSERT_TRUE(syncFoldersAbove(sub, levels, &synced).ok()) << c.relative;
    std::set<FileId> expected;
    for (const std::string& folder : c.synced) expected.insert(idOf(dir / ("base/" + folder)));
    EXPECT_EQ(synced, expected) << c.relative;
  }
}

// A plain TEST, so it runs once and not per platform.
TEST(Folders, ListingTellsFoldersFromTheRestWithoutFollowingLinks) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  testing_support::writeFile(dir / "file", "x");
  // Following this link would report a folder, and following "dangling" would fail. The fifo
  // matters too: opening one for reading waits for a writer, so a listing that opened its entries
  // could hang here.
  ASSERT_EQ(::symlink("folder", (dir / "link to folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Folder folder;
  ASSERT_TRUE(openFolder(dir.path(), &folder).ok());
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(listFolder(folder, &entries).ok());
  std::vector<std::pair<std::string, bool>> found;
  for (const FolderEntry& entry : entries) found.emplace_back(entry.name, entry.isFolder);
  // The system returns folder entries in no fixed order, so they are sorted before the comparison.
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<std::string, bool>> expected = {{"dangling", false},
                                                              {"fifo", false},
                                                              {"file", false},
                                                              {"folder", true},
                                                              {"link to folder", false}};
  EXPECT_EQ(found, expected);

  Folder empty;
  ASSERT_TRUE(openFolder(dir / "folder", &empty).ok());
  // entries still holds the five from the first listing, so an empty result also shows that the
  // call replaces what the vector held.
  ASSERT_TRUE(listFolder(empty, &entries).ok());
  EXPECT_TRUE(entries.empty());  // neither "." nor ".."
}

}  // namespace
