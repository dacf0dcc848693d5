// The file layer's ground floor: mkdir -p, the check that a folder takes
// new names (an immutable folder refuses them even to root, and says so
// also where a sandbox or an older kernel leaves only the plain call), and
// the random source, without which nothing is named at all rather than
// named so that it could meet another name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>
#include <vector>

#include "files/files.h"
#include "system/random_bytes.h"
#include "text/uuid.h"
#include "workspace.h"

namespace {

using testing_support::TempDir;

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

// Makes getrandom fail in this process as a kernel or sandbox without it
// does (ENOSYS). True once the source really fails.
bool withoutRandomSource() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_getrandom, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    return false;
  }
  unsigned char byte = 0;
  return !randomBytes(&byte, 1).ok();
}

// Makes each listed system call fail with its errno in this process, as an
// older kernel (ENOSYS) or a sandbox (EPERM) does. False when no filter can
// be set.
struct Refusal {
  long call;
  int err;
};
bool refuseSystemCalls(const std::vector<Refusal>& refusals) {
  std::vector<sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (const Refusal& r : refusals) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(r.call), 0, 1));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(r.err)));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Sets or clears the folder's immutable attribute; false when the file
// system or the process's privileges refuse it.
bool setImmutable(const std::string& dir, bool on) {
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  int flags = 0;
  if (!fd.isOpen() || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// An immutable folder takes no name, even from root, and the kernel says so
// with EPERM: the write check reports it, also where a sandbox or an older
// kernel leaves only the plain call. Only when neither call exists is the
// answer unknown, and the change itself tells.
TEST(FileSystem, AnImmutableFolderFailsTheWriteCheck) {
  const struct {
    const char* what;
    std::vector<Refusal> refusals;
    int denied;
  } cases[] = {
      {"kernel answers", {}, EPERM},
      {"sandbox refuses faccessat2", {{SYS_faccessat2, EPERM}}, EPERM},
      {"kernel lacks faccessat2", {{SYS_faccessat2, ENOSYS}}, EPERM},
      {"kernel lacks both calls", {{SYS_faccessat2, ENOSYS}, {SYS_faccessat, ENOSYS}}, 0},
  };
  TempDir dir;
  const std::string sent = dir / "sent";
  ASSERT_EQ(::mkdir(sent.c_str(), 0755), 0);
  if (!setImmutable(sent, true)) {
    GTEST_SKIP() << "the file system or this process cannot make " << sent << " immutable";
  }
  for (const auto& c : cases) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!c.refusals.empty() && !refuseSystemCalls(c.refusals)) ::_exit(100);
      UniqueFd fd(::open(sent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      ::_exit(folderWriteDenied(fd.get(), "."));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == 100) {
      ADD_FAILURE() << "no seccomp filter for " << c.what;
      continue;
    }
    EXPECT_EQ(WEXITSTATUS(status), c.denied) << c.what;
  }
  ASSERT_TRUE(setImmutable(sent, false));
  UniqueFd fd(::open(sent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(folderWriteDenied(fd.get(), "."), 0);
}

struct RandomCase {
  const char* what;
  // Run where getrandom fails: true when nothing was made from bytes that
  // are not random.
  std::function<bool(const std::string& dir)> refuses;
};

// A name or an identifier made without random bytes could meet another:
// every user of the random source fails instead.
TEST(FileSystem, NothingIsNamedWithoutARandomSource) {
  const RandomCase cases[] = {
      {"upload identifier",
       [](const std::string&) {
         std::string id;
         Status st = newUuid(&id);
         return !st.ok() && st.message() == "getrandom: Function not implemented";
       }},
      {"named temporary",
       [](const std::string& dir) {
         useFallbacksOnly(true);
         Folder folder;
         FileReplacement file;
         return openFolder(dir, &folder).ok() && !file.beginReplace(folder, "a", 0644).ok() &&
                testing_support::listDir(dir).empty();
       }},
      {"claim",
       [](const std::string& dir) {
         testing_support::writeFile(dir + "/a", "x");
         Folder folder;
         ClaimedMove file;
         return openFolder(dir, &folder).ok() &&
                !file.claimForMove(folder, "a", folder, "b").ok() &&
                testing_support::listDir(dir) == std::vector<std::string>{"a"};
       }},
  };
  for (const RandomCase& c : cases) {
    TempDir dir;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!withoutRandomSource()) ::_exit(2);
      ::_exit(c.refuses(dir.path()) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "getrandom cannot be made to fail here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << c.what;
  }
}

// Names are unique across processes too: a child forked after the parent
// drew random bytes never draws the same as the parent goes on to.
TEST(FileSystem, AForkedChildDrawsRandomBytesOfItsOwn) {
  for (const size_t drawnBefore : {size_t{0}, size_t{1}, size_t{16}, size_t{255}}) {
    std::vector<unsigned char> before(drawnBefore + 1);
    ASSERT_TRUE(randomBytes(before.data(), before.size()).ok());
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    unsigned char drawn[32] = {};
    if (child == 0) {
      const bool ok = randomBytes(drawn, sizeof drawn).ok() &&
                      ::write(pipeFds[1], drawn, sizeof drawn) == sizeof drawn;
      ::_exit(ok ? 0 : 1);
    }
    ::close(pipeFds[1]);
    unsigned char childs[32] = {};
    const ssize_t got = ::read(pipeFds[0], childs, sizeof childs);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof childs)) << drawnBefore;
    ASSERT_TRUE(randomBytes(drawn, sizeof drawn).ok());
    EXPECT_NE(std::vector<unsigned char>(drawn, drawn + sizeof drawn),
              std::vector<unsigned char>(childs, childs + sizeof childs))
        << drawnBefore;
  }
}

}  // namespace
