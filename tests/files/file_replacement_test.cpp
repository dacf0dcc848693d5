// FileReplacement, how ferry gives a file new content: nobody sees the new
// content under the name until it is committed, an abandoned or failed one
// leaves the old file and no temporary, a secret is never readable by others
// even while it is written, a setuid bit does not pass to the server's
// content, and a link in the folder is replaced rather than written through.
#include "files/file_replacement.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "file_platforms.h"
#include "files/folders.h"
#include "files/own_files.h"
#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::listDir;
using testing_support::modeOf;
using testing_support::Platform;
using testing_support::readFile;
using testing_support::Replacements;
using testing_support::TempDir;
using testing_support::withoutUmask;
using testing_support::writeFile;

// The group's cases in replacement_group_test.cpp run on these platforms
// too.
INSTANTIATE_TEST_SUITE_P(Platforms, Replacements, testing_support::kPlatforms, ParamName());

Status replace(const Folder& folder, const std::string& name, const std::string& content,
               mode_t mode = 0644) {
  return replaceWholeFile(folder, name, content, mode);
}

TEST_P(Replacements, ReplaceShowsNothingUntilCommitted) {
  TempDir dir;
  Folder folder;
  ASSERT_TRUE(openFolder(dir.path(), &folder).ok());
  writeFile(dir / "a", "old");
  {
    FileReplacement file;
    ASSERT_TRUE(file.beginReplace(folder, "a", 0644).ok());
    ASSERT_TRUE(file.write("new", 3).ok());
    EXPECT_EQ(readFile(dir / "a"), "old");
    // Without unnamed files the only other name is ferry's temporary.
    std::vector<std::string> names = listDir(dir.path());
    if (GetParam().fallbacksOnly && names.size() == 2 && isTemporaryName(names[0])) {
      names.erase(names.begin());
    }
    EXPECT_EQ(names, std::vector<std::string>{"a"});
  }  // abandoned
  EXPECT_EQ(readFile(dir / "a"), "old");
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"a"});

  ASSERT_TRUE(replace(folder, "a", "new").ok());
  ASSERT_TRUE(replace(folder, "b", "fresh").ok());
  EXPECT_EQ(readFile(dir / "a"), "new");
  EXPECT_EQ(readFile(dir / "b"), "fresh");
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"a", "b"}));
}

TEST_P(Replacements, ModesOfNewAndReplacedFiles) {
  withoutUmask([] {
    TempDir dir;
    Folder folder;
    ASSERT_TRUE(openFolder(dir.path(), &folder).ok());
    // The temporary already has the new file's mode: a key never sits in a
    // file others can read.
    FileReplacement secret;
    ASSERT_TRUE(secret.beginReplace(folder, "config.json", 0600).ok());
    struct stat st {};
    ASSERT_EQ(::fstat(secret.fd(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    secret.abandon();

    ASSERT_TRUE(replace(folder, "new", "x").ok());
    EXPECT_EQ(modeOf(dir / "new") & 07777, 0644u);

    // Only permission bits pass on: a setuid file's replacement is no
    // setuid program with the server's content.
    writeFile(dir / "tool", "old");
    ::chmod((dir / "tool").c_str(), 04750);
    ASSERT_TRUE(replace(folder, "tool", "x").ok());
    EXPECT_EQ(modeOf(dir / "tool") & 07777, 0750u);
  });
}

TEST_P(Replacements, ReplacesALinkInsteadOfItsTarget) {
  withoutUmask([] {
    TempDir dir;
    writeFile(dir / "elsewhere/target", "keep me");
    ::chmod((dir / "elsewhere/target").c_str(), 04755);
    ::mkdir((dir / "in").c_str(), 0755);
    ASSERT_EQ(::symlink((dir / "elsewhere/target").c_str(), (dir / "in/link").c_str()), 0);
    Folder folder;
    ASSERT_TRUE(openFolder(dir / "in", &folder).ok());
    ASSERT_TRUE(replace(folder, "link", "server content").ok());
    EXPECT_TRUE(S_ISREG(modeOf(dir / "in/link")));
    EXPECT_EQ(modeOf(dir / "in/link") & 07777, 0644u);  // not the target's mode
    EXPECT_EQ(readFile(dir / "in/link"), "server content");
    EXPECT_EQ(readFile(dir / "elsewhere/target"), "keep me");
  });
}

TEST_P(Replacements, FailedReplaceLeavesNothingBehind) {
  TempDir dir;
  ::mkdir((dir / "taken").c_str(), 0755);
  writeFile(dir / "taken/inside", "x");
  Folder folder;
  ASSERT_TRUE(openFolder(dir.path(), &folder).ok());
  Status st = replace(folder, "taken", "content");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("replace " + (dir / "taken") + ": ", 0), 0u) << st.message();
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"taken"});
  FileReplacement neverBegun;  // a caller that commits it never saved anything
  EXPECT_FALSE(neverBegun.commit().ok());
}

}  // namespace
