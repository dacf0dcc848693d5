// Preloaded into ferry by a test: every fdatasync fails with EIO, as on a
// disk that lost a write, while fsync goes on to the kernel. The kernel
// tells of a lost write to one sync only, so a final fsync after such a
// failure succeeds: what ferry does with the first failure is what counts.
#include <cerrno>

extern "C" int fdatasync(int /*fd*/) {
  errno = EIO;
  return -1;
}
