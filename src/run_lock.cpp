#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The pid the holder wrote, or 0 when it has not written one yet.
long readHolderPid(int fd) {
  char buf[32] = {};
  ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
  if (n <= 0) return 0;
  char* end = nullptr;
  long pid = std::strtol(buf, &end, 10);
  return end != buf && *end == '\n' && pid > 0 ? pid : 0;
}

}  // namespace

RunLock::~RunLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status RunLock::tryTake(const std::string& path, bool* taken, long* holderPid) {
  *taken = false;
  *holderPid = 0;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return SystemError("open", path, errno);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    if (err == EWOULDBLOCK) *holderPid = readHolderPid(fd);
    ::close(fd);
    return err == EWOULDBLOCK ? Status() : SystemError("lock", path, err);
  }
  // The pid is only a hint for the message of a run that finds the lock
  // held; the flock is what counts.
  std::string pid = std::to_string(::getpid()) + "\n";
  [[maybe_unused]] bool written =
      ::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) >= 0;
  fd_ = fd;
  *taken = true;
  return Status();
}
