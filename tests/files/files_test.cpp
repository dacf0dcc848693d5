#include "files/files.h"
#include "files/link_target.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "param_name.h"
#include "base/paths.h"
#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode;
}

// Runs the body with umask 0, so modes show what ferry asked for.
template <typename F>
void withoutUmask(F body) {
  mode_t old = ::umask(0);
  body();
  ::umask(old);
}

// Each test of the file layer runs twice: with the kernel's openat2 and
// O_TMPFILE, and with the fallbacks ferry uses where they are missing.
struct Platform {
  const char* name;
  bool fallbacksOnly;
};

void PrintTo(const Platform& p, std::ostream* os) { *os << p.name; }

class OnEachPlatform : public ::testing::TestWithParam<Platform> {
 protected:
  void SetUp() override { useFallbacksOnly(GetParam().fallbacksOnly); }
  void TearDown() override { useFallbacksOnly(false); }
};

const auto kPlatforms = ::testing::Values(Platform{"KernelFeatures", false},
                                          Platform{"Fallbacks", true});

class Replacements : public OnEachPlatform {};
class Folders : public OnEachPlatform {};
class Temporaries : public OnEachPlatform {};
INSTANTIATE_TEST_SUITE_P(Platforms, Replacements, kPlatforms, ParamName());
INSTANTIATE_TEST_SUITE_P(Platforms, Folders, kPlatforms, ParamName());
INSTANTIATE_TEST_SUITE_P(Platforms, Temporaries, kPlatforms, ParamName());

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

struct MoveFixture : ::testing::Test {
  TempDir dir;
  Folder outbox;
  Folder sent;
  void SetUp() override {
    ::mkdir((dir / "outbox").c_str(), 0755);
    ::mkdir((dir / "sent").c_str(), 0755);
    ASSERT_TRUE(openFolder(dir / "outbox", &outbox).ok());
    ASSERT_TRUE(openFolder(dir / "sent", &sent).ok());
  }
};

TEST_F(MoveFixture, MovesTheClaimedFile) {
  writeFile(dir / "outbox/a", "abc");
  ClaimedMove file;
  ASSERT_TRUE(file.claimForMove(outbox, "a", sent, "a.1").ok());
  EXPECT_EQ(file.contentSize(), 3u);
  char buf[4] = {};
  EXPECT_EQ(::read(file.fd(), buf, sizeof buf), 3);
  ASSERT_TRUE(file.commit().ok());
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{});
  EXPECT_EQ(readFile(dir / "sent/a.1"), "abc");
}

// What happens to the claimed file while it is sent. A new version moved in
// under the name is a file of its own and stays for the next run, while the
// claimed one moves. A writer that had the file open changes it with the
// same size: it goes back under its name, or waits as a claim when a newer
// file took the name.
struct ChangeWhileSent {
  const char* name;
  bool rewrittenInPlace;
  bool newerArrives;
};

void PrintTo(const ChangeWhileSent& c, std::ostream* os) { *os << c.name; }

class ClaimChanged : public MoveFixture, public ::testing::WithParamInterface<ChangeWhileSent> {};

TEST_P(ClaimChanged, OnlyTheClaimedVersionMoves) {
  const ChangeWhileSent& c = GetParam();
  writeFile(dir / "outbox/a", "ORDER 0001");
  const int writer = c.rewrittenInPlace ? ::open((dir / "outbox/a").c_str(), O_WRONLY) : -1;
  if (c.rewrittenInPlace) {
    ASSERT_GE(writer, 0);
  }
  {
    ClaimedMove file;
    ASSERT_TRUE(file.claimForMove(outbox, "a", sent, "a.1").ok());
    std::vector<std::string> names = listDir(dir / "outbox");
    ASSERT_EQ(names.size(), 1u);
    std::string original;
    EXPECT_TRUE(isClaimName(names[0], &original)) << names[0];
    EXPECT_EQ(original, "a");
    if (c.rewrittenInPlace) {
      // Some kernels keep file times to the tick: a change within the tick
      // of the claim would not show in them.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(::pwrite(writer, "ORDER 0002", 10, 0), 10);
    }
    if (c.newerArrives && c.rewrittenInPlace) writeFile(dir / "outbox/a", "ORDER 0003");
    if (c.newerArrives && !c.rewrittenInPlace) {
      writeFile(dir / "next", "ORDER 0003");
      ASSERT_EQ(::rename((dir / "next").c_str(), (dir / "outbox/a").c_str()), 0);
    }
    Status st = file.commit();
    if (c.rewrittenInPlace) {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.message(),
                (dir / "outbox/a") + " changed while it was sent; it stays for the next run");
    } else {
      ASSERT_TRUE(st.ok()) << st.message();
    }
  }
  if (writer >= 0) ::close(writer);
  std::vector<std::string> names = listDir(dir / "outbox");
  EXPECT_EQ(readFile(dir / "outbox/a"), c.newerArrives ? "ORDER 0003" : "ORDER 0002");
  if (!c.rewrittenInPlace) {
    EXPECT_EQ(readFile(dir / "sent/a.1"), "ORDER 0001");
    EXPECT_EQ(names, std::vector<std::string>{"a"});
    return;
  }
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{});
  ASSERT_EQ(names.size(), c.newerArrives ? 2u : 1u);
  if (c.newerArrives) {
    EXPECT_EQ(readFile(dir / ("outbox/" + names[0])), "ORDER 0002");
    // A later run takes the claim over and sends it under its name.
    ClaimedMove file;
    ASSERT_TRUE(file.resumeClaim(outbox, names[0], "a", sent, "a.2").ok());
    ASSERT_TRUE(file.commit().ok());
    EXPECT_EQ(readFile(dir / "sent/a.2"), "ORDER 0002");
  }
}

