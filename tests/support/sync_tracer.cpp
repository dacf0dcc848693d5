// Preloaded into ferry by a test: notes, in order, in the file named by
// FERRY_TEST_TRACE, each fdatasync with the path of its file and how many
// bytes it held, and the first line of each request sent ("DELETE
// /files/a.txt HTTP/1.1"), so that a test sees what was on disk before a
// request left. The calls themselves go on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void note(const std::string& line) {
  const char* trace = std::getenv("FERRY_TEST_TRACE");
  if (trace == nullptr) return;
  const int saved = errno;
  int fd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) {
      // Nothing to do: the trace only loses a line, which the test sees.
    }
    ::close(fd);
  }
  errno = saved;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  const int rc = real(fd);
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  struct stat st {};
  ::fstat(fd, &st);
  note("fdatasync " + std::string(path, n > 0 ? static_cast<size_t>(n) : 0) + " " +
       std::to_string(st.st_size) + (rc == 0 ? "" : " failed"));
  return rc;
}

extern "C" ssize_t send(int fd, const void* buf, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  const char* text = static_cast<const char*>(buf);
  const void* end = std::memchr(text, '\r', size);
  const size_t line =
      end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : 0;
  // Only a request's first line: a body's later pieces are no request.
  if (line > 0 && (std::strncmp(text, "GET ", 4) == 0 || std::strncmp(text, "DELETE ", 7) == 0 ||
                   std::strncmp(text, "POST ", 5) == 0)) {
    note("send " + std::string(text, line));
  }
  return real(fd, buf, size, flags);
}
