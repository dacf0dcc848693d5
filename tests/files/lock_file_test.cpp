// The run lock that keeps two runs out of one working folder: one holder at
// a time, named by its pid, user and running time for the message; a lock
// file only the folder's owner can open; whatever is put at ferry.lock
// never written through or followed; and the holder found in the kernel's
// list of locks, also as NFS lists them, with its start time read from a
// process line whose command may hold blanks and parentheses.
#include "files/lock_file.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct stat statOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

TEST(RunLock, OneHolderAtATimeNamedByItsPidAndUser) {
  TempDir dir;
  bool taken = false;
  LockHolder holder;
  {
    RunLock first;
    ASSERT_TRUE(first.tryTake(dir.path(), &taken, &holder).ok());
    ASSERT_TRUE(taken);
    EXPECT_EQ(holder.pid, 0);
    // flock belongs to the open file, so a second lock in this process
    // meets the first just as another process would.
    RunLock second;
    ASSERT_TRUE(second.tryTake(dir.path(), &taken, &holder).ok());
    EXPECT_FALSE(taken);
    EXPECT_EQ(holder.pid, ::getpid());
    const passwd* self = ::getpwuid(::geteuid());
    EXPECT_EQ(holder.user, self != nullptr ? self->pw_name : std::to_string(::geteuid()));
    EXPECT_GE(holder.runningSeconds, 0);
  }
  RunLock again;
  ASSERT_TRUE(again.tryTake(dir.path(), &taken, &holder).ok());
  EXPECT_TRUE(taken);
}

// The lock file is the folder owner's alone, so that nobody who may only
// read the folder can open it, and it holds nothing that could look stale.
TEST(RunLock, TheLockFileIsTheFolderOwnersAlone) {
  TempDir dir;
  bool taken = false;
  LockHolder holder;
  {
    RunLock lock;
    ASSERT_TRUE(lock.tryTake(dir.path(), &taken, &holder).ok());
    ASSERT_TRUE(taken);
  }
  EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"ferry.lock"});
  EXPECT_EQ(readFile(dir / "ferry.lock"), "");
  EXPECT_EQ(statOf(dir / "ferry.lock").st_mode & 0777, 0600u);

  // One that others may open is closed to them; its content stays.
  writeFile(dir / "ferry.lock", "4242\n");
  ASSERT_EQ(::chmod((dir / "ferry.lock").c_str(), 0666), 0);
  {
    RunLock lock;
    ASSERT_TRUE(lock.tryTake(dir.path(), &taken, &holder).ok());
    ASSERT_TRUE(taken);
  }
  EXPECT_EQ(statOf(dir / "ferry.lock").st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(dir / "ferry.lock"), "4242\n");

  // A run as root hands the file to the folder's owner, so that the
  // service user can still lock it.
  if (::geteuid() == 0) {
    TempDir other;
    ASSERT_EQ(::chown(other.path().c_str(), 65534, 65534), 0);
    RunLock lock;
    ASSERT_TRUE(lock.tryTake(other.path(), &taken, &holder).ok());
    ASSERT_TRUE(taken);
    EXPECT_EQ(statOf(other / "ferry.lock").st_uid, 65534u);
    EXPECT_EQ(statOf(other / "ferry.lock").st_mode & 0777, 0600u);
  }
}

