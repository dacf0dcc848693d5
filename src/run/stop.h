// Stopping a run cleanly on SIGINT, SIGTERM, SIGHUP (unless ignored from the
// start, as nohup does), SIGQUIT, SIGUSR1, SIGUSR2 or SIGALRM, or once the
// run reached its deadline (--max-time): the handler only records the
// signal, and the deadline is looked at wherever the stop is; the transfer in
// progress sees either within about a second, abandons its file and the run
// ends from main.
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/status.h"

// How long after a stop the steps that follow files kept before it may
// still take: as long as an upload's answer may take after a stop.
constexpr long long kStopGraceSeconds = 15;

void installStopHandlers();

// The signals that stop a run, for a wait that blocks them and lets them in
// only while it sleeps (ppoll), so that none slips in before it.
sigset_t stopSignalSet();

// "SIGTERM" for SIGTERM.
std::string signalName(int signal);

// Whether the run was asked to stop: by a stop signal, which the handler
// records for the whole process, or by its deadline on the run's clock.
// Whichever the token sees first is the stop's cause, and stays it.
class StopToken {
 public:
  explicit StopToken(const Clock& clock) : clock_(clock) {}

  // From then on requested() turns true by itself.
  void setDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }

  std::optional<std::chrono::steady_clock::time_point> deadline() const { return deadline_; }

  bool requested() const;
  // Once a stop came: whether its grace is over, because kStopGraceSeconds
  // passed since it was first seen, or a second stop came (another stop
  // signal, or a signal after the deadline). False before any stop.
  bool graceOver() const;
  // The error an action returns when it gave up because of the stop.
  Status error() const;

  // Once requested() is true: whether the deadline, not a signal, stopped
  // the run, and the signal that did (0 for the deadline).
  bool byDeadline() const { return requested() && cause_ == kDeadline; }
  int signal() const { return requested() && cause_ > 0 ? cause_ : 0; }

  // For tests: a stop as though signal had come, for this token alone; a
  // second call is a second stop.
  void requestForTesting(int signal) {
    if (testSignal_ == 0) testSignal_ = signal;
    ++testSignals_;
  }

 private:
  static constexpr int kDeadline = -1;

  const Clock& clock_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  int testSignal_ = 0;
  int testSignals_ = 0;
  mutable int cause_ = 0;                                 // 0: none yet; a signal; or kDeadline
  mutable std::chrono::steady_clock::time_point seenAt_;  // once cause_ is set
};