INSTANTIATE_TEST_SUITE_P(Changes, ClaimChanged,
                         ::testing::Values(ChangeWhileSent{"ReplacedByMove", false, true},
                                           ChangeWhileSent{"RewrittenInPlace", true, false},
                                           ChangeWhileSent{"RewrittenInPlaceWhileANewerArrives",
                                                           true, true}),
                         ParamName());

TEST(Claims, OnlyFerrysOwnClaimNamesAreClaims) {
  std::string made;
  ASSERT_TRUE(newClaimName("report.pdf", &made).ok());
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

// A producer may put another entry under the name between the checks and
// the open. The swap is made at exactly that moment through the seam; the
// file the checks never saw is not taken, whatever it is, and nothing of it
// is read or renamed.
struct SwapBeforeOpen {
  const char* name;
  const char* before;  // "file" or a link's target
  const char* after;   // the same
  bool resume;         // the entry is a claim an interrupted run left
};

void PrintTo(const SwapBeforeOpen& c, std::ostream* os) { *os << c.name; }

// The entry the seam swaps, and what it puts there.
std::string g_swapPath;
std::string g_swapTo;

void makeEntry(const std::string& path, const std::string& what) {
  ::unlink(path.c_str());
  if (what == "file") {
    writeFile(path, "another file");
  } else {
    ASSERT_EQ(::symlink(what.c_str(), path.c_str()), 0);
  }
}

void swapEntry() {
  const std::string staged = g_swapPath + ".staged";
  makeEntry(staged, g_swapTo);
  ASSERT_EQ(::rename(staged.c_str(), g_swapPath.c_str()), 0);
}

class ClaimSwapped : public MoveFixture, public ::testing::WithParamInterface<SwapBeforeOpen> {
 protected:
  void TearDown() override { setBeforeClaimOpenForTesting(nullptr); }
};

TEST_P(ClaimSwapped, OnlyTheCheckedFileIsTaken) {
  const SwapBeforeOpen& c = GetParam();
  writeFile(dir / "config.json", "{\"key\":\"SECRET\"}");
  writeFile(dir / "plain", "plain");
  struct stat key {};
  ASSERT_EQ(::stat((dir / "config.json").c_str(), &key), 0);
  const std::vector<OwnFile> own = {OwnFile{FileId{key.st_dev, key.st_ino}, "ferry's own file"}};
  const std::string entry = c.resume ? ".ferry-claim-0123456789abcdef-x" : "x";
  g_swapPath = dir / ("outbox/" + entry);
  g_swapTo = c.after;
  if (std::string(c.before) == "file") {
    writeFile(g_swapPath, "plain");
  } else {
    ASSERT_EQ(::symlink(c.before, g_swapPath.c_str()), 0);
  }
  setBeforeClaimOpenForTesting(swapEntry);
  ClaimedMove file;
  Status st = c.resume ? file.resumeClaim(outbox, entry, "x", sent, "x.1", own)
                       : file.claimForMove(outbox, "x", sent, "x.1", own);
  setBeforeClaimOpenForTesting(nullptr);
  EXPECT_TRUE(st.is(Status::Code::Elsewhere)) << st.message();
  EXPECT_EQ(st.message(),
            (dir / "outbox/x") + " was replaced while it was claimed; it waits for the next run");
  EXPECT_EQ(file.fd(), -1);
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{entry});
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, ClaimSwapped,
    ::testing::Values(SwapBeforeOpen{"FileForLinkToKey", "file", "../config.json", false},
                      SwapBeforeOpen{"LinkRetargetedToKey", "../plain", "../config.json", false},
                      SwapBeforeOpen{"FileForLinkToPlain", "file", "../plain", false},
                      SwapBeforeOpen{"FileForFile", "file", "file", false},
                      SwapBeforeOpen{"ClaimFileForLinkToKey", "file", "../config.json", true},
                      SwapBeforeOpen{"ClaimLinkRetargetedToKey", "../plain", "../config.json",
                                     true}),
    ParamName());

