// ReplacementGroup, the files of a --group-commit download made durable
// together: none shows under its name before the group commits, then all
// do, in the order added, each failing alone; a dropped group changes no
// name; and a group of N files gets the descriptors it needs.
#include "files/replacement_group.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "base/paths.h"
#include "file_platforms.h"
#include "files/file_replacement.h"
#include "files/folders.h"
#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::modeOf;
using testing_support::readFile;
using testing_support::Replacements;
using testing_support::TempDir;
using testing_support::withoutUmask;
using testing_support::writeFile;

// Replacements runs on both platforms; file_replacement_test.cpp
// instantiates it for these cases as for its own.

// A group: nothing shows under a name until the group is committed; then
// every file does, in the order added, a name given twice ending with the
// later file, a replaced file's permissions kept, in every folder of the
// group. A file that cannot take its name fails alone.
TEST_P(Replacements, GroupShowsItsFilesOnlyOnceCommitted) {
  withoutUmask([] {
    TempDir dir;
    writeFile(dir / "in/old", "old");
    ::chmod((dir / "in/old").c_str(), 0600);
    ::mkdir((dir / "in/taken").c_str(), 0755);
    Folder base;
    ASSERT_TRUE(openFolder(dir / "in", &base).ok());
    ReplacementGroup group;
    auto add = [&](const std::string& relative, const std::string& content) {
      const Folder* folder = nullptr;
      ASSERT_TRUE(group.folderBelow(base, dirName(relative), &folder).ok());
      auto file = std::make_unique<FileReplacement>();
      ASSERT_TRUE(file->beginReplace(*folder, baseName(relative), 0644).ok());
      ASSERT_TRUE(file->write(content.data(), content.size()).ok());
      ASSERT_TRUE(group.add(std::move(file)).ok());
    };
    add("a", "first");
    add("old", "new");
    add("sub/b", "bee");
    add("taken", "cannot replace a folder");
    add("a", "second");
    EXPECT_EQ(group.size(), 5u);
    EXPECT_EQ(group.bytes(), 5u + 3 + 3 + 23 + 6);
    EXPECT_FALSE(exists(dir / "in/a"));
    EXPECT_EQ(readFile(dir / "in/old"), "old");

    const std::vector<Status> results = group.commit();
    ASSERT_EQ(results.size(), 5u);
    for (size_t i : {0u, 1u, 2u, 4u}) EXPECT_TRUE(results[i].ok()) << i << results[i].message();
    EXPECT_FALSE(results[3].ok());
    EXPECT_EQ(readFile(dir / "in/a"), "second");
    EXPECT_EQ(readFile(dir / "in/old"), "new");
    EXPECT_EQ(modeOf(dir / "in/old") & 07777, 0600u);
    EXPECT_EQ(readFile(dir / "in/sub/b"), "bee");
    EXPECT_EQ(listDir(dir / "in"), (std::vector<std::string>{"a", "old", "sub", "taken"}));
    EXPECT_EQ(group.size(), 0u);
  });
}

// Dropped, a group leaves every name as it was.
TEST_P(Replacements, AbandonedGroupLeavesNothing) {
  TempDir dir;
  writeFile(dir / "old", "old");
  Folder base;
  ASSERT_TRUE(openFolder(dir.path(), &base).ok());
  {
    ReplacementGroup group;
    const Folder* folder = nullptr;
    ASSERT_TRUE(group.folderBelow(base, "", &folder).ok());
    for (const char* name : {"old", "new"}) {
      auto file = std::make_unique<FileReplacement>();
      ASSERT_TRUE(file->beginReplace(*folder, name, 0644).ok());
      ASSERT_TRUE(file->write("x", 1).ok());
      ASSERT_TRUE(group.add(std::move(file)).ok());
    }
  }
  EXPECT_EQ(readFile(dir / "old"), "old");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"old"});
}

// Each file of a group holds a descriptor, and so may the folder it goes
// into: a group of N asks for a limit that holds two descriptors per file,
// and gets its N wherever the hard limit allows that much.
TEST(GroupDescriptors, LimitIsRaisedForTheWholeGroup) {
  struct rlimit original {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
  const rlim_t wanted = 4096;
  struct rlimit low = original;
  low.rlim_cur = 1024;
  if (low.rlim_max != RLIM_INFINITY && low.rlim_max < wanted) low.rlim_max = wanted;
  if (::setrlimit(RLIMIT_NOFILE, &low) != 0) GTEST_SKIP() << "cannot set a hard limit of 4096";
  EXPECT_EQ(ReplacementGroup::filesAllowed(1000), 1000u);
  // The hard limit was kept or raised, so the old limits can come back.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
}

}  // namespace
