#include "file_system.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "file_owners.h"

Status readWholeFile(const std::string& path, std::string* out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) return ownedError("open", path, errno);
  out->clear();
  char buf[65536];
  for (;;) {
    ssize_t n = readUpTo(fd.get(), buf, sizeof buf);
    if (n < 0) return systemError("read", path, errno);
    out->append(buf, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buf) return Status();
  }
}

ssize_t readUpTo(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0 && errno == EINTR) continue;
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
  if (::syscall(SYS_faccessat, dirFd, path.c_str(), mode) == 0) return 0;
  return errno == ENOSYS ? 0 : errno;
}

Status randomBytes(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return localIoError(std::string("getrandom: ") + std::strerror(errno));
    got += static_cast<size_t>(n);
  }
  return Status();
}

Status fileIdOf(int fd, const std::string& path, FileId* out) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return systemError("stat", path, errno);
  *out = FileId{st.st_dev, st.st_ino};
  return Status();
}

Status localIoError(std::string message) {
  return Status::error(std::move(message), Status::Code::LocalIo);
}
