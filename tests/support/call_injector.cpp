// Preloaded into ferry by a test: notes, in order, the calls by which a
// downloaded file is written, flushed and named, and each request sent;
// just before a chosen one it raises a signal against the process, and it
// makes chosen ones fail instead of reaching the kernel.
//
//   FERRY_TEST_TRACE=PATH             appends a line per call to PATH
//   FERRY_TEST_KILL_AT=CALL:N         before the N-th (from 1) such call...
//   FERRY_TEST_KILL_SIGNAL=NUMBER     ...raises this signal (SIGKILL if unset)
//   FERRY_TEST_FAIL=CALL:WHICH:ERRNO  such calls fail with ERRNO (EIO, ENOSYS,
//                                     EPERM, ENAMETOOLONG): WHICH is N, * for
//                                     every one, or an absolute path for those
//                                     on it
//   FERRY_TEST_FAIL_TOO=CALL:WHICH:ERRNO  a second such failure, beside it
//
// CALL is write, sync_file_range, syncfs, fsync, fdatasync, linkat,
// renameat, mkdirat, GET or DELETE. Only the first write into a file that
// has no name yet counts: the start of a download's content, as many times
// as there are files however the transfer is cut into pieces; ferry's log
// and ledger writes go to named files and are not noted. A mkdirat counts
// only where nothing has the name yet: one that finds the folder there
// makes nothing.
//
// A line is "CALL @INODE PATH", or "CALL failed @INODE PATH", once the
// call returned: the inode of the file written, flushed or named (or of
// the folder made), the path of the descriptor, of the new name or of the
// new folder. A request is "GET TARGET" or "DELETE TARGET", noted before
// it leaves; the injection, "signal NUMBER before CALL:N".
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn realWrite() {
  static const auto real = next<WriteFn>("write");
  return real;
}

void note(const std::string& line) {
  const char* trace = std::getenv("FERRY_TEST_TRACE");
  if (trace == nullptr) return;
  const int saved = errno;
  int fd = ::open(trace, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string text = line + "\n";
    if (realWrite()(fd, text.data(), text.size()) < 0) {
      // Nothing to do: the trace only loses a line, which the test sees.
    }
    ::close(fd);
  }
  errno = saved;
}

std::string linkTarget(const std::string& link) {
  char path[PATH_MAX] = {};
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
  return std::string(path, n > 0 ? static_cast<size_t>(n) : 0);
}

std::string pathOf(int fd) { return linkTarget("/proc/self/fd/" + std::to_string(fd)); }

std::string pathAt(int dirfd, const char* name) {
  if (name[0] == '/') return name;
  std::string base;
  if (dirfd == AT_FDCWD) {
    char cwd[PATH_MAX] = {};
    if (::getcwd(cwd, sizeof cwd) != nullptr) base = cwd;
  } else {
    base = pathOf(dirfd);
  }
  return base + "/" + name;
}

unsigned long long inodeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}

enum Call {
  Write,
  SyncFileRange,
  Syncfs,
  Fsync,
  Fdatasync,
  Linkat,
  Renameat,
  Mkdirat,
  Get,
  Delete,
  kCalls
};
const char* const kCallNames[kCalls] = {"write",     "sync_file_range", "syncfs",   "fsync",
                                        "fdatasync", "linkat",          "renameat", "mkdirat",
                                        "GET",       "DELETE"};

std::atomic<int> g_count[kCalls];

int callNamed(const std::string& name) {
  for (int c = 0; c < kCalls; ++c)
    if (name == kCallNames[c]) return c;
  return -1;
}

int errnoNamed(const std::string& name) {
  if (name == "EIO") return EIO;
  if (name == "ENOSYS") return ENOSYS;
  if (name == "EPERM") return EPERM;
  if (name == "ENAMETOOLONG") return ENAMETOOLONG;
  return 0;
}

// "CALL:N" or "CALL:WHICH:ERRNO" from the environment, split.
struct Spec {
  int call = -1;
  std::string which;
  int error = 0;
};

Spec specFrom(const char* variable) {
  Spec spec;
  const char* text = std::getenv(variable);
  if (text == nullptr) return spec;
  const std::string s = text;
  const size_t first = s.find(':');
  if (first == std::string::npos) return spec;
  spec.call = callNamed(s.substr(0, first));
  // A path may hold colons of its own: the errno is after the last one.
  const size_t last = s.rfind(':');
  spec.which = s.substr(first + 1, last > first ? last - first - 1 : std::string::npos);
  if (last > first) {
    spec.error = errnoNamed(s.substr(last + 1));
  } else {
    spec.which = s.substr(first + 1);
  }
  return spec;
}

const Spec& killSpec() {
  static const Spec spec = specFrom("FERRY_TEST_KILL_AT");
  return spec;
}

const Spec& failSpec() {
  static const Spec spec = specFrom("FERRY_TEST_FAIL");
  return spec;
}

const Spec& secondFailSpec() {
  static const Spec spec = specFrom("FERRY_TEST_FAIL_TOO");
  return spec;
}

// Before a call: counts it, and raises the signal when it is the chosen
// one. A thread that blocks the signal (ferry's syncing thread blocks the
// stop signals) leaves it to the process.
int enter(Call call) {
  const int n = ++g_count[call];
  const Spec& kill = killSpec();
  if (kill.call == call && kill.which == std::to_string(n)) {
    const char* number = std::getenv("FERRY_TEST_KILL_SIGNAL");
    const int sig = number != nullptr ? std::atoi(number) : SIGKILL;
    note("signal " + std::to_string(sig) + " before " + kCallNames[call] + ":" + std::to_string(n));
    sigset_t blocked;
    sigemptyset(&blocked);
    pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
    if (sigismember(&blocked, sig) == 1) {
      ::kill(::getpid(), sig);
    } else {
      ::raise(sig);
    }
  }
  return n;
}

