// Preloaded into ferry by a test: flock on a file in an outbox fails as a
// file system other than the local disk makes it fail. FLOCK_REFUSAL=nfs
// refuses a lock through a descriptor open for reading only with EBADF, as
// NFS does, and locks the rest; FLOCK_REFUSAL=<errno number> refuses every
// such lock with that error. Other files (the run lock) lock as usual.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool inOutbox(int fd) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  char target[4096];
  const ssize_t n = ::readlink(self.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strstr(target, "/outbox/") != nullptr;
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  const char* refusal = std::getenv("FLOCK_REFUSAL");
  if (refusal != nullptr && inOutbox(fd)) {
    if (std::strcmp(refusal, "nfs") != 0) {
      errno = std::atoi(refusal);
      return -1;
    }
    if ((::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  return real(fd, operation);
}