TEST_F(MoveFixture, RefusesWhatCouldNotBeMovedAfterSending) {
  writeFile(dir / "outbox/a", "x");
  ::mkdir((dir / "outbox/folder").c_str(), 0755);
  ClaimedMove file;
  Status st = file.claimForMove(outbox, "a", sent, std::string(256, 'n'));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "the name in the sent folder would be 256 bytes long, over its limit of 255; "
            "nothing sent");
  EXPECT_TRUE(st.is(Status::Code::LocalIo));
  st = file.claimForMove(outbox, "folder", sent, "folder.1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(), "read " + (dir / "outbox/folder") + ": Is a directory");
}

TEST_F(MoveFixture, RefusesASentFolderOnAnotherFileSystem) {
  Folder shm;
  if (!openFolder("/dev/shm", &shm).ok()) GTEST_SKIP() << "no /dev/shm";
  struct stat a {};
  struct stat b {};
  ::fstat(shm.fd(), &a);
  ::fstat(outbox.fd(), &b);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the test folder's file system";
  writeFile(dir / "outbox/a", "x");
  ClaimedMove file;
  Status st = file.claimForMove(outbox, "a", shm, "a.1");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message(),
            "the sent folder /dev/shm is not on the outbox's file system; nothing sent");
  EXPECT_TRUE(st.is(Status::Code::LocalIo));
}

