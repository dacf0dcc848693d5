// Preloaded into ferry by a test: a read lease on a file in an outbox is
// refused with the error LEASE_REFUSAL names (its number), as a kernel
// without leases, or with them disabled, refuses it. Every other fcntl
// goes through.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outbox_fd.h"

using testing_support::inOutbox;

extern "C" int fcntl(int fd, int cmd, ...) {
  using Fcntl = int (*)(int, int, ...);
  static const auto real = reinterpret_cast<Fcntl>(::dlsym(RTLD_NEXT, "fcntl"));
  va_list args;
  va_start(args, cmd);
  const long arg = va_arg(args, long);
  va_end(args);
  const char* refusal = std::getenv("LEASE_REFUSAL");
  if (cmd == F_SETLEASE && arg == F_RDLCK && refusal != nullptr && inOutbox(fd)) {
    errno = std::atoi(refusal);
    return -1;
  }
  return real(fd, cmd, arg);
}
