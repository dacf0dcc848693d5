#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "files.h"

namespace {

const char* const kLockFileName = "ferry.lock";

// File systems whose flock is emulated with byte-range locks, which need a
// file open for writing and so cannot lock a folder.
bool emulatesFlock(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == 0x6969UL            // NFS
         || type == 0xFF534D42UL     // CIFS
         || type == 0xFE534D42UL;    // SMB2
}

enum class Outcome { Taken, Held, Unsupported, Failed };

// An exclusive flock without waiting. Some file systems refuse one on a
// folder; a lock file works there.
Outcome tryFlock(int fd, int* err) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Outcome::Taken;
    *err = errno;
    if (*err == EINTR) continue;
    if (*err == EWOULDBLOCK) return Outcome::Held;
    bool folderRefused = *err == EBADF || *err == ENOLCK || *err == EINVAL || *err == EOPNOTSUPP;
    return folderRefused ? Outcome::Unsupported : Outcome::Failed;
  }
}

// The lock file holds nothing and is never written or truncated, so a link
// put in its place changes nothing and a leftover never looks stale. Write
// access is needed only where flock is emulated; elsewhere a file another
// user left behind is locked through a read-only descriptor.
Status openLockFile(int folder, const std::string& path, UniqueFd* out) {
  const int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  int fd = ::openat(folder, kLockFileName, O_RDWR | flags, 0644);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, kLockFileName, O_RDONLY | flags, 0644);
  if (fd < 0) return systemError("open", path, errno);
  UniqueFd file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Status::error("open " + path + ": not a regular file");
  }
  *out = std::move(file);
  return Status();
}

long holderOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return 0;
  std::string locks;
  if (!readWholeFile("/proc/locks", &locks).ok()) return 0;
  return flockHolder(locks, major(st.st_dev), minor(st.st_dev), st.st_ino);
}

}  // namespace

long flockHolder(const std::string& procLocks, unsigned long devMajor, unsigned long devMinor,
                 unsigned long ino) {
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF"; a waiter's line has
  // "->" after the number and holds nothing.
  std::istringstream lines(procLocks);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string id, type, mode, access, pid, file;
    if (!(fields >> id >> type >> mode >> access >> pid >> file)) continue;
    if (type != "FLOCK" || access != "WRITE") continue;
    char* end = nullptr;
    const unsigned long major = std::strtoul(file.c_str(), &end, 16);
    if (*end != ':') continue;
    const unsigned long minor = std::strtoul(end + 1, &end, 16);
    if (*end != ':') continue;
    const unsigned long inode = std::strtoul(end + 1, &end, 10);
    if (*end != '\0' || major != devMajor || minor != devMinor || inode != ino) continue;
    const long holder = std::strtol(pid.c_str(), &end, 10);
    if (*end == '\0' && holder > 0) return holder;
  }
  return 0;
}

Status RunLock::tryTake(const std::string& folder, bool* taken, long* holderPid, Place place) {
  *taken = false;
  *holderPid = 0;
  // The folder's own descriptor keeps the lock: opened read-only, it needs
  // no write access and no file that anybody could delete or replace.
  int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder this user may enter but not list cannot be opened for reading,
  // so it cannot carry the lock; a lock file in it can.
  if (opened < 0 && errno == EACCES) {
    opened = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    place = Place::LockFile;
  }
  if (opened < 0) return systemError("open", folder, errno);
  UniqueFd fd(opened);
  std::string file;
  int err = 0;
  Outcome got = Outcome::Unsupported;
  if (place == Place::Automatic && !emulatesFlock(fd.get())) got = tryFlock(fd.get(), &err);
  if (got == Outcome::Unsupported) {
    file = folder == "." ? kLockFileName : folder + "/" + kLockFileName;
    UniqueFd lockFile;
    if (Status st = openLockFile(fd.get(), file, &lockFile); !st.ok()) return st;
    fd = std::move(lockFile);
    got = tryFlock(fd.get(), &err);
  }
  if (got == Outcome::Taken) {
    fd_ = std::move(fd);
    lockFile_ = file;
    *taken = true;
    return Status();
  }
  if (got == Outcome::Held) {
    *holderPid = holderOf(fd.get());
    return Status();
  }
  return systemError("lock", file.empty() ? folder : file, err);
}
