#include "run/stop.h"

#include "base/time_scale.h"
#include "system/signals.h"

namespace {

// The one piece of a run that lives in the process: a signal handler has
// nowhere else to put what it saw.
volatile std::sig_atomic_t g_signal = 0;
// How many stop signals came; the handler runs with the others blocked.
volatile std::sig_atomic_t g_signals = 0;

void onStopSignal(int signal) {
  if (g_signal == 0) g_signal = signal;
  if (g_signals < 2) g_signals = g_signals + 1;
}

const int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM};

}  // namespace

sigset_t stopSignalSet() {
  sigset_t set = signalSetOf({});
  for (int signal : kStopSignals) set = withSignal(set, signal);
  return set;
}

void installStopHandlers() {
  // Every signal that would otherwise end the run midway stops it cleanly.
  // A SIGHUP ignored from the start (nohup) stays ignored.
  for (int signal : kStopSignals) {
    installSignalHandler(signal, &onStopSignal, stopSignalSet(), signal == SIGHUP);
  }
}

std::string signalName(int signal) {
  switch (signal) {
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
      return "signal " + std::to_string(signal);
  }
}

bool StopToken::requested() const {
  if (cause_ != 0) return true;
  const int signal = g_signal != 0 ? static_cast<int>(g_signal) : testSignal_;
  if (signal != 0) {
    cause_ = signal;
  } else if (deadline_ && clock_.now() >= *deadline_) {
    cause_ = kDeadline;
  }
  if (cause_ != 0) seenAt_ = clock_.now();
  return cause_ != 0;
}

bool StopToken::graceOver() const {
  if (!requested()) return false;
  const int signals = g_signals != 0 ? static_cast<int>(g_signals) : testSignals_;
  if (signals >= (cause_ == kDeadline ? 1 : 2)) return true;
  return clock_.now() - seenAt_ > runSeconds(kStopGraceSeconds);
}

Status StopToken::error() const {
  requested();
  if (byDeadline()) return Status::error("stopped by --max-time", Status::Code::Stopped);
  return Status::error("stopped by " + signalName(signal()), Status::Code::Stopped);
}
