// Preloaded into ferry by a test: statx behaves as on a file system that
// keeps no birth times (FERRY_TEST_STATX=no-btime: the answer lacks
// STATX_BTIME), or as on a kernel without it (FERRY_TEST_STATX=enosys).
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int statx(int dirFd, const char* path, int flags, unsigned int mask, struct statx* out) {
  const char* mode = std::getenv("FERRY_TEST_STATX");
  if (mode != nullptr && std::strcmp(mode, "enosys") == 0) {
    errno = ENOSYS;
    return -1;
  }
  using Statx = int (*)(int, const char*, int, unsigned int, struct statx*);
  static const auto real = reinterpret_cast<Statx>(::dlsym(RTLD_NEXT, "statx"));
  const int result = real(dirFd, path, flags, mask, out);
  if (result == 0) {
    out->stx_mask &= ~static_cast<unsigned int>(STATX_BTIME);
    out->stx_btime = {};
  }
  return result;
}
