#include "system/random_bytes.h"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace {

Status fill(unsigned char* out, size_t size) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::getrandom(out + got, size - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return Status::error(std::string("getrandom: ") + std::strerror(errno),
                           Status::Code::LocalIo);
    }
    got += static_cast<size_t>(n);
  }
  return Status();
}

// The kernel's bytes taken a few hundred at a time: every file sent asks
// for two small pieces, which would otherwise cost a system call each. A
// byte is handed out once and wiped. A forked child starts with none, so
// that it never hands out what its parent does.
struct Pool {
  unsigned char bytes[256];
  size_t next = sizeof bytes;  // all used
};
thread_local Pool g_pool;

void emptyPool() {
  std::memset(g_pool.bytes, 0, sizeof g_pool.bytes);
  g_pool.next = sizeof g_pool.bytes;
}

}  // namespace

Status randomBytes(unsigned char* out, size_t size) {
  // Only the forking thread lives on in a child: its pool is the one that
  // must go.
  static const int kForgetInChild = ::pthread_atfork(nullptr, nullptr, &emptyPool);
  if (kForgetInChild != 0) return fill(out, size);
  Pool& pool = g_pool;
  while (size > 0) {
    if (pool.next == sizeof pool.bytes) {
      if (Status st = fill(pool.bytes, sizeof pool.bytes); !st.ok()) return st;
      pool.next = 0;
    }
    const size_t n = std::min(size, sizeof pool.bytes - pool.next);
    std::memcpy(out, pool.bytes + pool.next, n);
    std::memset(pool.bytes + pool.next, 0, n);
    pool.next += n;
    out += n;
    size -= n;
  }
  return Status();
}
