// Preloaded into ferry by a test: the calls that sync a file's data fail
// with EIO, as on a disk that lost a write, while fsync goes on to the
// kernel. The kernel tells of a lost write to one sync only, so a final
// fsync after such a failure succeeds: what ferry does with the first
// failure is what counts. FERRY_TEST_FAILING names the calls that fail,
// "fdatasync" (the default) or "sync_file_range"; the others go on to the
// C library.
#include <dlfcn.h>
#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool failing(const char* call) {
  const char* which = std::getenv("FERRY_TEST_FAILING");
  return std::strcmp(which != nullptr ? which : "fdatasync", call) == 0;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  if (!failing("fdatasync")) return next<int (*)(int)>("fdatasync")(fd);
  errno = EIO;
  return -1;
}

extern "C" int sync_file_range(int fd, off_t offset, off_t size, unsigned int flags) {
  if (!failing("sync_file_range")) {
    return next<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range")(fd, offset, size,
                                                                             flags);
  }
  errno = EIO;
  return -1;
}
