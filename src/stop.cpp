#include "stop.h"

#include <csignal>

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_signal = 0;
volatile std::sig_atomic_t g_deadlineReached = 0;
bool g_hasDeadline = false;
Clock::time_point g_deadline;

void onStopSignal(int signal) {
  if (g_signal == 0 && g_deadlineReached == 0) g_signal = signal;
}

// The deadline counts only while no signal came first, and once reached it
// stays the cause.
void lookAtDeadline() {
  if (!g_hasDeadline || g_signal != 0 || g_deadlineReached != 0) return;
  if (Clock::now() >= g_deadline) g_deadlineReached = 1;
}

}  // namespace

namespace {

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

}  // namespace

sigset_t stopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

void installStopHandlers() {
  struct sigaction action {};
  action.sa_handler = &onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a blocked read or wait returns at once
  // Every signal that would otherwise end the run midway stops it cleanly.
  // A SIGHUP ignored from the start (nohup) stays ignored.
  for (int signal : kStopSignals) {
    struct sigaction inherited {};
    if (signal == SIGHUP && sigaction(signal, nullptr, &inherited) == 0 &&
        inherited.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(signal, &action, nullptr);
  }
}

void setStopDeadline(Clock::time_point deadline) {
  g_deadline = deadline;
  g_hasDeadline = true;
}

bool stopRequested() {
  lookAtDeadline();
  return g_signal != 0 || g_deadlineReached != 0;
}

int stopSignal() { return g_signal; }

bool stoppedByDeadline() { return g_signal == 0 && g_deadlineReached != 0; }

std::string stopSignalName() {
  switch (g_signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    case SIGUSR1:
      return "SIGUSR1";
    case SIGUSR2:
      return "SIGUSR2";
    case SIGALRM:
      return "SIGALRM";
    default:
      return "signal " + std::to_string(static_cast<int>(g_signal));
  }
}

Status stoppedError() {
  if (stoppedByDeadline()) return Status::error("stopped by --max-time", Status::Code::Stopped);
  return Status::error("stopped by " + stopSignalName(), Status::Code::Stopped);
}

void setStopForTesting(int signal) {
  g_signal = signal;
  if (signal == 0) {
    g_deadlineReached = 0;
    g_hasDeadline = false;
  }
}
