/*
 * Wraps single system calls on paths and descriptors so that callers see one error style per
 * function: a Status naming the operation and path, or a plain -1 or false where the caller words
 * the failure itself. The functions keep no state between calls. The larger ones build on the
 * smaller: reading a whole file loops over the full-buffer read, and making a folder path recurses
 * to its parents first. Calls that a signal may cut short are repeated here, so EINTR from them
 * does not reach the callers.
 */
#include "files/file_system.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "files/file_owners.h"

// A failed open leaves out as it was; a failed read leaves it holding the part read so far.
Status readWholeFile(const std::string& path, std::string* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) return ownedError("open", path, errno);
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = readUpTo(fd.get(), buf, sizeof buf);
    if (n < 0) return systemError("read", path, errno);
    out->append(buf, static_cast<size_t>(n));
    // A buffer not filled means the end was reached. A file of 100000 bytes takes passes of 65536
    // and 34464; one of exactly 65536 needs a second pass that yields 0.
    if (static_cast<size_t>(n) < sizeof buf) return Status();
  }
}

ssize_t readUpTo(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    // Bytes already gathered are not reported when a later read fails, so buf may be partly
    // overwritten although the result is -1.
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<ssize_t>(got);
}

Status openForAppend(const std::string& path, mode_t mode, UniqueFd* out) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return ownedError("open", path, errno);
  out->reset(fd);
  return Status();
}

Status mkdirAll(const std::string& path, unsigned mode) {
  struct stat st {};
  if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Status();
    return systemError("mkdir", path, ENOTDIR);
  }
  // Trailing slashes are skipped so that the parent is really one level up: for "a/b/", end is 2
  // and slash is 1, giving "a". For "/a" the slash is at 0 and the recursion stops, since the root
  // needs no making.
  size_t end = path.find_last_not_of('/');
  if (end != std::string::npos) {
    size_t slash = path.find_last_of('/', end);
    if (slash != std::string::npos && slash > 0) {
      Status parent = mkdirAll(path.substr(0, slash), mode);
      if (!parent.ok()) return parent;
    }
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it between our stat and mkdir.
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status();
    return systemError("mkdir", path, err);
  }
  return Status();
}

int folderWriteDenied(int dirFd, const std::string& path) {
  // faccessat2 judges by the effective ids, as the change itself will be.
  // Older kernels lack it and some sandboxes refuse it (EPERM); the plain
  // call judges by the real ids, which are the same for ferry. What the
  // plain call says is the answer, EPERM included: that is how the kernel
  // reports an immutable folder. Only a kernel without it leaves it unknown.
  const int mode = W_OK | X_OK;
  if (::syscall(SYS_faccessat2, dirFd, path.c_str(), mode, AT_EACCESS) == 0) return 0;
  if (errno != ENOSYS && errno != EPERM) return errno;
  // The raw faccessat call takes no flags, so AT_EACCESS cannot be passed here.
  if (::syscall(SYS_faccessat, dirFd, path.c_str(), mode) == 0) return 0;
  return errno == ENOSYS ? 0 : errno;
}

Status fileIdOf(int fd, const std::string& path, FileId* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError("stat", path, errno);
  *out = FileId{st.st_dev, st.st_ino};
  return Status();
}

namespace {

// A double near 1.7e9 seconds resolves about a quarter of a microsecond, so times closer than that
// can compare equal.
double secondsOf(int64_t sec, uint32_t nsec) {
  return static_cast<double>(sec) + static_cast<double>(nsec) / 1e9;
}

double secondsOf(const statx_timestamp& at) { return secondsOf(at.tv_sec, at.tv_nsec); }

}  // namespace

bool birthTimeOf(int dirFd, const std::string& name, double* seconds) {
  struct statx stx {};
  const unsigned want = STATX_BTIME | STATX_MTIME | STATX_CTIME;
  if (::statx(dirFd, name.c_str(), AT_SYMLINK_NOFOLLOW, want, &stx) == 0) {
    if ((stx.stx_mask & STATX_BTIME) != 0) {
      *seconds = secondsOf(stx.stx_btime);
      return true;
    }
    // Both times must have been delivered: a field left at zero would win the minimum and date the
    // entry to 1970.
    if ((stx.stx_mask & (STATX_MTIME | STATX_CTIME)) == (STATX_MTIME | STATX_CTIME)) {
      *seconds = std::min(secondsOf(stx.stx_mtime), secondsOf(stx.stx_ctime));
      return true;
    }
  } else if (errno != ENOSYS && errno != EPERM) {
    return false;  // gone, or not ours to look at
  }
  // A kernel or a sandbox without statx: the classic call has no birth time.
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *seconds = std::min(secondsOf(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec)),
                      secondsOf(st.st_ctim.tv_sec, static_cast<uint32_t>(st.st_ctim.tv_nsec)));
  return true;
}

bool modificationTimeOf(int dirFd, const std::string& name, double* seconds) {
  struct stat st {};
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  *seconds = secondsOf(st.st_mtim.tv_sec, static_cast<uint32_t>(st.st_mtim.tv_nsec));
  return true;
}

// May write fewer than n bytes; the caller has to continue from the count returned.
ssize_t writeSome(int fd, const char* data, size_t n) {
  ssize_t written = 0;
  do {
    written = ::write(fd, data, n);
  } while (written < 0 && errno == EINTR);
  return written;
}

// Leaves the descriptor's own file position alone, and may return fewer than n bytes before the
// end.
ssize_t readAt(int fd, char* buf, size_t n, off_t offset) {
  ssize_t got = 0;
  do {
    got = ::pread(fd, buf, n, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

int flushData(int fd) {
  int rc = 0;
  do {
    rc = ::fdatasync(fd);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

bool rewindFile(int fd) { return ::lseek(fd, 0, SEEK_SET) >= 0; }

void adviseSequentialRead(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

Status fileSizeOf(int fd, const std::string& path, off_t* size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError("stat", path, errno);
  *size = st.st_size;
  return Status();
}

// O_NONBLOCK stays set on the descriptor, so later reads from a pipe can fail with EAGAIN.
UniqueFd openForReadingNoWait(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

Status setFileMode(int fd, const std::string& path, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return systemError("chmod", path, errno);
  return Status();
}

// A dangling link counts as missing, since stat follows it; a path barred by EACCES does not.
bool isMissing(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool isOtherThanRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// The group counts as well as everyone else: 0640 & 044 is 040, so true, while 0600 gives 0.
bool isReadableByOthers(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 044) != 0;
}

std::string workingFolderPath() {
  // With a null buffer, getcwd allocates the result itself, hence the free below.
  char* path = ::getcwd(nullptr, 0);
  if (path == nullptr) return "";
  std::string folder = path;
  std::free(path);
  return folder;
}

bool realPathOf(const std::string& path, std::string* out) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  *out = real;
  std::free(real);
  return true;
}

// Must go upwards from 0, as open returns the lowest free number. O_CLOEXEC is left out so that
// programs started later inherit these descriptors.
bool openMissingStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since the ones below are open.
    if (::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

Status localIoError(std::string message) {
  return Status::error(std::move(message), Status::Code::LocalIo);
}
