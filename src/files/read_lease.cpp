#include "files/read_lease.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/replacement_group.h"
#include "system/lease_signal.h"

namespace {

int g_refusedForTesting = 0;

// Leases are off for the whole machine when fs.leases-enable is 0, which
// F_SETLEASE tells only as EINVAL.
bool leasesDisabled() {
  const int fd = ::open("/proc/sys/fs/leases-enable", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c = '1';
  const bool disabled = ::read(fd, &c, 1) == 1 && c == '0';
  ::close(fd);
  return disabled;
}

std::string refusedWhy(int err) {
  if (err == EACCES) {
    return "the file is another user's and ferry lacks CAP_LEASE (" +
           std::string(std::strerror(err)) + ")";
  }
  if (err == EINVAL && leasesDisabled()) return "leases are disabled (fs.leases-enable is 0)";
  return std::string("the kernel refused it: ") + std::strerror(err);
}

}  // namespace

LeaseTaken takeReadLease(int fd, std::string* why) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) {
    *why = std::string("its file system is unknown: ") + std::strerror(errno);
    return LeaseTaken::Unusable;
  }
  return takeReadLease(fd, static_cast<long>(fs.f_type), why);
}

LeaseTaken takeReadLease(int fd, long fsType, std::string* why) {
  // On a network file system a lease is refused whenever the client holds
  // no delegation, whoever writes, and a writer on another machine breaks
  // none.
  if (!syncfsReachesTheDisk(fsType)) {
    *why = "its file system is not a local one whose leases the kernel decides";
    return LeaseTaken::Unusable;
  }
  const int signal = leaseBreakSignal();
  if (signal < 0 || ::fcntl(fd, F_SETSIG, signal) != 0) {
    *why = "no signal could be set for its break";
    return LeaseTaken::Unusable;
  }
  if (g_refusedForTesting == 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) return LeaseTaken::Held;
  const int err = g_refusedForTesting != 0 ? g_refusedForTesting : errno;
  if (err == EAGAIN) return LeaseTaken::OpenForWriting;
  *why = refusedWhy(err);
  return LeaseTaken::Unusable;
}

bool leaseBroken(int fd) { return ::fcntl(fd, F_GETLEASE) != F_RDLCK; }

void releaseLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

void refuseReadLeasesForTesting(int err) { g_refusedForTesting = err; }