// Whatever sits at ferry.lock is never written through, truncated, changed
// or followed, and does not stop the lock from working.
TEST(RunLock, ALinkAtTheLockFileChangesNothing) {
  TempDir dir;
  writeFile(dir / "precious", "keep me");
  ASSERT_EQ(::chmod((dir / "precious").c_str(), 0644), 0);
  ASSERT_EQ(::link((dir / "precious").c_str(), (dir / "ferry.lock").c_str()), 0);
  bool taken = false;
  LockHolder holder;
  RunLock first;
  ASSERT_TRUE(first.tryTake(dir.path(), &taken, &holder).ok());
  ASSERT_TRUE(taken);
  RunLock second;
  ASSERT_TRUE(second.tryTake(dir.path(), &taken, &holder).ok());
  EXPECT_FALSE(taken);
  EXPECT_EQ(readFile(dir / "precious"), "keep me");
  EXPECT_EQ(statOf(dir / "precious").st_mode & 0777, 0644u);
  EXPECT_EQ(statOf(dir / "precious").st_nlink, 1u);  // the link was replaced
  EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"ferry.lock", "precious"}));

  TempDir other;
  ASSERT_EQ(::symlink((other / "target").c_str(), (other / "ferry.lock").c_str()), 0);
  RunLock third;
  Status st = third.tryTake(other.path(), &taken, &holder);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.message().rfind("open " + (other / "ferry.lock") + ": ", 0), 0u) << st.message();
  EXPECT_FALSE(exists(other / "target"));
}

TEST(RunLock, TheFolderMustExist) {
  TempDir dir;
  RunLock lock;
  bool taken = true;
  LockHolder holder;
  Status st = lock.tryTake(dir / "missing", &taken, &holder);
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(taken);
  EXPECT_EQ(st.message(), "open " + (dir / "missing") + ": No such file or directory");
}

TEST(RunLock, FindsTheHolderInTheKernelsListOfLocks) {
  struct Case {
    const char* what;
    const char* locks;
    long holder;
  };
  const Case cases[] = {
      {"the holder", "1: FLOCK  ADVISORY  WRITE 4242 fd:01:1234 0 EOF\n", 4242},
      // A local file may carry a byte-range lock of another process too.
      {"among others",
       "1: POSIX  ADVISORY  WRITE 7 fd:01:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 8 fd:01:1235 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 9 fd:02:1234 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 10 fd:01:1234 0 EOF\n"
       "4: -> FLOCK  ADVISORY  WRITE 11 fd:01:1234 0 EOF\n",
       10},
      {"only a waiter", "4: -> FLOCK  ADVISORY  WRITE 11 fd:01:1234 0 EOF\n", 0},
      // NFS lists its emulated flock as a byte-range lock on the whole file.
      {"on NFS",
       "1: POSIX  ADVISORY  WRITE 14 00:2a:99 0 EOF\n"
       "2: POSIX  ADVISORY  WRITE 15 fd:01:1234 0 EOF\n",
       15},
      {"on NFS, a lock on part of the file", "1: POSIX  ADVISORY  WRITE 16 fd:01:1234 0 9\n", 0},
      {"on NFS, a shared lock", "1: POSIX  ADVISORY  READ 17 fd:01:1234 0 EOF\n", 0},
      {"on NFS, a waiter", "1: -> POSIX  ADVISORY  WRITE 18 fd:01:1234 0 EOF\n", 0},
      {"a shared lock", "1: FLOCK  ADVISORY  READ 12 fd:01:1234 0 EOF\n", 0},
      {"a pid from another namespace", "1: FLOCK  ADVISORY  WRITE -1 fd:01:1234 0 EOF\n", 0},
      {"no inode", "1: FLOCK  ADVISORY  WRITE 13 <none>:0 0 EOF\n", 0},
      {"nothing", "", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(flockHolder(c.locks, 0xfd, 1, 1234), c.holder) << c.what;
}

// The start time is the 22nd field; the command before it may hold blanks
// and parentheses of its own.
TEST(RunLock, ReadsTheHoldersStartTime) {
  struct Case {
    const char* what;
    const char* stat;
    long long ticks;
  };
  const Case cases[] = {
      {"plain", "4242 (ferry) S 1 4242 4242 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 987654 1 2",
       987654},
      {"a command with blanks and parentheses",
       "4242 (a) b (c) S 1 4242 4242 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 55 1 2", 55},
      {"too short", "4242 (ferry) S 1 4242", -1},
      {"no command", "4242 ferry S 1 4242 4242 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 55", -1},
      {"not a number", "4242 (ferry) S 1 4242 4242 0 -1 4194560 1 2 3 4 5 6 7 8 20 0 1 0 x5 1", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(processStartTicks(c.stat), c.ticks) << c.what;
}

}  // namespace
