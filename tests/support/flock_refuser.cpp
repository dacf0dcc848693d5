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

#include "outbox_fd.h"

using testing_support::inOutbox;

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
