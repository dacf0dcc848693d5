// A run for tests of the actions: the pieces a Run is made of, owned here,
// with the log's entries in a file of the test's choosing. What stands
// behind the pieces is put back as it was when the test run ends, so no
// test sees another's log, counts or stop.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <utility>

#include "clock.h"
#include "log.h"
#include "progress.h"
#include "run.h"
#include "run_tally.h"
#include "stop.h"

namespace testing_support {

class TestRun {
 public:
  TestRun() : saved_(std::move(logger::active())) {
    nullFd_ = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    forget();
  }
  ~TestRun() {
    forget();
    logger::active() = std::move(saved_);
    ::close(nullFd_);
  }
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Starts afresh: entries are appended to the file at logPath, the
  // console sees none, no stop has come and nothing is counted.
  void restart(const std::string& logPath) {
    const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    // The logger owns the file and closes it when the next one replaces it.
    logger::active() = logger::Logger{UniqueFd(fd), nullFd_, false, nullFd_};
    forget();
  }

  // A stop comes, as the handler of signal would record it.
  void bringStop(int signal = SIGTERM) { setStopForTesting(signal); }

  Run& run() { return run_; }

  Log log;
  Tally tally;
  StopToken stop;
  ProgressLine progress;
  Clock clock;

 private:
  static void forget() {
    setStopForTesting(0);
    tally::resetForTesting();
  }

  logger::Logger saved_;
  int nullFd_ = -1;
  Run run_{log, tally, stop, progress, clock};
};

}  // namespace testing_support
