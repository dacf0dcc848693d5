// The file layer's ground floor: descriptors with one owner, folder
// listings, mkdir -p.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "files.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;

int openDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
bool isOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A second close would hit whatever file the system gave that number
// next: every owner that gives the descriptor up must not close it.
TEST(UniqueFd, ClosesOnceWhicheverOwnerEnds) {
  auto first = std::make_unique<UniqueFd>(openDevNull());
  const int raw = first->get();
  ASSERT_GE(raw, 0);
  auto assigned = std::make_unique<UniqueFd>(openDevNull());
  const int replaced = assigned->get();
  {
    UniqueFd moved(std::move(*first));
    *assigned = std::move(moved);  // closes what it held
    EXPECT_FALSE(isOpenFd(replaced));
    EXPECT_EQ(assigned->get(), raw);
  }
  EXPECT_TRUE(isOpenFd(raw));
  assigned.reset();
  EXPECT_FALSE(isOpenFd(raw));
  // The number comes back for the next file; the owners moved from end
  // after that and leave it open.
  const int next = openDevNull();
  first.reset();
  EXPECT_TRUE(isOpenFd(next));
  UniqueFd kept(next);
  EXPECT_EQ(kept.release(), next);
  EXPECT_TRUE(isOpenFd(next));
  ::close(next);
}

TEST(Folders, ListingTellsFoldersFromTheRestWithoutFollowingLinks) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0777), 0);
  testing_support::writeFile(dir / "file", "x");
  ASSERT_EQ(::symlink("folder", (dir / "link to folder").c_str()), 0);
  ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  Folder folder;
  ASSERT_TRUE(openFolder(dir.path(), &folder).ok());
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(listFolder(folder, &entries).ok());
  std::vector<std::pair<std::string, bool>> found;
  for (const FolderEntry& entry : entries) found.emplace_back(entry.name, entry.isFolder);
  std::sort(found.begin(), found.end());
  const std::vector<std::pair<std::string, bool>> expected = {
      {"dangling", false}, {"fifo", false}, {"file", false}, {"folder", true},
      {"link to folder", false}};
  EXPECT_EQ(found, expected);

  Folder empty;
  ASSERT_TRUE(openFolder(dir / "folder", &empty).ok());
  ASSERT_TRUE(listFolder(empty, &entries).ok());
  EXPECT_TRUE(entries.empty());  // neither "." nor ".."
}

TEST(FileSystem, MkdirAllMakesParentsAndRefusesFiles) {
  testing_support::TempDir dir;
  EXPECT_TRUE(mkdirAll(dir / "a/b/c", 0777).ok());
  EXPECT_TRUE(mkdirAll(dir / "a/b/c", 0777).ok());  // existing is fine
  testing_support::writeFile(dir / "file", "x");
  Status st = mkdirAll(dir / "file/sub", 0777);
  EXPECT_FALSE(st.ok());
  st = mkdirAll(dir / "file", 0777);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir " + (dir / "file") + ": Not a directory");
  st = mkdirAll("", 0777);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "mkdir : No such file or directory");
}

}  // namespace
