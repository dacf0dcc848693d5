/*
 * Takes a run lock on a temporary folder through tryTake and checks who gets it, which pid is
 * reported and what is left on disk. The parameterised tests run once for each lock place, the
 * folder itself and a ferry.lock file, with take passing the place on. Refusal is told apart from
 * failure: a lock held elsewhere gives an ok status with taken false, while a folder that cannot
 * be opened gives an error. The last test feeds lock listings to flockHolder as plain text, so it
 * needs no real lock.
 */
#include "run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "param_name.h"
#include "workspace.h"

namespace {

using testing_support::exists;
using testing_support::listDir;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

struct Place {
  const char* name;
  RunLock::Place place;
};

// Found by argument-dependent lookup, so it must stay in the namespace of Place; without it gtest
// would print the parameter as raw bytes.
void PrintTo(const Place& p, std::ostream* os) { *os << p.name; }

class RunLockTest : public ::testing::TestWithParam<Place> {
 protected:
  TempDir dir;
  Status take(RunLock& lock, bool* taken, long* holder) {
    return lock.tryTake(dir.path(), taken, holder, GetParam().place);
  }
};

TEST_P(RunLockTest, OneHolderAtATimeNamedByItsPid) {
  bool taken = false;
  // Starts at a value no successful take leaves, so the check for 0 below proves that tryTake
  // writes it.
  long holder = -1;
  {
    RunLock first;
    ASSERT_TRUE(take(first, &taken, &holder).ok());
    ASSERT_TRUE(taken);
    EXPECT_EQ(holder, 0);
    // flock belongs to the open file, so a second lock in this process
    // meets the first just as another process would.
    RunLock second;
    ASSERT_TRUE(take(second, &taken, &holder).ok());
    EXPECT_FALSE(taken);
    EXPECT_EQ(holder, ::getpid());
  }
  // Both locks went out of scope with the block, so this succeeds only if destruction frees the
  // lock.
  RunLock again;
  ASSERT_TRUE(take(again, &taken, &holder).ok());
  EXPECT_TRUE(taken);
}

TEST_P(RunLockTest, LeavesNothingThatLooksStale) {
  bool taken = false;
  long holder = 0;
  {
    RunLock lock;
    ASSERT_TRUE(take(lock, &taken, &holder).ok());
    ASSERT_TRUE(taken);
  }
  if (GetParam().place == RunLock::Place::Automatic) {
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{});
  } else {
    // The lock file stays after release, empty, so its presence says nothing about whether the
    // lock is held.
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"ferry.lock"});
    EXPECT_EQ(readFile(dir / "ferry.lock"), "");
  }
}

// Whatever sits at ferry.lock is never written through, truncated or
// followed, and does not stop the lock from working.
TEST_P(RunLockTest, ALinkAtTheLockFileChangesNothing) {
  writeFile(dir / "precious", "keep me");
  // A hard link shares the inode of "precious", so a write or truncation through ferry.lock would
  // show in its content.
  ASSERT_EQ(::link((dir / "precious").c_str(), (dir / "ferry.lock").c_str()), 0);
  bool taken = false;
  long holder = 0;
  RunLock first;
  ASSERT_TRUE(take(first, &taken, &holder).ok());
  ASSERT_TRUE(taken);
  RunLock second;
  ASSERT_TRUE(take(second, &taken, &holder).ok());
  EXPECT_FALSE(taken);
  EXPECT_EQ(readFile(dir / "precious"), "keep me");

  TempDir other;
  // The link dangles: an open that followed it and created the file would make "target" appear.
  ASSERT_EQ(::symlink((other / "target").c_str(), (other / "ferry.lock").c_str()), 0);
  RunLock third;
  Status st = third.tryTake(other.path(), &taken, &holder, GetParam().place);
  if (GetParam().place == RunLock::Place::LockFile) {
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.message().rfind("open " + (other / "ferry.lock") + ": ", 0), 0u) << st.message();
  } else {
    EXPECT_TRUE(st.ok() && taken);
  }
  EXPECT_FALSE(exists(other / "target"));
}

INSTANTIATE_TEST_SUITE_P(Places, RunLockTest,
                         ::testing::Values(Place{"TheFolderItself", RunLock::Place::Automatic},
                                           Place{"ALockFile", RunLock::Place::LockFile}),
                         ParamName());

TEST(RunLock, TheFolderMustExist) {
  TempDir dir;
  RunLock lock;
  // Starts true so that the failed call has to clear it.
  bool taken = true;
  long holder = 0;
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
      {"among others",
       "1: POSIX  ADVISORY  WRITE 7 fd:01:1234 0 EOF\n"
       "2: FLOCK  ADVISORY  WRITE 8 fd:01:1235 0 EOF\n"
       "3: FLOCK  ADVISORY  WRITE 9 fd:02:1234 0 EOF\n"
       "4: FLOCK  ADVISORY  WRITE 10 fd:01:1234 0 EOF\n"
       "4: -> FLOCK  ADVISORY  WRITE 11 fd:01:1234 0 EOF\n",
       10},
      {"only a waiter", "4: -> FLOCK  ADVISORY  WRITE 11 fd:01:1234 0 EOF\n", 0},
      {"a shared lock", "1: FLOCK  ADVISORY  READ 12 fd:01:1234 0 EOF\n", 0},
      {"a pid from another namespace", "1: FLOCK  ADVISORY  WRITE -1 fd:01:1234 0 EOF\n", 0},
      {"no inode", "1: FLOCK  ADVISORY  WRITE 13 <none>:0 0 EOF\n", 0},
      {"nothing", "", 0},
  };
  // Device fd:01 is hexadecimal major and minor, the inode decimal, so only fd:01:1234 matches. In
  // "among others" the first three entries differ in lock type, inode and minor number, which
  // leaves pid 10; the "->" entry is waiting, not holding.
  for (const Case& c : cases) EXPECT_EQ(flockHolder(c.locks, 0xfd, 1, 1234), c.holder) << c.what;
}

}  // namespace
