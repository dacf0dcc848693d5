// A fixed cost per flush, for scripts/bench --flush-cost. Preloaded into a
// program (LD_PRELOAD), it waits FERRY_BENCH_FLUSH_COST_US microseconds
// before each fsync, fdatasync and syncfs and then passes the call on to the
// C library. On a virtual disk whose cache the host keeps, a flush costs a
// fraction of a millisecond, which hides what a client gains by flushing
// less; a real SSD's flush costs about a millisecond and a spinning disk's
// ten, and with this any machine shows that.
//
// The wait is in the calling thread, so a flush that a helper thread makes
// while another thread goes on transferring costs that thread alone, as it
// would on a real disk. sync_file_range starts writeback or waits for it but
// flushes no disk cache, and is left alone.
//
// With FERRY_BENCH_FLUSH_TALLY naming a file, each delayed call also
// appends a line to it (f, d or s and the microseconds it waited), so that
// the bench can check that every flush the kernel saw passed through here,
// and show how long the waits really lasted.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

using FlushCall = int (*)(int);

struct FlushCost {
  int64_t nanoseconds = 0;
  int tallyFd = -1;
  FlushCall fsync = nullptr;
  FlushCall fdatasync = nullptr;
  FlushCall syncfs = nullptr;
};

FlushCall next(const char* name) { return reinterpret_cast<FlushCall>(dlsym(RTLD_NEXT, name)); }

FlushCost load() {
  FlushCost cost;
  if (const char* us = std::getenv("FERRY_BENCH_FLUSH_COST_US")) {
    const double value = std::strtod(us, nullptr);
    if (value > 0) cost.nanoseconds = static_cast<int64_t>(value * 1000);
  }
  if (const char* tally = std::getenv("FERRY_BENCH_FLUSH_TALLY")) {
    cost.tallyFd = ::open(tally, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  cost.fsync = next("fsync");
  cost.fdatasync = next("fdatasync");
  cost.syncfs = next("syncfs");
  return cost;
}

// Loaded at the first flush, from whichever thread makes it: a function's
// static is initialised once even when threads race for it.
const FlushCost& flushCost() {
  static const FlushCost kLoaded = load();
  return kLoaded;
}

int64_t now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec;
}

// Waits the cost out against a deadline, so that a signal's handler that
// interrupts the wait does not shorten it. The thread's timer slack (50 us
// by default) would lengthen every wait by up to that much; it is cut to
// the least for the wait alone, so that the program's own timers keep
// theirs.
void pay(const FlushCost& cost, char kind) {
  const int saved = errno;
  const int64_t start = now();
  if (cost.nanoseconds > 0) {
    const int64_t end = start + cost.nanoseconds;
    const timespec deadline{static_cast<time_t>(end / 1000000000),
                            static_cast<long>(end % 1000000000)};
    const int slack = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
    if (slack > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack), 0, 0, 0);
  }
  if (cost.tallyFd >= 0) {
    // One line per flush: its kind and how long it waited, in microseconds.
    // A line lost here shows as a flush not delayed, which the bench
    // reports: better than a tally that claims too much.
    char line[32];
    const int n = std::snprintf(line, sizeof line, "%c %lld\n", kind,
                                static_cast<long long>((now() - start) / 1000));
    const ssize_t written = ::write(cost.tallyFd, line, static_cast<size_t>(n));
    (void)written;
  }
  errno = saved;
}

int pass(FlushCall call, int fd) {
  if (call == nullptr) {
    errno = ENOSYS;
    return -1;
  }
  return call(fd);
}

}  // namespace

// The C library's own declarations: syncfs is declared not to throw.
extern "C" int fsync(int fd) {
  const FlushCost& cost = flushCost();
  pay(cost, 'f');
  return pass(cost.fsync, fd);
}

extern "C" int fdatasync(int fd) {
  const FlushCost& cost = flushCost();
  pay(cost, 'd');
  return pass(cost.fdatasync, fd);
}

extern "C" int syncfs(int fd) noexcept {
  const FlushCost& cost = flushCost();
  pay(cost, 's');
  return pass(cost.syncfs, fd);
}
