#include "files/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "files/file_owners.h"
#include "files/file_system.h"
#include "files/files.h"

namespace {

// Times the file at ferry.lock may be found replaced between opening it and
// locking it before the run gives up.
constexpr int kAttempts = 5;

enum class Outcome { Taken, Held, Failed };

// An exclusive flock without waiting.
Outcome tryFlock(int fd, int* err) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Outcome::Taken;
    *err = errno;
    if (*err == EINTR) continue;
    return *err == EWOULDBLOCK ? Outcome::Held : Outcome::Failed;
  }
}

// Opens ferry.lock, created for the owner alone when missing. Write access
// matters only where flock is emulated; elsewhere a file this user may only
// read (left by root) is locked through a read-only descriptor, and then
// replaced.
Status openLockFile(int folder, const std::string& path, UniqueFd* out, struct stat* st) {
  const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::openat(folder, kLockFileName, O_RDWR | flags, 0600);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, kLockFileName, O_RDONLY | flags, 0600);
  if (fd < 0) {
    const int err = errno;
    return noted(systemError("open", path, err), ownerNote(folder, kLockFileName, path, err));
  }
  UniqueFd file(fd);
  if (::fstat(file.get(), st) != 0) return systemError("stat", path, errno);
  if (!S_ISREG(st->st_mode)) return Status::error("open " + path + ": not a regular file");
  *out = std::move(file);
  return Status();
}

// Whether ferry.lock still names the file locked: one put in its place
// meanwhile is what the next run opens, so the lock must be on that one.
bool stillInPlace(int folder, const struct stat& locked) {
  struct stat now {};
  return ::fstatat(folder, kLockFileName, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         idOf(now) == idOf(locked);
}

// A second name would be another file's, which must not change.
bool ownersAlone(const struct stat& file, const struct stat& folder) {
  return file.st_uid == folder.st_uid && (file.st_mode & 077) == 0 && file.st_nlink == 1;
}

// A fresh lock file for the folder's owner alone, locked, renamed over
// ferry.lock while the caller holds the lock on the file there. False when
// that cannot be done; the caller then keeps the lock it holds.
bool replaceLockFile(int folder, const struct stat& folderSt, UniqueFd* fd) {
  const std::string temporary = std::string(kLockFileName) + "." + std::to_string(::getpid());
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  UniqueFd fresh(::openat(folder, temporary.c_str(), flags, 0600));
  if (!fresh.isOpen()) return false;
  int err = 0;
  const bool ready =
      (::geteuid() != 0 || ::fchown(fresh.get(), folderSt.st_uid, folderSt.st_gid) == 0) &&
      tryFlock(fresh.get(), &err) == Outcome::Taken &&
      ::renameat(folder, temporary.c_str(), folder, kLockFileName) == 0;
  if (!ready) {
    ::unlinkat(folder, temporary.c_str(), 0);
    return false;
  }
  *fd = std::move(fresh);
  return true;
}

// Makes the locked file the folder owner's alone: a run as root gives it to
// the owner, the owner closes it to others, and a file the owner cannot
// change (root's, left by an older ferry) or another file's second name is
// replaced. A run by anybody else leaves it as it is.
void keepToOwner(int folder, const struct stat& folderSt, const struct stat& file, UniqueFd* fd) {
  if (ownersAlone(file, folderSt)) return;
  const uid_t self = ::geteuid();
  bool done = false;
  if (file.st_nlink == 1 && (self == 0 || file.st_uid == self)) {
    done = (file.st_uid == folderSt.st_uid ||
            ::fchown(fd->get(), folderSt.st_uid, folderSt.st_gid) == 0) &&
           ::fchmod(fd->get(), 0600) == 0;
  }
  if (!done && (self == 0 || self == folderSt.st_uid)) replaceLockFile(folder, folderSt, fd);
}

// What /proc shows of the process pid: how long it has been running, and
// its user.
void describeProcess(long pid, LockHolder* holder) {
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return;
  holder->user = userName(st.st_uid);
  std::string stat;
  std::string uptime;
  if (!readWholeFile(dir + "/stat", &stat).ok()) return;
  if (!readWholeFile("/proc/uptime", &uptime).ok()) return;
  const long long started = processStartTicks(stat);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  char* end = nullptr;
  const double now = std::strtod(uptime.c_str(), &end);
  if (started < 0 || ticks <= 0 || end == uptime.c_str()) return;
  holder->runningSeconds = now - static_cast<double>(started) / static_cast<double>(ticks);
}

void describeHolder(int fd, LockHolder* holder) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  std::string locks;
  if (!readWholeFile("/proc/locks", &locks).ok()) return;
  holder->pid = flockHolder(locks, major(st.st_dev), minor(st.st_dev), st.st_ino);
  if (holder->pid > 0) describeProcess(holder->pid, holder);
}

}  // namespace

