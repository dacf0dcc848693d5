// A run for tests of the actions: the pieces a Run is made of, owned here,
// with the log's entries in a file of the test's choosing and nothing on
// the console. restart() gives a fresh run, so no test sees another's log,
// counts or stop.
#pragma once

#include <fcntl.h>

#include <csignal>
#include <optional>
#include <string>

#include "base/clock.h"
#include "console/console.h"
#include "files/unique_fd.h"
#include "run/log.h"
#include "run/progress.h"
#include "run/run.h"
#include "run/run_tally.h"
#include "run/stop.h"

namespace testing_support {

class TestRun {
 public:
  TestRun() = default;
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;

  // Starts afresh: entries are appended to the file at logPath (none for
  // ""), no stop has come and nothing is counted. The Run that run() gave
  // before stands for the new pieces: each is made anew in its own place.
  void restart(const std::string& logPath) {
    UniqueFd file;
    if (!logPath.empty()) {
      file.reset(::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    }
    progress_.emplace(console_, clock_);
    stop_.emplace(clock_);
    log_.emplace(console_, std::move(file));
    tally_.emplace();
    run_.keyAccepted = false;
  }

  // A stop comes, as the handler of signal would record it.
  void bringStop(int signal = SIGTERM) { stop_->requestForTesting(signal); }

  Run& run() { return run_; }
  Log& log() { return *log_; }
  Tally& tally() { return *tally_; }
  StopToken& stop() { return *stop_; }
  ProgressLine& progress() { return *progress_; }

 private:
  Console console_{false, -1, -1};
  Clock clock_;
  std::optional<Log> log_{std::in_place, console_};
  std::optional<Tally> tally_{std::in_place};
  std::optional<StopToken> stop_{std::in_place, clock_};
  std::optional<ProgressLine> progress_{std::in_place, console_, clock_};
  Run run_{*log_, *tally_, *stop_, *progress_, clock_};
};

}  // namespace testing_support