// The errno this call is to fail with, or 0 to let it through.
int injected(Call call, int n, const std::string& path) {
  for (const Spec* fail : {&failSpec(), &secondFailSpec()}) {
    if (fail->call != call || fail->error == 0) continue;
    if (fail->which == "*" || fail->which == std::to_string(n) || fail->which == path) {
      return fail->error;
    }
  }
  return 0;
}

int noted(Call call, unsigned long long inode, const std::string& path, int rc, int err) {
  note(std::string(kCallNames[call]) + (rc != 0 ? " failed" : "") + " @" + std::to_string(inode) +
       " " + path);
  if (rc != 0) errno = err;
  return rc;
}

// A call on a descriptor: counted, maybe failed, passed on, noted.
template <typename Real>
int onDescriptor(Call call, int fd, Real real) {
  const int n = enter(call);
  const std::string path = pathOf(fd);
  int rc = 0;
  int err = 0;
  if (int fake = injected(call, n, path); fake != 0) {
    rc = -1;
    err = fake;
  } else {
    rc = real();
    err = rc == 0 ? 0 : errno;
  }
  return noted(call, inodeOf(fd), path, rc, err);
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t size) {
  struct stat st {};
  const bool starts = size > 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                      st.st_nlink == 0 && st.st_size == 0;
  if (!starts) return realWrite()(fd, buf, size);
  const int n = enter(Write);
  const std::string path = pathOf(fd);
  if (int fake = injected(Write, n, path); fake != 0) {
    noted(Write, st.st_ino, path, -1, fake);
    return -1;
  }
  const ssize_t rc = realWrite()(fd, buf, size);
  noted(Write, st.st_ino, path, rc < 0 ? -1 : 0, rc < 0 ? errno : 0);
  return rc;
}

extern "C" int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  static const auto real = next<int (*)(int, off64_t, off64_t, unsigned int)>("sync_file_range");
  return onDescriptor(SyncFileRange, fd, [&] { return real(fd, offset, count, flags); });
}

extern "C" int syncfs(int fd) {
  static const auto real = next<int (*)(int)>("syncfs");
  return onDescriptor(Syncfs, fd, [&] { return real(fd); });
}

extern "C" int fsync(int fd) {
  static const auto real = next<int (*)(int)>("fsync");
  return onDescriptor(Fsync, fd, [&] { return real(fd); });
}

extern "C" int fdatasync(int fd) {
  static const auto real = next<int (*)(int)>("fdatasync");
  return onDescriptor(Fdatasync, fd, [&] { return real(fd); });
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                      int flags) {
  static const auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  const int n = enter(Linkat);
  const std::string path = pathAt(newdirfd, newpath);
  struct stat st {};
  if ((flags & AT_EMPTY_PATH) != 0 && oldpath[0] == '\0') {
    ::fstat(olddirfd, &st);
  } else {
    ::fstatat(olddirfd, oldpath, &st, (flags & AT_SYMLINK_FOLLOW) != 0 ? 0 : AT_SYMLINK_NOFOLLOW);
  }
  int rc = 0;
  int err = 0;
  if (int fake = injected(Linkat, n, path); fake != 0) {
    rc = -1;
    err = fake;
  } else {
    rc = real(olddirfd, oldpath, newdirfd, newpath, flags);
    err = rc == 0 ? 0 : errno;
  }
  return noted(Linkat, st.st_ino, path, rc, err);
}

extern "C" int renameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  static const auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  const int n = enter(Renameat);
  const std::string path = pathAt(newdirfd, newpath);
  struct stat st {};
  ::fstatat(olddirfd, oldpath, &st, AT_SYMLINK_NOFOLLOW);
  int rc = 0;
  int err = 0;
  if (int fake = injected(Renameat, n, path); fake != 0) {
    rc = -1;
    err = fake;
  } else {
    rc = real(olddirfd, oldpath, newdirfd, newpath);
    err = rc == 0 ? 0 : errno;
  }
  return noted(Renameat, st.st_ino, path, rc, err);
}

extern "C" int mkdirat(int dirfd, const char* name, mode_t mode) {
  static const auto real = next<int (*)(int, const char*, mode_t)>("mkdirat");
  struct stat st {};
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) return real(dirfd, name, mode);
  const int n = enter(Mkdirat);
  const std::string path = pathAt(dirfd, name);
  if (int fake = injected(Mkdirat, n, path); fake != 0) return noted(Mkdirat, 0, path, -1, fake);
  const int rc = real(dirfd, name, mode);
  const int err = rc == 0 ? 0 : errno;
  if (rc == 0) ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW);
  return noted(Mkdirat, rc == 0 ? st.st_ino : 0, path, rc, err);
}

extern "C" ssize_t send(int fd, const void* buf, size_t size, int flags) {
  static const auto real = next<ssize_t (*)(int, const void*, size_t, int)>("send");
  const std::string head(static_cast<const char*>(buf), std::min<size_t>(size, 4096));
  // Only a request's first line: a body's later pieces are no request.
  const size_t end = head.find(" HTTP/1.1\r\n");
  for (Call call : {Get, Delete}) {
    const std::string method = std::string(kCallNames[call]) + " ";
    if (end == std::string::npos || head.rfind(method, 0) != 0) continue;
    const int n = enter(call);
    note(head.substr(0, end));
    if (int fake = injected(call, n, head.substr(method.size(), end - method.size())); fake != 0) {
      errno = fake;
      return -1;
    }
  }
  return real(fd, buf, size, flags);
}
