// ClaimedMove, how an outbox file is taken, sent and moved to the sent
// folder: only the version that was claimed moves, a file changed while it
// was sent stays for the next run, an entry swapped in between the checks
// and the open is never taken, and what the file layer refuses on its own
// (a fifo, ferry's own file, a link to another owner's file, a sent folder
// on another file system, an overlong name) is a local failure that leaves
// the entry where it was.
#include "files/claimed_move.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "files/folders.h"
#include "files/own_files.h"
#include "files/read_lease.h"
#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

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

// A file another process has open for writing is not claimed, and stays as
// it is; once the writer closed it, it is.
TEST_F(MoveFixture, AFileOpenForWritingIsNotClaimed) {
  writeFile(dir / "outbox/a", "abc");
  const int writer = ::open((dir / "outbox/a").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  {
    ClaimedMove file;
    Status st = file.claimForMove(outbox, "a", sent, "a.1");
    EXPECT_TRUE(st.is(Status::Code::Elsewhere)) << st.message();
    EXPECT_NE(
        st.message().find("is open for writing by another process; it waits for the next run"),
        std::string::npos)
        << st.message();
  }
  EXPECT_EQ(listDir(dir / "outbox"), std::vector<std::string>{"a"});
  ::close(writer);
  ClaimedMove file;
  ASSERT_TRUE(file.claimForMove(outbox, "a", sent, "a.1").ok());
  EXPECT_TRUE(file.leaseUnusable().empty()) << file.leaseUnusable();
  EXPECT_FALSE(file.writerCame());
}

// The claim vouches for the file's size only while its lease is held and
// unbroken: not where no lease could be had, nor once another process
// tried to open the file for writing.
TEST_F(MoveFixture, TheLeaseVouchesForTheSizeUntilAWriterComes) {
  writeFile(dir / "outbox/a", "abc");
  {
    refuseReadLeasesForTesting(ENOSYS);
    ClaimedMove file;
    ASSERT_TRUE(file.claimForMove(outbox, "a", sent, "a.1").ok());
    refuseReadLeasesForTesting(0);
    EXPECT_FALSE(file.leaseUnbroken());
  }
  ClaimedMove file;
  ASSERT_TRUE(file.claimForMove(outbox, "a", sent, "a.1").ok());
  ASSERT_TRUE(file.leaseUnusable().empty()) << file.leaseUnusable();
  EXPECT_TRUE(file.leaseUnbroken());
  // Another process's open for writing breaks the lease; without waiting
  // for it, the open fails at once.
  const std::vector<std::string> names = listDir(dir / "outbox");
  ASSERT_EQ(names.size(), 1u);
  const std::string claim = dir / ("outbox/" + names[0]);
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) _exit(::open(claim.c_str(), O_WRONLY | O_NONBLOCK) < 0 ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  // The break's signal comes by itself, soon.
  for (int i = 0; i < 2000 && file.leaseUnbroken(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(file.leaseUnbroken());
  EXPECT_TRUE(file.writerCame());
}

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
// file took the name. (Where a read lease is had, such a writer keeps the
// file from being claimed at all: here the lease is refused, as where the
// kernel gives none.)
struct ChangeWhileSent {
  const char* name;
  bool rewrittenInPlace;
  bool newerArrives;
};

void PrintTo(const ChangeWhileSent& c, std::ostream* os) { *os << c.name; }

class ClaimChanged : public MoveFixture, public ::testing::WithParamInterface<ChangeWhileSent> {};

TEST_P(ClaimChanged, OnlyTheClaimedVersionMoves) {
  const ChangeWhileSent& c = GetParam();
  refuseReadLeasesForTesting(ENOSYS);
  struct Restore {
    ~Restore() { refuseReadLeasesForTesting(0); }
  } restore;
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

}  // namespace