long flockHolder(const std::string& procLocks, unsigned long devMajor, unsigned long devMinor,
                 unsigned long ino) {
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing. NFS emulates an flock with a
  // byte-range lock on the whole file, listed as POSIX: such a line names
  // the holder only where no FLOCK line does, since a local file can carry
  // both kinds, held by different processes.
  long posixHolder = 0;
  std::istringstream lines(procLocks);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, type, mode, access, pid, file, start, end;
    if (!(fields >> id >> type >> mode >> access >> pid >> file >> start >> end)) continue;
    const bool wholeFile = start == "0" && end == "EOF";
    if (access != "WRITE" || (type != "FLOCK" && !(type == "POSIX" && wholeFile))) continue;
    char* rest = nullptr;
    const unsigned long major = std::strtoul(file.c_str(), &rest, 16);
    if (*rest != ':') continue;
    const unsigned long minor = std::strtoul(rest + 1, &rest, 16);
    if (*rest != ':') continue;
    const unsigned long inode = std::strtoul(rest + 1, &rest, 10);
    if (*rest != '\0' || major != devMajor || minor != devMinor || inode != ino) continue;
    const long holder = std::strtol(pid.c_str(), &rest, 10);
    if (*rest != '\0' || holder <= 0) continue;
    if (type == "FLOCK") return holder;
    if (posixHolder == 0) posixHolder = holder;
  }
  return posixHolder;
}

long long processStartTicks(const std::string& stat) {
  // "PID (COMMAND) STATE PPID ...": the command may hold blanks and
  // parentheses, so the fields are counted from the last ")". The start
  // time is the 22nd field, the 20th after the command.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 0; i < 20; ++i) {
    if (!(fields >> field)) return -1;
  }
  char* end = nullptr;
  const long long ticks = std::strtoll(field.c_str(), &end, 10);
  return *end == '\0' && end != field.c_str() && ticks >= 0 ? ticks : -1;
}

Status RunLock::tryTake(const std::string& folder, bool* taken, LockHolder* holder) {
  *taken = false;
  *holder = LockHolder();
  // O_PATH: the folder needs no read permission to hold the lock file.
  UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir.isOpen()) return systemError("open", folder, errno);
  struct stat folderSt {};
  if (::fstat(dir.get(), &folderSt) != 0) return systemError("stat", folder, errno);
  const std::string path = folder == "." ? kLockFileName : folder + "/" + kLockFileName;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd;
    struct stat st {};
    if (Status s = openLockFile(dir.get(), path, &fd, &st); !s.ok()) return s;
    int err = 0;
    const Outcome got = tryFlock(fd.get(), &err);
    if (got == Outcome::Failed) return systemError("lock", path, err);
    if (got == Outcome::Held) {
      describeHolder(fd.get(), holder);
      return Status();
    }
    if (!stillInPlace(dir.get(), st)) continue;
    keepToOwner(dir.get(), folderSt, st, &fd);
    fd_ = std::move(fd);
    lockFile_ = path;
    *taken = true;
    return Status();
  }
  return Status::error("lock " + path + ": replaced again and again while being locked");
}