// What the file layer refuses to send for reasons of its own (no system call
// failed) it reports as its own failure, a local one, like a failed read:
// the caller never takes it for the server's answer. The entry stays.
TEST_F(MoveFixture, RefusedEntriesAreLocalFailures) {
  writeFile(dir / "outbox/own", "key");
  writeFile(dir / "theirs", "x");
  ASSERT_EQ(::mkfifo((dir / "outbox/fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink((dir / "theirs").c_str(), (dir / "outbox/link").c_str()), 0);
  const bool otherOwner = ::lchown((dir / "outbox/link").c_str(), 65534, 65534) == 0;
  struct stat own {};
  ASSERT_EQ(::stat((dir / "outbox/own").c_str(), &own), 0);
  const std::vector<OwnFile> ownFiles = {{FileId{own.st_dev, own.st_ino}, "ferry's own file"}};
  const struct {
    const char* entry;
    std::string message;
  } cases[] = {
      {"fifo", "read " + (dir / "outbox/fifo") + ": not a regular file"},
      {"own", (dir / "outbox/own") + " is ferry's own file; not sent"},
      {"link", (dir / "outbox/link") + " is a symbolic link to a file of another owner; not sent"},
  };
  for (const auto& c : cases) {
    if (std::string(c.entry) == "link" && !otherOwner) continue;  // chown needs root
    ClaimedMove file;
    Status st = file.claimForMove(outbox, c.entry, sent, std::string(c.entry) + ".1", ownFiles);
    ASSERT_FALSE(st.ok()) << c.entry;
    EXPECT_EQ(st.message(), c.message);
    EXPECT_TRUE(st.is(Status::Code::LocalIo)) << c.entry;
    EXPECT_FALSE(file.commit().ok()) << c.entry;  // nothing claimed, so nothing was sent
    uint64_t size = 0;
    EXPECT_TRUE(previewMove(outbox, c.entry, c.entry, sent, "x.1", ownFiles, &size)
                    .is(Status::Code::LocalIo))
        << c.entry;
  }
  EXPECT_EQ(listDir(dir / "outbox"), (std::vector<std::string>{"fifo", "link", "own"}));
  EXPECT_EQ(listDir(dir / "sent"), std::vector<std::string>{});
}

TEST_P(Folders, OpenBelowCreatesFoldersAndNeverLeavesTheBase) {
  TempDir dir;
  ::mkdir((dir / "base").c_str(), 0755);
  ::mkdir((dir / "outside").c_str(), 0755);
  ::mkdir((dir / "base/real").c_str(), 0755);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "base/away").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", (dir / "base/up").c_str()), 0);
  ASSERT_EQ(::symlink("real", (dir / "base/inside").c_str()), 0);
  Folder base;
  ASSERT_TRUE(openFolder(dir / "base", &base).ok());

  Folder sub;
  ASSERT_TRUE(openBelow(base, "a/b/c", &sub).ok());
  EXPECT_EQ(sub.path(), (dir / "base/a/b/c"));
  EXPECT_TRUE(exists(dir / "base/a/b/c"));
  ASSERT_TRUE(openBelow(base, ".", &sub).ok());
  EXPECT_EQ(sub.path(), (dir / "base"));
  ASSERT_TRUE(openBelow(base, "inside/x", &sub).ok());  // a link that stays inside is fine
  EXPECT_TRUE(exists(dir / "base/real/x"));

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
  const struct {
    const char* name;
    std::string target;
  } links[] = {
      {"inside", "real"},           {"chain", "inside/deep"},
      {"roundabout", "real/../real"}, {"sibling", "../../real"},
      {"absolute", dir / "base/real"}, {"up", "../outside"},
      {"upAndBack", "../base/real"},  {"loop", "loop"},
  };
  for (const auto& link : links) {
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
      EXPECT_EQ(st.message(), "open " + (dir / "base/") + c.relative +
                                  ": a symbolic link leads out of " + (dir / "base"));
      EXPECT_TRUE(st.is(Status::Code::LocalIo)) << c.relative;
      continue;
    }
    ASSERT_TRUE(st.ok()) << c.relative << ": " << st.message();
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
  EXPECT_EQ(existingFoldersBelow(base, "a/b/c"), (std::vector<FileId>{b, a}));
  EXPECT_EQ(existingFoldersBelow(base, "link"), (std::vector<FileId>{b, a}));
  EXPECT_EQ(existingFoldersBelow(base, "away/x"), (std::vector<FileId>{b}));
  EXPECT_EQ(existingFoldersBelow(base, ""), (std::vector<FileId>{b}));
  EXPECT_EQ(listDir(dir / "base"), (std::vector<std::string>{"a", "away", "link"}));
  EXPECT_EQ(listDir(dir / "base/a"), std::vector<std::string>{});
}

TEST_P(Temporaries, OnlyFerrysOwnNamesAreLeftovers) {
  struct Case {
    const char* name;
    bool ours;
  };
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
  writeFile(dir / "outside/.ferry-bbbbbbbbbbbbbbbb.tmp", "behind a link");
  ::symlink((dir / "outside").c_str(), (dir / "in/link").c_str());
  Folder in;
  ASSERT_TRUE(openFolder(dir / "in", &in).ok());
  removeLeftoverTemporaries(in);
  EXPECT_EQ(listDir(dir / "in"),
            (std::vector<std::string>{".ferry-0123456789abcdef.part", "deep", "link"}));
  EXPECT_EQ(listDir(dir / "in/deep/er"), std::vector<std::string>{});
  EXPECT_TRUE(exists(dir / "outside/.ferry-bbbbbbbbbbbbbbbb.tmp"));
}

// A rewrite through a chain of links that the file layer will not follow is
// its own refusal, labelled as a local failure; nothing is opened for it.
TEST(LinkChains, RefusalsAreLocalFailures) {
  TempDir dir;
  ::mkdir((dir / "folder").c_str(), 0755);
  ASSERT_EQ(::symlink("missing", (dir / "nowhere").c_str()), 0);
  ASSERT_EQ(::symlink("folder", (dir / "toFolder").c_str()), 0);
  const struct {
    const char* link;
    std::string message;
  } cases[] = {
      {"nowhere", (dir / "nowhere") + " is a symbolic link that leads nowhere: " +
                      (dir / "missing") + ": No such file or directory; nothing changed"},
      {"toFolder", (dir / "toFolder") + " is a symbolic link to " + (dir / "folder") +
                       ", not a regular file; nothing changed"},
  };
  for (const auto& c : cases) {
    Folder folder;
    std::string name;
    Status st = openFileBehindLinks(dir / c.link, &folder, &name);
    ASSERT_FALSE(st.ok()) << c.link;
    EXPECT_EQ(st.message(), c.message);
    EXPECT_TRUE(st.is(Status::Code::LocalIo)) << c.link;
    EXPECT_FALSE(folder.isOpen()) << c.link;
  }
}

}  // namespace
